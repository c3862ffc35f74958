"""The summary and plot scripts run on their own on small .ibd files."""

import gzip
import os
import subprocess
import sys
import tempfile
import unittest

from png_check import png_size

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "..", "workflow", "scripts")
SEGMENTS = os.path.join(HERE, "fixtures", "segments.ibd")

# segments.ibd: S1 S0 on chromosome 2 names the pair S0 S1 the other way
# round; S3 S4 ties with S0 S1 at 7.499 cM; 1.000 and 4.000 sit on bin edges
# and no segment falls between 5 and 7 cM.
EXPECTED_SUMMARY = {
    "chromosomes.tsv": "chrom\tsegments\ttotal_cM\n"
                       "1\t3\t3.800\n"
                       "2\t2\t7.999\n"
                       "X\t1\t7.499\n",
    "pairs.tsv": "sample1\tsample2\tsegments\ttotal_cM\n"
                 "S0\tS1\t3\t7.499\n"
                 "S3\tS4\t1\t7.499\n"
                 "S1\tS2\t1\t4.000\n"
                 "S2\tS0\t1\t0.300\n",
    "lengths.tsv": "bin_start_cM\tbin_end_cM\tsegments\n"
                   "0\t1\t1\n"
                   "1\t2\t1\n"
                   "2\t3\t1\n"
                   "3\t4\t1\n"
                   "4\t5\t1\n"
                   "5\t6\t0\n"
                   "6\t7\t0\n"
                   "7\t8\t1\n",
}
EMPTY_SUMMARY = {
    "chromosomes.tsv": "chrom\tsegments\ttotal_cM\n",
    "pairs.tsv": "sample1\tsample2\tsegments\ttotal_cM\n",
    "lengths.tsv": "bin_start_cM\tbin_end_cM\tsegments\n",
}
PLOTS = ("lengths.png", "pairs.png", "chromosomes.png")


def run_script(name, *arguments, stdin=None):
    return subprocess.run([sys.executable, os.path.join(SCRIPTS, name), *arguments],
                          input=stdin, capture_output=True)


def read_texts(directory, names):
    texts = {}
    for name in names:
        with open(os.path.join(directory, name), encoding="utf-8") as text:
            texts[name] = text.read()
    return texts


def fixture_bytes():
    with open(SEGMENTS, "rb") as fixture:
        return fixture.read()


def write_bgzf_like(path, data):
    """Gzip members one after another, the way BGZF blocks follow each other."""
    with open(path, "wb") as out:
        middle = data.index(b"\n", len(data) // 2) + 1
        out.write(gzip.compress(data[:middle]))
        out.write(gzip.compress(data[middle:]))
        out.write(gzip.compress(b""))


class ScriptTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)
        self.tmp = self.directory.name

    def path(self, name):
        return os.path.join(self.tmp, name)

    def write(self, name, text):
        with open(self.path(name), "w", encoding="utf-8") as out:
            out.write(text)
        return self.path(name)

    def assert_runs(self, result):
        self.assertEqual(result.returncode, 0, result.stderr.decode())


class SummaryTest(ScriptTest):
    def test_totals_per_chromosome_pair_and_length_bin(self):
        self.assert_runs(run_script("summarize_ibd.py", SEGMENTS, "-o", self.path("out")))
        self.assertEqual(read_texts(self.path("out"), EXPECTED_SUMMARY), EXPECTED_SUMMARY)

    def test_plain_gzip_and_standard_input_read_alike(self):
        multi_member = self.path("segments.ibd.gz")
        write_bgzf_like(multi_member, fixture_bytes())
        for label, arguments, stdin in (("gzip members", [multi_member], None),
                                        ("standard input", ["-"], fixture_bytes()),
                                        ("gzip on standard input", ["-"], gzip.compress(fixture_bytes()))):
            with self.subTest(label):
                out = self.path(label)
                self.assert_runs(run_script("summarize_ibd.py", *arguments, "-o", out, stdin=stdin))
                self.assertEqual(read_texts(out, EXPECTED_SUMMARY), EXPECTED_SUMMARY)

    def test_several_files_add_up_like_their_concatenation(self):
        lines = fixture_bytes().decode().splitlines(keepends=True)
        first = self.write("first.ibd", "".join(lines[:2]))
        rest = self.write("rest.ibd", "".join(lines[2:]))
        self.assert_runs(run_script("summarize_ibd.py", first, rest, "-o", self.path("out")))
        self.assertEqual(read_texts(self.path("out"), EXPECTED_SUMMARY), EXPECTED_SUMMARY)

    def test_a_length_on_a_fine_bin_edge_falls_in_the_bin_it_starts(self):
        # With binary fractions 0.3 / 0.1 falls just short of 3.
        self.assert_runs(run_script("summarize_ibd.py", SEGMENTS, "-o", self.path("out"),
                                    "--bin-cm", "0.1"))
        rows = [line.split("\t") for line in
                read_texts(self.path("out"), ["lengths.tsv"])["lengths.tsv"].splitlines()[1:]]
        self.assertEqual(rows[0], ["0.3", "0.4", "1"])
        self.assertIn(["1.0", "1.1", "1"], rows)
        self.assertIn(["4.0", "4.1", "1"], rows)
        self.assertEqual(rows[-1], ["7.4", "7.5", "1"])
        self.assertEqual(sum(int(count) for _, _, count in rows), 6)

    def test_no_segments_gives_headers_only(self):
        empty = self.write("empty.ibd", "")
        self.assert_runs(run_script("summarize_ibd.py", empty, "-o", self.path("out")))
        self.assertEqual(read_texts(self.path("out"), EMPTY_SUMMARY), EMPTY_SUMMARY)

    def test_lines_outside_the_layout_are_reported_with_file_and_line(self):
        good = "S0\t1\tS1\t2\t1\t100\t5000\t2.500\n"
        for label, bad_line, message in (
                ("seven columns", "S0\t1\tS1\t2\t1\t100\t5000\n",
                 "bad.ibd:2: expected 8 tab-separated columns"),
                ("a table's header", "sample1\thap1\tsample2\thap2\tchrom\tstart\tend\tcM\n",
                 "bad.ibd:2: the cM column holds 'cM', not a number"),
                ("negative length", "S0\t1\tS1\t2\t1\t100\t5000\t-1\n",
                 "bad.ibd:2: the cM column holds '-1', not a length"),
                ("blank line", "\n", "bad.ibd:2: expected 8 tab-separated columns")):
            with self.subTest(label):
                bad = self.write("bad.ibd", good + bad_line + good)
                result = run_script("summarize_ibd.py", bad, "-o", self.path("out"))
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr.decode())

    def test_unreadable_input_is_an_error(self):
        truncated = self.path("cut.ibd.gz")
        with open(truncated, "wb") as out:
            out.write(gzip.compress(fixture_bytes())[:-12])
        for label, path in (("missing file", self.path("none.ibd")), ("truncated gzip", truncated)):
            with self.subTest(label):
                result = run_script("summarize_ibd.py", path, "-o", self.path("out"))
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.decode().startswith("summarize_ibd.py: "))

    def test_bin_width_must_be_positive(self):
        for width in ("0", "-1", "abc", "nan"):
            with self.subTest(width):
                result = run_script("summarize_ibd.py", SEGMENTS, "--bin-cm", width)
                self.assertEqual(result.returncode, 2)
                self.assertIn("the bin width must be a positive number of cM", result.stderr.decode())


def many_pairs_text(samples):
    """Every pair of samples shares one segment, of lengths spanning 0.5 to
    over 100 cM, so that the histogram's counts span a wide range."""
    lines = []
    for first in range(samples):
        for second in range(first + 1, samples):
            length = 0.5 if (first + second) % 50 else 100 + first
            lines.append(f"S{first}\t1\tS{second}\t1\t{1 + first % 3}\t1\t2\t{length:.3f}\n")
    return "".join(lines)


class PlotTest(ScriptTest):
    def assert_plots(self, directory, width, height):
        for name in PLOTS:
            self.assertEqual(png_size(os.path.join(directory, name)), (width, height), name)

    def test_each_kind_of_input_and_pair_plot_draws_three_images(self):
        inputs = {
            "few samples": SEGMENTS,
            "no segments": self.write("empty.ibd", ""),
            "one pair": self.write("one.ibd", "A\t1\tB\t2\t7\t1\t9\t3.000\n"),
            "60 samples, 1770 pairs": self.write("many.ibd", many_pairs_text(60)),
        }
        for label, path in inputs.items():
            for style in ("auto", "heatmap", "ranked"):
                with self.subTest(label, pair_plot=style):
                    out = self.path(f"{label} {style}")
                    self.assert_runs(run_script("plot_ibd.py", path, "-o", out, "--pair-plot", style))
                    self.assert_plots(out, 900, 600)

    def test_images_take_the_size_asked_for(self):
        self.assert_runs(run_script("plot_ibd.py", SEGMENTS, "-o", self.path("out"),
                                    "--width", "640", "--height", "480", "--bin-cm", "0.25"))
        self.assert_plots(self.path("out"), 640, 480)

    def test_bad_input_writes_no_images(self):
        bad = self.write("bad.ibd", "S0\t1\tS1\n")
        result = run_script("plot_ibd.py", bad, "-o", self.path("out"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("bad.ibd:1: expected 8 tab-separated columns", result.stderr.decode())
        self.assertFalse(any(os.path.exists(self.path(os.path.join("out", name))) for name in PLOTS))

    def test_help_describes_the_outputs(self):
        for script, names in (("plot_ibd.py", PLOTS), ("summarize_ibd.py", EXPECTED_SUMMARY)):
            with self.subTest(script):
                result = run_script(script, "--help")
                self.assert_runs(result)
                for name in names:
                    self.assertIn(name, result.stdout.decode())


if __name__ == "__main__":
    unittest.main()

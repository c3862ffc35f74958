"""The workflow's scripts (summary, plots, genome table, merge) run on their
own on small files."""

import gzip
import os
import random
import subprocess
import sys
import tempfile
import unittest
from fractions import Fraction

from png_check import png_size

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "..", "workflow", "scripts")
SEGMENTS = os.path.join(HERE, "fixtures", "segments.ibd")
GENOME = os.path.join(HERE, "fixtures", "genome.tsv")
sys.path.insert(0, SCRIPTS)
import ibd_table  # noqa: E402

# segments.ibd: S1 S0 on chromosome 2 names the pair S0 S1 the other way
# round; S3 S4 ties with S0 S1 at 7.499 cM; 1.000 and 4.000 sit on bin edges
# and no segment falls between 5 and 7 cM.
EXPECTED_SUMMARY = {
    "chromosomes.tsv": "chrom\tsegments\ttotal_cM\tlength_cM\tcM_per_cM\n"
                       "1\t3\t3.800\tNA\tNA\n"
                       "2\t2\t7.999\tNA\tNA\n"
                       "X\t1\t7.499\tNA\tNA\n",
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
# genome.tsv names chromosome 2 chr2, lists 3 which has no segment, gives 1
# no length and Y none of use, and leaves X out.
CHROMOSOMES_OF_GENOME = ("chrom\tsegments\ttotal_cM\tlength_cM\tcM_per_cM\n"
                         "chr2\t2\t7.999\t2.000\t3.9995\n"
                         "3\t0\t0.000\t1.000\t0.0000\n"
                         "1\t3\t3.800\tNA\tNA\n"
                         "Y\t0\t0.000\t0.000\tNA\n"
                         "X\t1\t7.499\tNA\tNA\n")
EMPTY_SUMMARY = {
    "chromosomes.tsv": "chrom\tsegments\ttotal_cM\tlength_cM\tcM_per_cM\n",
    "pairs.tsv": "sample1\tsample2\tsegments\ttotal_cM\n",
    "lengths.tsv": "bin_start_cM\tbin_end_cM\tsegments\n",
}
PLOTS = ("lengths.png", "pairs.png", "chromosomes.png", "genome.png")


def run_script(name, *arguments, stdin=None, python=(sys.executable,)):
    return subprocess.run([*python, os.path.join(SCRIPTS, name), *arguments],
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

    def test_every_chromosome_of_the_genome_gets_a_row_in_its_order(self):
        for label, arguments in (("file", [SEGMENTS]), ("standard input", ["-"])):
            with self.subTest(label):
                out = self.path(label)
                self.assert_runs(run_script("summarize_ibd.py", *arguments, "--genome", GENOME,
                                            "-o", out, stdin=fixture_bytes()))
                self.assertEqual(read_texts(out, ["chromosomes.tsv"])["chromosomes.tsv"],
                                 CHROMOSOMES_OF_GENOME)
        empty = self.write("empty.ibd", "")
        self.assert_runs(run_script("summarize_ibd.py", empty, "-g", GENOME, "-o", self.path("none")))
        rows = read_texts(self.path("none"), ["chromosomes.tsv"])["chromosomes.tsv"].splitlines()
        self.assertEqual([row.split("\t")[:3] for row in rows[1:]],
                         [[name, "0", "0.000"] for name in ("chr2", "3", "1", "Y")])

    def test_genome_tables_it_cannot_use_are_named(self):
        header = "chrom\tstart_bp\tend_bp\tlength_cM\n"
        for label, text, message in (
                ("no header", "1\t1\t9\t2.0\n", "genome.tsv:1: a genome table starts with the header"),
                ("three columns", header + "1\t1\t9\n", "genome.tsv:2: expected 4 tab-separated columns"),
                ("a position that is no number", header + "1\tone\t9\t2.0\n",
                 "genome.tsv:2: the start_bp column holds 'one', not a base-pair position"),
                ("an end before the start", header + "1\t9\t1\t2.0\n",
                 "genome.tsv:2: start_bp 9 and end_bp 1 are no extent"),
                ("a negative length", header + "1\t1\t9\t-2\n",
                 "genome.tsv:2: the length_cM column holds '-2', not a length"),
                ("one chromosome twice", header + "chr1\t1\t9\t2\n1\t1\t9\t2\n",
                 "genome.tsv:3: chromosome 1 is the chromosome chr1 of an earlier line")):
            with self.subTest(label):
                genome = self.write("genome.tsv", text)
                result = run_script("summarize_ibd.py", SEGMENTS, "-g", genome, "-o", self.path("out"))
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.decode().startswith(
                    f"summarize_ibd.py: {self.tmp}/{message}"), result.stderr.decode())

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
                 "bad.ibd:2: the start_bp column holds 'start', not a base-pair position"),
                ("a length that is no number", "S0\t1\tS1\t2\t1\t100\t5000\tlong\n",
                 "bad.ibd:2: the cM column holds 'long', not a number"),
                ("negative length", "S0\t1\tS1\t2\t1\t100\t5000\t-1\n",
                 "bad.ibd:2: the cM column holds '-1', not a length"),
                ("a start that is no position", "S0\t1\tS1\t2\t1\t1e3\t5000\t1\n",
                 "bad.ibd:2: the start_bp column holds '1e3', not a base-pair position"),
                ("an end before the start", "S0\t1\tS1\t2\t1\t5000\t100\t1\n",
                 "bad.ibd:2: the segment ends at 100, before its start 5000"),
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

    def test_each_kind_of_input_and_pair_plot_draws_every_image(self):
        inputs = {
            "few samples": SEGMENTS,
            "no segments": self.write("empty.ibd", ""),
            "one pair": self.write("one.ibd", "A\t1\tB\t2\t7\t1\t9\t3.000\n"),
            "60 samples, 1770 pairs": self.write("many.ibd", many_pairs_text(60)),
        }
        for label, path in inputs.items():
            for style, genome in (("auto", []), ("heatmap", ["--genome", GENOME]), ("ranked", [])):
                with self.subTest(label, pair_plot=style):
                    out = self.path(f"{label} {style}")
                    self.assert_runs(run_script("plot_ibd.py", path, "-o", out, "--pair-plot", style,
                                                *genome))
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


class PlotContentTest(unittest.TestCase):
    """What the figures show, read back from matplotlib's objects."""

    @classmethod
    def setUpClass(cls):
        import plot_ibd
        cls.plot_ibd = plot_ibd

    def figures(self, totals, style="auto"):
        figures = self.plot_ibd.draw_plots(totals, 900, 600, style)
        self.addCleanup(lambda: [self.plot_ibd.plt.close(figure) for figure in figures.values()])
        return figures

    def fixture_totals(self, coverage=True):
        return ibd_table.tally([SEGMENTS], 1, ibd_table.read_genome(GENOME), coverage)

    def test_the_heat_map_says_what_white_and_grey_mean(self):
        axes = self.figures(self.fixture_totals(), "heatmap")["pairs.png"].axes[0]
        self.assertEqual([text.get_text() for text in axes.get_legend().get_texts()],
                         ["white: no shared segment", "grey: a sample with itself"])
        self.assertEqual([label.get_text() for label in axes.get_xticklabels()],
                         ["S0", "S1", "S2", "S3", "S4"])

    def test_a_cohort_gets_a_histogram_of_pair_totals_beside_the_ranks(self):
        with tempfile.NamedTemporaryFile("w", suffix=".ibd") as cohort:
            cohort.write(many_pairs_text(60))
            cohort.flush()
            totals = ibd_table.tally([cohort.name], 1)
        histogram, ranks = self.figures(totals)["pairs.png"].axes
        self.assertEqual(sum(bar.get_height() for bar in histogram.patches), 1770)
        self.assertIn("log scale", histogram.get_xlabel())  # 0.5 to over 100 cM
        self.assertEqual(len(ranks.lines[0].get_xdata()), 1770)

    def test_chromosomes_show_segments_and_cm_per_cm_with_empty_ones_marked(self):
        counts, ratios = self.figures(self.fixture_totals())["chromosomes.png"].axes
        self.assertEqual([bar.get_height() for bar in counts.patches], [2, 0, 3, 0, 1])
        self.assertEqual([(text.get_text(), text.xy[0]) for text in counts.texts], [("0", 1), ("0", 3)])
        self.assertIn("no segments on 3, Y: check the map and the thresholds", counts.get_title())
        self.assertEqual([round(bar.get_height(), 4) for bar in ratios.patches], [3.9995, 0])
        self.assertEqual(sorted((text.get_text(), text.xy[0]) for text in ratios.texts),
                         [("0", 1), ("NA", 2), ("NA", 3), ("NA", 4)])
        self.assertEqual([label.get_text() for label in ratios.get_xticklabels()],
                         ["chr2", "3", "1", "Y", "X"])

    def test_the_genome_plot_lays_the_chromosomes_end_to_end(self):
        totals = self.fixture_totals()
        axes = self.figures(totals)["genome.png"].axes[0]
        self.assertEqual([label.get_text() for label in axes.get_xticklabels()],
                         ["chr2", "3", "1", "Y", "X"])
        steps = [patch for patch in axes.patches if hasattr(patch, "get_data")]
        self.assertEqual(len(steps), 5)
        # Chromosome 1 spans 1..10000 on its map; its segments cover 10..5000 and 6000..9000.
        tracks = totals.tracks()
        self.assertEqual(tracks[2][:3], ("1", 1, 10000))
        means = steps[2].get_data().values
        self.assertEqual(list(means), ibd_table.coverage_windows(tracks[2][3], 1, 10000, len(means)))
        self.assertGreater(min(means[:len(means) // 2]), 0)
        # X has no map: it spans its one segment, 5..9, covered once.
        self.assertEqual(tracks[4][1:3], (5, 9))
        self.assertEqual(set(steps[4].get_data().values), {1.0})

    def test_a_single_chromosome_is_drawn_at_its_positions(self):
        for label, genome, segments, first in (
                ("from its map", [ibd_table.Chromosome("7", 2_000_001, 3_000_000, 1)],
                 [("A", "B", "7", 2_500_000, 2_600_000, 1)], 2_000_001),
                ("of unknown extent, without segments", [ibd_table.Chromosome("Y")], [], 1)):
            with self.subTest(label):
                totals = ibd_table.Totals(1, genome, coverage=True)
                for segment in segments:
                    totals.add(*segment)
                axes = self.figures(totals)["genome.png"].axes[0]
                self.assertEqual(axes.get_xlim()[0], first)
                self.assertEqual(axes.get_xlabel(), f"position on chromosome {genome[0].name} (Mb)")


class CoverageTest(unittest.TestCase):
    def test_window_means_against_base_pair_counts(self):
        generator = random.Random(7)
        for case in range(200):
            first = generator.randint(1, 50)
            last = first + generator.randint(0, 120)
            segments = []
            for _ in range(generator.randint(0, 12)):
                start = generator.randint(max(1, first - 20), last + 5)
                segments.append((start, start + generator.randint(0, 60)))
            count = generator.randint(1, 40)
            changes = {}
            for start, end in segments:
                changes[start] = changes.get(start, 0) + 1
                changes[end + 1] = changes.get(end + 1, 0) - 1
            expected = window_means_by_base_pair(segments, first, last, count)
            found = ibd_table.coverage_windows(changes, first, last, count)
            where = f"case {case}: {first}..{last} in {count} windows, segments {segments}"
            self.assertEqual(len(found), count, where)
            for window, (mean, model) in enumerate(zip(found, expected)):
                self.assertAlmostEqual(mean, float(model), places=9, msg=f"{where}, window {window}")


def window_means_by_base_pair(segments, first, last, count):
    """Each base pair p of first..last, spanning [p, p + 1), adds its number
    of covering segments to each window by the share of it the window holds."""
    width = Fraction(last - first + 1, count)
    sums = [Fraction(0)] * count
    for position in range(first, last + 1):
        covering = sum(1 for start, end in segments if start <= position <= end)
        for window in range(count):
            low = max(Fraction(position), first + window * width)
            high = min(Fraction(position + 1), first + (window + 1) * width)
            if high > low:
                sums[window] += covering * (high - low)
    return [total / width for total in sums]


class GenomeTableTest(ScriptTest):
    def test_every_map_layout_gives_the_extent_and_length(self):
        plink = self.write("plink.map", "chr1 . 0.5 100\nchr1 . 10.5 2000\n2\t.\t0\t50\n2 . 3.25 900\n")
        hapmap = self.write("hapmap.txt", "Chromosome\tPosition(bp)\tRate(cM/Mb)\tMap(cM)\n"
                                          "chr7\t10\t1.0\t0.1\n\nchr7\t20\t1.0\t2.6\n")
        unnamed = self.path("unnamed.map.gz")
        with open(unnamed, "wb") as out:
            out.write(gzip.compress(b"position COMBINED_rate(cM/Mb) Genetic_Map(cM)\n5 1 0\n15 1 4\n"))
        result = run_script("genome_table.py", f"1={plink}", f"chr2={plink}", f"7={hapmap}",
                            f"X={unnamed}", f"9={plink}", "Y", "-o", self.path("genome.tsv"))
        self.assert_runs(result)
        self.assertEqual(read_texts(self.tmp, ["genome.tsv"])["genome.tsv"],
                         "chrom\tstart_bp\tend_bp\tlength_cM\n"
                         "1\t100\t2000\t10.000\n"
                         "chr2\t50\t900\t3.250\n"
                         "7\t10\t20\t2.500\n"
                         "X\t5\t15\t4.000\n"
                         "9\tNA\tNA\tNA\n"
                         "Y\tNA\tNA\tNA\n")
        self.assertEqual(result.stderr.decode(),
                         f"genome_table.py: warning: the map {plink} has no chromosome 9: "
                         "its extent and length are left NA\n")
        # The summary reads it back.
        self.assertEqual(len(ibd_table.read_genome(self.path("genome.tsv"))), 6)

    def test_maps_and_names_it_cannot_use_are_named(self):
        words = self.write("words.map", "a b c d e\n")
        short = self.write("short.map", "1 . 0 10\n1 . 2\n")
        for label, arguments, message in (
                ("no map layout", [f"1={words}"], "words.map:1: not a genetic map"),
                ("a line of another layout", [f"1={short}"], "short.map:2: not a line of the map's layout"),
                ("a missing map", [f"1={self.path('none.map')}"], "No such file"),
                ("one chromosome twice", ["chr1", "1"], "a chromosome is named twice")):
            with self.subTest(label):
                result = run_script("genome_table.py", *arguments)
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.decode().startswith("genome_table.py: "))
                self.assertIn(message, result.stderr.decode())


class MergeTest(ScriptTest):
    def test_files_of_one_chromosome_each_are_joined_in_order(self):
        one = self.write("one.ibd", "A\t1\tB\t1\t1\t5\t9\t2.000\nA\t2\tC\t1\t1\t7\t9\t3.000\n")
        empty = self.write("empty.ibd", "")
        two = self.path("two.ibd.gz")
        write_bgzf_like(two, b"B\t1\tC\t2\tchr2\t1\t4\t2.500\nA\t1\tC\t2\tchr2\t3\t8\t4.000\n")
        result = run_script("merge_ibd.py", one, empty, two)
        self.assert_runs(result)
        self.assertEqual(result.stdout.decode(),
                         "A\t1\tB\t1\t1\t5\t9\t2.000\nA\t2\tC\t1\t1\t7\t9\t3.000\n"
                         "B\t1\tC\t2\tchr2\t1\t4\t2.500\nA\t1\tC\t2\tchr2\t3\t8\t4.000\n")

    def test_tables_keep_the_first_header(self):
        header = "sample1\thap1\tsample2\thap2\tchrom\tstart\tend\tcM\n"
        first = self.write("first.table", header + "A\t1\tB\t1\t1\t5\t9\t2.000\n")
        second = self.write("second.table", header + "A\t1\tB\t1\t2\t5\t9\t2.000\n")
        only_header = self.write("third.table", header)
        result = run_script("merge_ibd.py", "--header", first, only_header, second)
        self.assert_runs(result)
        self.assertEqual(result.stdout.decode(), header + "A\t1\tB\t1\t1\t5\t9\t2.000\n"
                                                          "A\t1\tB\t1\t2\t5\t9\t2.000\n")

    def test_a_chromosome_in_two_files_or_two_in_one_file_is_rejected(self):
        one = self.write("one.ibd", "A\t1\tB\t1\t1\t5\t9\t2.000\n")
        again = self.write("again.ibd", "A\t1\tB\t1\tchr1\t5\t9\t2.000\n")
        both = self.write("both.ibd", "A\t1\tB\t1\t1\t5\t9\t2.000\nA\t1\tB\t1\t2\t5\t9\t2.000\n")
        no_chrom = self.write("short.ibd", "A\t1\tB\t1\n")
        for label, parts, message in (
                ("chr1 after 1", [one, again], f"{again}:1: chromosome chr1 is also in {one}"),
                ("one file twice", [one, one], f"{one}:1: chromosome 1 is also in {one}"),
                ("two chromosomes in a file", [both], f"{both}:2: chromosome 2 after 1: a file holds"),
                ("no chromosome column", [no_chrom], f"{no_chrom}:1: no chromosome column")):
            with self.subTest(label):
                result = run_script("merge_ibd.py", *parts)
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.decode().startswith(f"merge_ibd.py: {message}"),
                                result.stderr.decode())


class WithoutMatplotlibTest(ScriptTest):
    """-S leaves out the site directories, where matplotlib is installed."""

    HIDDEN = (sys.executable, "-S")

    def setUp(self):
        super().setUp()
        probe = subprocess.run([*self.HIDDEN, "-c", "import matplotlib"], capture_output=True)
        if probe.returncode == 0:
            self.skipTest("matplotlib is importable without the site directories")

    def test_the_plots_say_what_to_install(self):
        result = run_script("plot_ibd.py", SEGMENTS, "-o", self.path("out"), python=self.HIDDEN)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(), "plot_ibd.py: needs matplotlib (Debian: "
                                                 "python3-matplotlib): No module named 'matplotlib'\n")
        self.assertFalse(os.path.exists(self.path("out")))

    def test_the_other_scripts_need_no_matplotlib(self):
        self.assert_runs(run_script("summarize_ibd.py", SEGMENTS, "-g", GENOME, "-o", self.path("out"),
                                    python=self.HIDDEN))
        self.assertEqual(read_texts(self.path("out"), ["chromosomes.tsv"])["chromosomes.tsv"],
                         CHROMOSOMES_OF_GENOME)
        one = self.write("one.ibd", "A\t1\tB\t1\t1\t5\t9\t2.000\n")
        self.assert_runs(run_script("merge_ibd.py", one, python=self.HIDDEN))
        self.assert_runs(run_script("genome_table.py", "1", python=self.HIDDEN))


if __name__ == "__main__":
    unittest.main()

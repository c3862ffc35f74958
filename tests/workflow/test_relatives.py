"""The workflow's relatives: the corvan-relate command its config gives
(seen through snakemake's dry run), when there is none, and plot_relatives.py
on small tables. Exits 77 (skipped) without snakemake or matplotlib."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from png_check import png_size
from workflow_checks import SKIP, SNAKEFILE, SOURCE

PLOT = os.path.join(SOURCE, "workflow", "scripts", "plot_relatives.py")
HEADER = ("sample1\tsample2\tsegments\tibd1_cM\tibd2_cM\ttotal_cM\tibd1_fraction\t"
          "ibd2_fraction\tkinship\tdegree\n")


def dry_run(work, config_text):
    with open(os.path.join(work, "config.yaml"), "w", encoding="utf-8") as config:
        config.write(config_text)
    return subprocess.run(["snakemake", "-s", SNAKEFILE, "--configfile", "config.yaml",
                           "--cores", "2", "-n", "-p"], cwd=work, capture_output=True, text=True)


def corvan_relate_commands(output):
    return [line.strip() for line in output.splitlines()
            if line.strip().startswith("corvan-relate ")]


class RelativesConfigTest(unittest.TestCase):
    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.work = directory.name
        for name in ("a.vcf.gz", "b.vcf.gz", "c.vcf.gz", "one.map", "shared.map"):
            open(os.path.join(self.work, name), "w").close()

    def test_maps_of_one_and_of_several_chromosomes(self):
        # A map that two chromosomes share is given once, and names its
        # chromosomes; the others are given for their chromosome.
        result = dry_run(self.work, "input: {X: a.vcf.gz, 2: b.vcf.gz, 1: c.vcf.gz}\n"
                                    "map: {X: one.map, 2: shared.map, 1: shared.map}\n"
                                    "relatives_min_cm: 20\n")
        self.assertEqual(result.returncode, 0, result.stderr + result.stdout)
        self.assertEqual(corvan_relate_commands(result.stdout), [
            "corvan-relate --map X=one.map --map shared.map --chromosomes X,2,1 --min-total-cm 20"
            " --genome-out results/summary/relatives_genome.tsv -o results/summary/relatives.tsv"
            " results/chromosomes/X.ibd.gz results/chromosomes/2.ibd.gz"
            " results/chromosomes/1.ibd.gz 2> results/logs/corvan_relate.log"])
        self.assertIn("plot_relatives.py results/summary/relatives.tsv --genome "
                      "results/summary/relatives_genome.tsv -o results/plots/relatives.png",
                      result.stdout)

    def test_no_relatives_without_a_map_or_in_the_table_format(self):
        for config_text in ("input: {1: a.vcf.gz}\nmin_sites: 10\n",
                            "input: {1: a.vcf.gz}\nmap: one.map\nformat: table\n"):
            with self.subTest(config_text):
                result = dry_run(self.work, config_text)
                self.assertEqual(result.returncode, 0, result.stderr + result.stdout)
                self.assertEqual(corvan_relate_commands(result.stdout), [])
                self.assertNotIn("plot_relatives.py", result.stdout)

    def test_a_bad_minimum_is_named(self):
        for value in ("-1", "many", "true"):
            with self.subTest(value):
                result = dry_run(self.work, f"input: {{1: a.vcf.gz}}\nmap: one.map\n"
                                            f"relatives_min_cm: {value}\n")
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("relatives_min_cm must be a length in cM of 0 or more",
                              result.stderr + result.stdout)


def plot(work, table_text, *extra):
    table = os.path.join(work, "relatives.tsv")
    with open(table, "w", encoding="utf-8") as out:
        out.write(table_text)
    return subprocess.run([sys.executable, PLOT, table, "-o", os.path.join(work, "r.png"), *extra],
                          capture_output=True, text=True)


class PlotTest(unittest.TestCase):
    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.work = directory.name

    def test_every_degree_and_the_empty_table(self):
        rows = ("P\tC\t22\t3500.0\t0.0\t3500.0\t1.0\t0.0\t0.25\t1st-PO\n"
                "A\tB\t40\t1750.0\t875.0\t2625.0\t0.5\t0.25\t0.25\t1st-FS\n"
                "D1\tD2\t22\t0.0\t3500.0\t3500.0\t0.0\t1.0\t0.5\tduplicate\n"
                "H1\tH2\t20\t1750.0\t0.0\t1750.0\t0.5\t0.0\t0.125\t2nd\n"
                "K1\tK2\t10\t875.0\t0.0\t875.0\t0.25\t0.0\t0.0625\t3rd\n"
                "S1\tS2\t5\t200.0\t0.0\t200.0\t0.05\t0.0\t0.0125\t4th+\n")
        rows += "".join(f"u{i}\tv{i}\t1\t3.0\t0.0\t3.0\t0.001\t0.0\t0.0002\tunrelated\n"
                        for i in range(30))
        genome = os.path.join(self.work, "genome.tsv")
        with open(genome, "w", encoding="utf-8") as out:
            out.write("genome_cM\tchromosomes\n3500.000\t1,2\n")
        for label, text, extra in (("every degree", HEADER + rows, ("--genome", genome)),
                                   ("few drawn", HEADER + rows, ("--max-points", "7")),
                                   ("empty", HEADER, ())):
            with self.subTest(label):
                result = plot(self.work, text, *extra)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(png_size(os.path.join(self.work, "r.png")), (1200, 600))

    def test_tables_it_cannot_read_are_named(self):
        for text, message in (
                ("a\tb\n", "not a table of corvan-relate: the header is ['a', 'b']"),
                (HEADER + "P\tC\tmany\t1\t0\t1\t1\t0\t0.25\t1st-PO\n",
                 "relatives.tsv:2: not a row of corvan-relate's table"),
                (HEADER + "P\tC\t1\t1\t0\t1\t1\t0\t0.25\tcousin\n",
                 "relatives.tsv:2: not a row of corvan-relate's table")):
            with self.subTest(message):
                result = plot(self.work, text)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)


if __name__ == "__main__":
    if shutil.which("snakemake") is None:
        print("SKIPPED: snakemake not installed")
        sys.exit(SKIP)
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        print("SKIPPED: matplotlib not installed")
        sys.exit(SKIP)
    unittest.main()

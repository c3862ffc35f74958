"""The workflow's reading of its config, seen through snakemake's dry run:
the corvan-ibd command each chromosome gets, the order of the merge, and
the message for a config it cannot use. Exits 77 (skipped) without snakemake."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from workflow_checks import SKIP, SNAKEFILE


def dry_run(work, config_text):
    with open(os.path.join(work, "config.yaml"), "w", encoding="utf-8") as config:
        config.write(config_text)
    return subprocess.run(["snakemake", "-s", SNAKEFILE, "--configfile", "config.yaml",
                           "--cores", "2", "-n", "-p"], cwd=work, capture_output=True, text=True)


def corvan_ibd_commands(output):
    return [line.strip() for line in output.splitlines() if line.strip().startswith("corvan-ibd ")]


class ConfigTest(unittest.TestCase):
    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.work = directory.name
        for name in ("a.vcf.gz", "b.bcf", "c.macs", "c.map", "shared.map", "chr5.vcf.gz", "chr6.vcf.gz"):
            open(os.path.join(self.work, name), "w").close()

    def test_each_chromosome_gets_its_files_and_the_settings(self):
        result = dry_run(self.work, "input: {7: c.macs, 2: b.bcf, 1: a.vcf.gz}\n"
                                    "chromosomes: [7, 1]\n"
                                    "map: {1: shared.map, 7: c.map}\n"
                                    "min_cm: 3\nmin_sites: 50\nmode: set-maximal\n"
                                    "extra_args: \"--missing-as-ref --region '1:5-9'\"\n"
                                    "threads: 2\n")
        self.assertEqual(result.returncode, 0, result.stderr + result.stdout)
        self.assertEqual(sorted(corvan_ibd_commands(result.stdout)), [
            "corvan-ibd -i a.vcf.gz --map shared.map --min-cm 3 --min-sites 50 --set-maximal"
            " --format ibd --missing-as-ref --region 1:5-9 --threads 2 -o results/chromosomes/1.ibd.gz"
            " 2> results/logs/corvan_ibd/1.log",
            "corvan-ibd -i c.macs --chrom 7 --map c.map --min-cm 3 --min-sites 50 --set-maximal"
            " --format ibd --missing-as-ref --region 1:5-9 --threads 2 -o results/chromosomes/7.ibd.gz"
            " 2> results/logs/corvan_ibd/7.log",
        ])
        merge = re.search(r"merge_ibd.py +(.*?) \|", result.stdout)
        self.assertEqual(merge.group(1), "results/chromosomes/7.ibd.gz results/chromosomes/1.ibd.gz")
        self.assertIn("genome_table.py 7=c.map 1=shared.map -o results/genome.tsv", result.stdout)

    def test_a_pattern_and_one_map_for_every_chromosome(self):
        result = dry_run(self.work, "input: chr{chrom}.vcf.gz\nchromosomes: [6, 5]\nmap: shared.map\n"
                                    "format: table\noutdir: out\n")
        self.assertEqual(result.returncode, 0, result.stderr + result.stdout)
        commands = corvan_ibd_commands(result.stdout)
        self.assertEqual(len(commands), 2)
        self.assertIn("corvan-ibd -i chr6.vcf.gz --map shared.map --format table --threads 1"
                      " -o out/chromosomes/6.table.gz", commands[0] + commands[1])
        self.assertIn("out/all.table.gz", result.stdout)
        self.assertNotIn("summarize_ibd.py", result.stdout)
        self.assertNotIn("genome_table.py", result.stdout)

    def test_configs_it_cannot_use_are_named(self):
        for config_text, message in (
                ("chromosomes: [1]\n", "the config names no input"),
                ("input: data.vcf.gz\nchromosomes: [1]\n", "input must be a file pattern holding {chrom}"),
                ("input: chr{chrom}.vcf.gz\n", "an input pattern needs the list of chromosomes"),
                ("input: {1: a.vcf.gz}\nchromosomes: [1, 2]\n", "no input file for chromosome(s) 2"),
                ("input: chr{chrom}.vcf.gz\nchromosomes: [5, 5]\n", "a chromosome is listed twice"),
                ("input: {1: a.vcf.gz}\nmap: {2: c.map}\n", "map: no file for chromosome 1"),
                ("input: {1: a.vcf.gz}\nmode: fast\n", "mode must be one of exact, set-maximal"),
                ("input: {1: a.vcf.gz}\nformat: match\n", "format must be one of ibd, table"),
                ("input: {1: a.vcf.gz}\nthreads: 0\n", "threads must be a positive whole number"),
                ("input: {1: a.vcf.gz}\nmem_mb: 1.5\n", "mem_mb must be a positive whole number")):
            with self.subTest(message):
                result = dry_run(self.work, config_text)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr + result.stdout)


if __name__ == "__main__":
    if shutil.which("snakemake") is None:
        print("SKIPPED: snakemake not installed")
        sys.exit(SKIP)
    unittest.main()

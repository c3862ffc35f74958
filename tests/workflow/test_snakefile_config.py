"""The workflow's reading of its config, seen through snakemake's dry run:
the corvan-ibd command each chromosome gets, the order of the merge, and
the message for a config it cannot use. Exits 77 (skipped) without snakemake."""

import gzip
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


MACS_TEXT = b"COMMAND:\tmacs 20 1e5 -t .001\nSEED:\t42\n"
VCF_TEXT = b"##fileformat=VCFv4.2\n"


class ConfigTest(unittest.TestCase):
    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.work = directory.name
        for name in ("a.vcf.gz", "b.bcf", "c.map", "shared.map", "chr5.vcf.gz", "chr6.vcf.gz",
                     "genome.bcf", "genome.bcf.csi", "genome.vcf.gz"):
            open(os.path.join(self.work, name), "w").close()
        # MaCS text is told by its content: plain or gzip, whatever the name.
        for name, content in (("c.macs", MACS_TEXT), ("c.txt", gzip.compress(MACS_TEXT)),
                              ("vcf.macs", gzip.compress(VCF_TEXT))):
            with open(os.path.join(self.work, name), "wb") as out:
                out.write(content)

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

    def test_the_modes_that_survive_errors(self):
        for config_text, command in (
                ("mode: robust\nmin_cm: 3\nextra_args: --missing-as-ref\n"
                 "robust: {join_gap: 1000, smooth: null, min_piece: 0.5}\n",
                 "corvan-ibd -i a.vcf.gz --map c.map --min-cm 3 --robust --join-gap 1000 --min-piece 0.5"
                 " --format ibd --missing-as-ref"),
                # min_cm is the tolerant mode's --min-output.
                ("mode: tolerant\nmin_cm: 2\ntolerant: {min_seed: 1, max_gap: 20000, min_extend: 0.2}\n",
                 "corvan-ibd -i a.vcf.gz --map c.map --tolerant --min-output 2 --min-seed 1 --max-gap 20000"
                 " --min-extend 0.2 --format ibd"),
                ("mode: tolerant\nrobust: {smooth: null}\n",
                 "corvan-ibd -i a.vcf.gz --map c.map --tolerant --format ibd")):
            with self.subTest(config_text):
                result = dry_run(self.work, "input: {1: a.vcf.gz}\nmap: c.map\n" + config_text)
                self.assertEqual(result.returncode, 0, result.stderr + result.stdout)
                self.assertEqual([c.split(" --threads")[0] for c in corvan_ibd_commands(result.stdout)],
                                 [command])

    def test_macs_text_is_told_by_its_content(self):
        result = dry_run(self.work, "input: {1: c.txt, 2: vcf.macs, 3: c.macs}\nmin_sites: 10\n")
        self.assertEqual(result.returncode, 0, result.stderr + result.stdout)
        self.assertEqual(sorted(command.split(" --threads")[0]
                                for command in corvan_ibd_commands(result.stdout)), [
            "corvan-ibd -i c.macs --chrom 3 --min-sites 10 --format ibd",
            "corvan-ibd -i c.txt --chrom 1 --min-sites 10 --format ibd",
            "corvan-ibd -i vcf.macs --min-sites 10 --format ibd",
        ])

    def test_one_file_for_several_chromosomes_is_read_one_chromosome_at_a_time(self):
        for label, config_text in (
                ("one file", "input: genome.bcf\nchromosomes: [X, 2]\n"),
                ("a mapping", "input: {X: genome.bcf, 2: ./genome.bcf, 5: chr5.vcf.gz}\n"
                              "chromosomes: [X, 2]\n")):
            with self.subTest(label):
                result = dry_run(self.work, config_text + "map: shared.map\n")
                self.assertEqual(result.returncode, 0, result.stderr + result.stdout)
                commands = sorted(command.split(" --threads")[0]
                                  for command in corvan_ibd_commands(result.stdout))
                self.assertEqual([command.replace("./", "") for command in commands], [
                    "corvan-ibd -i genome.bcf --region 2 --map shared.map --format ibd",
                    "corvan-ibd -i genome.bcf --region X --map shared.map --format ibd",
                ])
                # The index is an input: a new one reruns the chromosomes.
                self.assertEqual(len(re.findall(r"input: \S*genome.bcf, \S*genome.bcf.csi", result.stdout)), 2)

    def test_configs_it_cannot_use_are_named(self):
        for config_text, message in (
                ("chromosomes: [1]\n", "the config names no input"),
                ("input: chr{chrom}.vcf.gz\n", "an input pattern or file needs the list of chromosomes"),
                ("input: {1: a.vcf.gz}\nchromosomes: [1, 2]\n", "no input file for chromosome(s) 2"),
                ("input: chr{chrom}.vcf.gz\nchromosomes: [5, 5]\n", "chromosomes: 5 is listed twice"),
                ("input: chr{chrom}.vcf.gz\nchromosomes: [chr5, 5]\n",
                 "chromosomes: 5 and chr5 are one chromosome"),
                ("input: {1: a.vcf.gz}\nmap: {2: c.map}\n", "map: no file for chromosome 1"),
                ("input: chr{chrom}.vcf.gz\nchromosomes: [5, 6, 7]\nmap: maps/{chrom}.map\n",
                 "files the config names do not exist:\n"
                 "  map: maps/5.map (chromosome 5)\n"
                 "  map: maps/6.map (chromosome 6)\n"
                 "  input: chr7.vcf.gz (chromosome 7)\n"
                 "  map: maps/7.map (chromosome 7)\n"),
                ("input: {1: data.vcf.gz}\n", "input: data.vcf.gz (chromosome 1)"),
                ("input: genome.vcf.gz\nchromosomes: [1, 2]\n",
                 "input: genome.vcf.gz is given for chromosomes 1, 2 and has no index "
                 "(genome.vcf.gz.csi or genome.vcf.gz.tbi), which reading one chromosome of it "
                 "needs: index it (bcftools index genome.vcf.gz, or tabix -p vcf genome.vcf.gz"),
                ("input: {1: c.macs, 2: c.macs}\n",
                 "input: c.macs is MaCS text, which holds one chromosome, but is given for "
                 "chromosomes 1, 2"),
                ("input: {1: a.vcf.gz}\nmode: fast\n",
                 "mode must be one of exact, set-maximal, tolerant, robust"),
                ("input: {1: a.vcf.gz}\nmode: tolerant\nmin_bp: 2\n",
                 "mode tolerant measures segments in cM: min_bp and min_sites are for the other "
                 "modes (set: min_bp)"),
                ("input: {1: a.vcf.gz}\ntolerant: {min_seed: 1}\n",
                 "tolerant: min_seed is set, but mode is exact: give mode: tolerant, or set "
                 "min_seed to null"),
                ("input: {1: a.vcf.gz}\nmode: robust\nrobust: {smoothing: 3}\n",
                 "robust: no setting 'smoothing': the settings are smooth, smooth_support"),
                ("input: {1: a.vcf.gz}\nmode: robust\nrobust: {join_gap: 1.5}\n",
                 "robust: join_gap must be a whole number, not '1.5'"),
                ("input: {1: a.vcf.gz}\nmode: robust\nrobust: 3\n",
                 "robust must be a mapping of its settings"),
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

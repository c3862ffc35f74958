"""Building small chromosomes from the bundled MaCS examples and checking a
workflow run's results against corvan-ibd run by hand; shared by the local
and the SLURM end-to-end tests."""

import gzip
import os
import shutil
import subprocess
import sys
from decimal import Decimal

from png_check import png_size

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
SNAKEFILE = os.path.join(SOURCE, "workflow", "Snakefile")
EXAMPLES = os.path.join(SOURCE, "examples")
SKIP = 77  # ctest's SKIP_RETURN_CODE

# chromosome -> (MaCS example, cM per Mb): each is 5 to 10 cM long.
CHROMOSOMES = {
    "1": ("macs-m20.macs", 100),
    "2": ("macs-m200-t4-200sites.macs", 5),
    "3": ("macs-m20.macs", 50),
}
MIN_CM = "1.5"
THREADS = 2
PLOT_SIZE = (900, 600)
SUMMARY_FILES = ("chromosomes.tsv", "pairs.tsv", "lengths.tsv")
PLOT_FILES = ("lengths.png", "pairs.png", "chromosomes.png", "genome.png")
# corvan-relate's table, its genome length and their plot, under the results.
RELATIVES_FILES = ("summary/relatives.tsv", "summary/relatives_genome.tsv", "plots/relatives.png")
RELATIVES_PLOT_SIZE = (1200, 600)
RELATIVES_COLUMNS = ["sample1", "sample2", "segments", "ibd1_cM", "ibd2_cM", "total_cM",
                     "ibd1_fraction", "ibd2_fraction", "kinship", "degree"]


class CheckFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


def skip_unless_tools(*tools):
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        print(f"SKIPPED: {', '.join(missing)} not installed")
        sys.exit(SKIP)


def run(command, cwd, timeout=600, env=None):
    print("+", " ".join(command), flush=True)
    result = subprocess.run(command, cwd=cwd, capture_output=True, text=True,
                            timeout=timeout, env=env)
    if result.returncode != 0:
        raise CheckFailed(f"{command[0]} failed ({result.returncode}):\n"
                          f"{result.stdout}\n{result.stderr}")
    return result.stdout


def run_failing(command, cwd, timeout=600):
    """The standard output and error of a command that must fail."""
    print("+ (must fail)", " ".join(command), flush=True)
    result = subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=timeout)
    if result.returncode == 0:
        raise CheckFailed(f"{command[0]} succeeded:\n{result.stdout}\n{result.stderr}")
    return result.stdout + result.stderr


def make_chromosome(corvan_ibd, data, chrom, cm_per_mb):
    """chrN.vcf.gz and chrN.map in data from the chromosome's MaCS example."""
    example = os.path.join(EXAMPLES, CHROMOSOMES[chrom][0])
    run([corvan_ibd, "-i", example, "--chrom", chrom,
         "--to-vcf", os.path.join(data, f"chr{chrom}.vcf.gz"),
         "--write-map", os.path.join(data, f"chr{chrom}.map"),
         "--cm-per-mb", str(cm_per_mb)], cwd=data)


def make_chromosomes(corvan_ibd, data):
    os.makedirs(data, exist_ok=True)
    for chrom, (_, cm_per_mb) in CHROMOSOMES.items():
        make_chromosome(corvan_ibd, data, chrom, cm_per_mb)


def corvan_relate_beside(corvan_ibd):
    """The build puts corvan-relate beside corvan-ibd."""
    return os.path.join(os.path.dirname(corvan_ibd), "corvan-relate")


def write_config(path, corvan_ibd, data, outdir, chromosomes=tuple(CHROMOSOMES), **settings):
    """The test's config; settings add to it or take the place of its own."""
    values = {"corvan_ibd": corvan_ibd,
              "corvan_relate": corvan_relate_beside(corvan_ibd),
              "input": f"{data}/chr{{chrom}}.vcf.gz",
              "map": f"{data}/chr{{chrom}}.map",
              "chromosomes": f"[{', '.join(chromosomes)}]",
              "min_cm": MIN_CM,
              "threads": THREADS,
              "outdir": outdir}
    values.update(settings)
    with open(path, "w", encoding="utf-8") as config:
        config.write("".join(f"{name}: {value}\n" for name, value in values.items()))


def hand_run_lines(corvan_ibd, data, scratch, extra=(), chromosomes=tuple(CHROMOSOMES)):
    """corvan-ibd on each chromosome with the workflow's options: its lines
    by chromosome, in config order."""
    os.makedirs(scratch, exist_ok=True)
    lines = {}
    for chrom in chromosomes:
        output = os.path.join(scratch, f"{chrom}.txt")
        run([corvan_ibd, "-i", os.path.join(data, f"chr{chrom}.vcf.gz"),
             "--map", os.path.join(data, f"chr{chrom}.map"), "--min-cm", MIN_CM,
             *extra, "--threads", str(THREADS), "-o", output], cwd=scratch)
        with open(output, encoding="utf-8") as text:
            lines[chrom] = text.read().splitlines()
    return lines


def gzip_lines(path):
    with gzip.open(path, "rt", encoding="utf-8") as text:
        return text.read().splitlines()


def check_is_bgzf(path):
    # BGZF: gzip members with the "BC" extra field, ending in the empty block.
    with open(path, "rb") as data:
        content = data.read()
    check(content[:4] == b"\x1f\x8b\x08\x04" and content[12:14] == b"BC",
          f"{path} is not BGZF")
    check(content.endswith(bytes.fromhex("1f8b08040000000000ff0600424302001b0003000000000000000000")),
          f"{path} lacks the BGZF end-of-file block")


def check_merged(outdir, expected_by_chromosome):
    merged = os.path.join(outdir, "all.ibd.gz")
    check_is_bgzf(merged)
    expected = [line for lines in expected_by_chromosome.values() for line in lines]
    check(expected, "corvan-ibd found no segments on the test chromosomes")
    check(gzip_lines(merged) == expected,
          "the merged file differs from corvan-ibd's lines of each chromosome in config order")
    return expected


def read_tsv(path):
    with open(path, encoding="utf-8") as text:
        rows = [line.split("\t") for line in text.read().splitlines()]
    return rows[0], rows[1:]


def map_length(path):
    """The cM from the first to the last line of a PLINK map."""
    with open(path, encoding="utf-8") as text:
        lines = text.read().split("\n")
    return Decimal(lines[-2].split()[2]) - Decimal(lines[0].split()[2])


def check_summary(outdir, chromosomes, segment_lines, data):
    """The summary's tables against totals taken straight from the segments,
    a row for each chromosome, and their lengths from their maps in data."""
    fields = [line.split("\t") for line in segment_lines]
    summary = os.path.join(outdir, "summary")

    header, rows = read_tsv(os.path.join(summary, "chromosomes.tsv"))
    check(header == ["chrom", "segments", "total_cM", "length_cM", "cM_per_cM"],
          f"chromosomes.tsv header {header}")
    by_chromosome = {chrom: (0, Decimal(0)) for chrom in chromosomes}
    for field in fields:
        count, total = by_chromosome[field[4]]
        by_chromosome[field[4]] = (count + 1, total + Decimal(field[7]))
    expected = []
    for chrom, (count, total) in by_chromosome.items():
        length = map_length(os.path.join(data, f"chr{chrom}.map")).quantize(Decimal("0.001"))
        expected.append([chrom, str(count), f"{total:.3f}", f"{length}", f"{total / length:.4f}"])
    check(rows == expected, f"chromosomes.tsv {rows} disagrees with the segments and maps {expected}")

    header, rows = read_tsv(os.path.join(summary, "pairs.tsv"))
    check(header == ["sample1", "sample2", "segments", "total_cM"], f"pairs.tsv header {header}")
    by_pair = {}
    for field in fields:
        key = frozenset((field[0], field[2]))
        count, total = by_pair.get(key, (0, Decimal(0)))
        by_pair[key] = (count + 1, total + Decimal(field[7]))
    listed = {frozenset((a, b)): (int(count), Decimal(total)) for a, b, count, total in rows}
    check(len(listed) == len(rows), "pairs.tsv lists a pair twice")
    check(listed == {key: (count, Decimal(f"{total:.3f}")) for key, (count, total) in by_pair.items()},
          "pairs.tsv disagrees with the segments")
    check([Decimal(row[3]) for row in rows] == sorted((Decimal(row[3]) for row in rows), reverse=True),
          "pairs.tsv is not ranked by total cM")

    header, rows = read_tsv(os.path.join(summary, "lengths.tsv"))
    check(header == ["bin_start_cM", "bin_end_cM", "segments"], f"lengths.tsv header {header}")
    check(sum(int(row[2]) for row in rows) == len(fields), "lengths.tsv does not count every segment")
    for field in fields:
        inside = [row for row in rows if Decimal(row[0]) <= Decimal(field[7]) < Decimal(row[1])]
        check(len(inside) == 1 and int(inside[0][2]) > 0, f"no bin of lengths.tsv holds {field[7]} cM")


def check_plots(outdir):
    for name in PLOT_FILES:
        path = os.path.join(outdir, "plots", name)
        try:
            size = png_size(path)
        except (OSError, ValueError) as error:
            raise CheckFailed(str(error)) from None
        check(size == PLOT_SIZE, f"{path} is {size[0]}x{size[1]}, not {PLOT_SIZE[0]}x{PLOT_SIZE[1]}")


def check_relatives(outdir, chromosomes, data, corvan_relate):
    """relatives.tsv lists the pairs of pairs.tsv with their segments; given
    corvan-relate, it is that program's table of the chromosomes' files with
    their maps. The plot is an intact PNG."""
    header, rows = read_tsv(os.path.join(outdir, "summary", "relatives.tsv"))
    check(header == RELATIVES_COLUMNS, f"relatives.tsv header {header}")
    _, pairs = read_tsv(os.path.join(outdir, "summary", "pairs.tsv"))
    check({frozenset(row[:2]): row[2] for row in rows} == {frozenset(row[:2]): row[2] for row in pairs},
          "relatives.tsv lists other pairs or other segment counts than pairs.tsv")
    if corvan_relate:
        command = [corvan_relate, "--chromosomes", ",".join(chromosomes)]
        for chrom in chromosomes:
            command += ["--map", f"{chrom}={data}/chr{chrom}.map"]
        command += [os.path.join(outdir, "chromosomes", f"{chrom}.ibd.gz") for chrom in chromosomes]
        with open(os.path.join(outdir, "summary", "relatives.tsv"), encoding="utf-8") as table:
            check(run(command, cwd=outdir) == table.read(),
                  "relatives.tsv is not corvan-relate's table of the chromosomes' segments")
    path = os.path.join(outdir, "plots", "relatives.png")
    try:
        size = png_size(path)
    except (OSError, ValueError) as error:
        raise CheckFailed(str(error)) from None
    check(size == RELATIVES_PLOT_SIZE, f"{path} is {size[0]}x{size[1]}")


def check_results(outdir, expected_by_chromosome, data, corvan_relate=None):
    lines = check_merged(outdir, expected_by_chromosome)
    check_summary(outdir, list(expected_by_chromosome), lines, data)
    check_plots(outdir)
    check_relatives(outdir, list(expected_by_chromosome), data, corvan_relate)


def main_guarded(main):
    """Runs a test's main: 0 when it passes, 1 with the reason when not."""
    try:
        main()
    except (CheckFailed, subprocess.TimeoutExpired) as failure:
        print(f"FAILED: {failure}")
        return 1
    print("PASSED")
    return 0

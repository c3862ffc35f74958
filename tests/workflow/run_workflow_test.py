#!/usr/bin/env python3
"""End-to-end run of the workflow on three small chromosomes made from the
bundled MaCS examples, on this machine with two cores:

  run_workflow_test.py PATH/TO/corvan-ibd

The merged file must hold corvan-ibd's own lines for each chromosome in
config order, the summary must agree with them and the maps, and the plots
must be intact PNG files. After one chromosome's map changes, only that
chromosome and what follows from it are redone; a run that fails leaves no
merged file, summary or plot behind; a configured file that is missing
stops the run before it starts. Mode robust's lines reach the merged file,
the summary and the relatives as corvan-ibd writes them. One file holding
every chromosome gives the same segments as a file per chromosome, and the
merge refuses a chromosome that two files hold. Exits 77 (skipped) without snakemake, bgzip or tabix.
"""

import gzip
import os
import shutil
import subprocess
import sys
import tempfile

from workflow_checks import (CHROMOSOMES, PLOT_FILES, RELATIVES_FILES, SNAKEFILE, SOURCE,
                             SUMMARY_FILES, check, check_plots, check_results,
                             corvan_relate_beside, gzip_lines, hand_run_lines,
                             main_guarded, make_chromosome, make_chromosomes, read_tsv, run,
                             run_failing, skip_unless_tools, write_config)


def snakemake_command(config, *extra):
    return ["snakemake", "-s", SNAKEFILE, "--configfile", config, "--cores", "2", *extra]


def snakemake(work, config, *extra):
    return run(snakemake_command(config, *extra), cwd=work)


def snakemake_failing(work, config, *extra):
    return run_failing(snakemake_command(config, *extra), cwd=work)


def pending_outputs(work, config, *extra):
    """The output files a run would make or remake, from snakemake --summary."""
    table = snakemake(work, config, "--summary", *extra).splitlines()
    start = next(index for index, line in enumerate(table) if line.startswith("output_file\t"))
    rows = [line.split("\t") for line in table[start + 1:] if line]
    return {row[0] for row in rows if row[-1] != "no update"}


def reports():
    return ({f"results/summary/{name}" for name in SUMMARY_FILES}
            | {f"results/plots/{name}" for name in PLOT_FILES}
            | {f"results/{name}" for name in RELATIVES_FILES})


def downstream_of_map(chrom):
    return ({f"results/chromosomes/{chrom}.ibd.gz", "results/all.ibd.gz", "results/genome.tsv"}
            | reports())


def modification_times(work):
    return {chrom: os.stat(os.path.join(work, "results", "chromosomes", f"{chrom}.ibd.gz")).st_mtime_ns
            for chrom in CHROMOSOMES}


def check_whole_run(corvan_ibd, work, config, data):
    snakemake(work, config)
    check_results(os.path.join(work, "results"),
                  hand_run_lines(corvan_ibd, data, os.path.join(work, "by-hand")), data,
                  corvan_relate_beside(corvan_ibd))
    check(pending_outputs(work, config) == set(), "a finished run still has work to do")


def check_one_changed_map_redoes_one_chromosome(corvan_ibd, work, config, data):
    before = modification_times(work)
    # Another rate for chromosome 2's map (its VCF is written again, unchanged, aside).
    aside = os.path.join(work, "aside")
    os.makedirs(aside)
    make_chromosome(corvan_ibd, aside, "2", CHROMOSOMES["2"][1] * 2)
    shutil.copy(os.path.join(aside, "chr2.map"), os.path.join(data, "chr2.map"))
    pending = pending_outputs(work, config)
    check(pending == downstream_of_map("2"),
          f"after chromosome 2's map changed, the plan is {sorted(pending)}")
    snakemake(work, config)
    after = modification_times(work)
    check([chrom for chrom in CHROMOSOMES if after[chrom] != before[chrom]] == ["2"],
          "not just chromosome 2 was run again")
    check_results(os.path.join(work, "results"),
                  hand_run_lines(corvan_ibd, data, os.path.join(work, "by-hand-again")), data)


def check_changed_threshold_redoes_every_chromosome(work, config):
    pending = pending_outputs(work, config, "--config", "min_cm=2")
    check({f"results/chromosomes/{chrom}.ibd.gz" for chrom in CHROMOSOMES} <= pending,
          f"a changed threshold leaves chromosomes out of the plan {sorted(pending)}")


def check_missing_files_stop_the_run(corvan_ibd, work, config, data):
    """After a whole run, Snakemake itself would take a missing input or map
    of results already made for one it may delete, and report success."""
    more = os.path.join(work, "more.yaml")
    write_config(more, corvan_ibd, data, "results", chromosomes=(*CHROMOSOMES, "4"))
    message = snakemake_failing(work, more)
    check(f"input: {data}/chr4.vcf.gz (chromosome 4)" in message
          and f"map: {data}/chr4.map (chromosome 4)" in message,
          f"a listed chromosome without input or map is not named: {message}")
    lost = os.path.join(data, "chr1.map")
    os.rename(lost, lost + ".aside")
    message = snakemake_failing(work, config)
    os.rename(lost + ".aside", lost)
    check(f"map: {lost} (chromosome 1)" in message, f"a lost map is not named: {message}")
    check(pending_outputs(work, config) == set(), "a stopped run changed the results")


def check_failed_run_leaves_no_stale_reports(corvan_ibd, work, config, data):
    """Chromosome 2's map changes and chromosome 3's breaks: whichever job
    runs first removes the merged file and reports made from the old ones."""
    results = os.path.join(work, "results")
    aside = os.path.join(work, "aside-again")
    os.makedirs(aside)
    make_chromosome(corvan_ibd, aside, "2", CHROMOSOMES["2"][1] * 3)
    shutil.copy(os.path.join(aside, "chr2.map"), os.path.join(data, "chr2.map"))
    broken = os.path.join(data, "chr3.map")
    shutil.copy(broken, broken + ".good")
    with open(broken, "a", encoding="utf-8") as out:
        out.write("3\t.\t0.5\t10\n")  # a position that goes back
    message = snakemake_failing(work, config)
    check("chromosome 3" in message or "chr3" in message, f"the failure names no chromosome: {message}")
    left = {name for name in {"results/all.ibd.gz"} | reports()
            if os.path.exists(os.path.join(work, name))}
    check(not left, f"a failed run left {sorted(left)} from the run before")
    os.replace(broken + ".good", broken)
    snakemake(work, config)
    check_results(results, hand_run_lines(corvan_ibd, data, os.path.join(work, "by-hand-3")), data)


def check_table_format_keeps_one_header(corvan_ibd, work, data):
    config = os.path.join(work, "table.yaml")
    write_config(config, corvan_ibd, data, "table-results", format="table")
    snakemake(work, config)
    tables = list(hand_run_lines(corvan_ibd, data, os.path.join(work, "tables"),
                                 extra=("--format", "table")).values())
    expected = tables[0] + [line for lines in tables[1:] for line in lines[1:]]
    check(all(lines[0] == tables[0][0] for lines in tables), "the chromosomes' table headers differ")
    check(gzip_lines(os.path.join(work, "table-results", "all.table.gz")) == expected,
          "the merged table is not the first header and every chromosome's rows")
    check(not os.path.exists(os.path.join(work, "table-results", "summary")),
          "a summary was made from a table")


def check_robust_mode_feeds_the_relatives(corvan_ibd, work, data):
    """mode: robust writes the pieces of each segment between phase repairs
    as lines of their own: the merged file and summary hold them, and
    relatives.tsv is corvan-relate's table of them."""
    config = os.path.join(work, "robust.yaml")
    write_config(config, corvan_ibd, data, "robust-results", mode="robust")
    snakemake(work, config)
    outdir = os.path.join(work, "robust-results")
    check_results(outdir, hand_run_lines(corvan_ibd, data, os.path.join(work, "by-hand-robust"),
                                         extra=("--robust",)),
                  data, corvan_relate_beside(corvan_ibd))
    _, rows = read_tsv(os.path.join(outdir, "summary", "relatives.tsv"))
    check(rows, "mode robust gives no relatives")


# Chromosomes 1 and 3 come from one MaCS example, and so have the same samples.
WHOLE_GENOME = ("1", "3")


def write_whole_genome(data):
    """genome.vcf.gz and genome.map: the records of the chromosomes of
    WHOLE_GENOME in one file, and their maps in another."""
    texts = []
    for chrom in WHOLE_GENOME:
        with gzip.open(os.path.join(data, f"chr{chrom}.vcf.gz"), "rt", encoding="utf-8") as vcf:
            texts.append(vcf.read().splitlines(keepends=True))
    header = [line for line in texts[0] if line.startswith("##") and not line.startswith("##contig")]
    header += [f"##contig=<ID={chrom}>\n" for chrom in WHOLE_GENOME]
    header += [line for line in texts[0] if line.startswith("#CHROM")]
    records = [line for lines in texts for line in lines if not line.startswith("#")]
    whole = os.path.join(data, "genome.vcf.gz")
    subprocess.run(["bgzip", "-c"], input="".join(header + records).encode(),
                   stdout=open(whole, "wb"), check=True)
    with open(os.path.join(data, "genome.map"), "w", encoding="utf-8") as out:
        for chrom in WHOLE_GENOME:
            with open(os.path.join(data, f"chr{chrom}.map"), encoding="utf-8") as part:
                out.write(part.read())
    return whole


def check_one_file_for_every_chromosome(corvan_ibd, work, data):
    """Each chromosome's job reads its own chromosome of the whole file,
    which without an index the workflow refuses to read."""
    whole = write_whole_genome(data)
    config = os.path.join(work, "whole.yaml")
    write_config(config, corvan_ibd, data, "whole-results", chromosomes=WHOLE_GENOME,
                 input=whole, map=f"{data}/genome.map")
    message = snakemake_failing(work, config)
    check(f"input: {whole} is given for chromosomes 1, 3 and has no index" in message,
          f"a whole file without index is not refused: {message}")
    run(["tabix", "-p", "vcf", whole], cwd=data)
    snakemake(work, config)
    check_results(os.path.join(work, "whole-results"),
                  hand_run_lines(corvan_ibd, data, os.path.join(work, "by-hand-whole"),
                                 chromosomes=WHOLE_GENOME), data)


def check_a_chromosome_in_two_files_is_refused(corvan_ibd, work, data):
    """Two files holding chromosome 1 would count its segments twice."""
    shutil.copy(os.path.join(data, "chr1.vcf.gz"), os.path.join(data, "copy1.vcf.gz"))
    config = os.path.join(work, "twice.yaml")
    write_config(config, corvan_ibd, data, "twice-results", chromosomes=("1", "4"),
                 input=f"{{1: {data}/chr1.vcf.gz, 4: {data}/copy1.vcf.gz}}", map="null",
                 min_cm="null", min_sites=100)
    message = snakemake_failing(work, config)
    check("twice-results/chromosomes/4.ibd.gz:1: chromosome 1 is also in "
          "twice-results/chromosomes/1.ibd.gz" in message,
          f"the merge takes chromosome 1 twice: {message}")
    check(not os.path.exists(os.path.join(work, "twice-results", "all.ibd.gz")),
          "the refused merge left its file")


def check_bundled_example(corvan_ibd, work):
    """The README's command on the bundled example data, in a copy of the
    tree's layout whose build directory is the one of this corvan-ibd: its
    chromosome 2 has no segment of 2 cM, and the summary shows it with none."""
    with open(os.path.join(SOURCE, "workflow", "example", "config.yaml"), encoding="utf-8") as text:
        program = next(line.split(":", 1)[1].strip() for line in text
                       if line.startswith("corvan_ibd:"))
    build, in_build = program.split("/", 1)
    check(corvan_ibd.endswith("/" + in_build),
          f"the example's corvan_ibd {program} is not where the build puts {corvan_ibd}")
    example = os.path.join(work, "example")
    os.makedirs(example)
    for name in ("examples", "workflow"):
        os.symlink(os.path.join(SOURCE, name), os.path.join(example, name))
    os.symlink(corvan_ibd[:-len(in_build)], os.path.join(example, build))
    run(["snakemake", "-s", "workflow/Snakefile", "--configfile", "workflow/example/config.yaml",
         "--cores", "2"], cwd=example)
    check(gzip_lines(os.path.join(example, "example-results", "all.ibd.gz")),
          "the bundled example gives no segments")
    _, rows = read_tsv(os.path.join(example, "example-results", "summary", "chromosomes.tsv"))
    check([row[0] for row in rows] == ["1", "2"] and rows[1][1:3] == ["0", "0.000"]
          and int(rows[0][1]) > 0, f"the bundled example's chromosomes.tsv holds {rows}")
    check_plots(os.path.join(example, "example-results"))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    corvan_ibd = os.path.abspath(sys.argv[1])
    skip_unless_tools("snakemake", "bgzip", "tabix")
    with tempfile.TemporaryDirectory(prefix="corvan-workflow-") as work:
        data = os.path.join(work, "data")
        make_chromosomes(corvan_ibd, data)
        config = os.path.join(work, "config.yaml")
        write_config(config, corvan_ibd, data, "results")
        check_whole_run(corvan_ibd, work, config, data)
        check_one_changed_map_redoes_one_chromosome(corvan_ibd, work, config, data)
        check_changed_threshold_redoes_every_chromosome(work, config)
        check_missing_files_stop_the_run(corvan_ibd, work, config, data)
        check_failed_run_leaves_no_stale_reports(corvan_ibd, work, config, data)
        check_table_format_keeps_one_header(corvan_ibd, work, data)
        check_robust_mode_feeds_the_relatives(corvan_ibd, work, data)
        check_one_file_for_every_chromosome(corvan_ibd, work, data)
        check_a_chromosome_in_two_files_is_refused(corvan_ibd, work, data)
        check_bundled_example(corvan_ibd, work)


if __name__ == "__main__":
    sys.exit(main_guarded(main))

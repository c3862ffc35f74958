#!/usr/bin/env python3
"""How well corvan-relate finds relatives, and how fast it reads segments.

Simulates families on a gen_panel panel with pedigree_sim (22 chromosomes of
realistic length, or fewer and scaled down), finds the shared segments of
each chromosome with corvan-ibd (--modes: exact, --tolerant, --robust), runs
corvan-relate on them and compares each pair's degree and kinship with the
pedigree's.
Also times corvan-relate on the exact mode's .ibd.gz files on one thread
(segments per second, median of --repeats runs) and its peak memory per
pair written.

  python3 bench/relate_bench.py --build build [--scale 0.1] [--families 100]

--errors MODELS lays bench/inject_errors' error models on each chromosome
before the segments are found, joined by '+' as in bench/accuracy.py:
--errors flip:1e-3+switch:0.1 flips 0.1% of the alleles and switches each
sample's phase 0.1 times per Mb. The panels are then MaCS text, whose
samples corvan-ibd names S0, S1, ...: they are named back from the VCF's
header. --vcf-filter CMD passes each chromosome's VCF through CMD (standard
input to standard output) before that.
"""
import argparse
import concurrent.futures
import csv
import gzip
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# corvan-ibd's options of each mode; the exact mode takes --min-cm.
MODE_OPTIONS = {"exact": None, "tolerant": ["--tolerant"], "robust": ["--robust"]}
# The degree the pedigree gives, as corvan-relate names it.
EXPECTED_CALL = {1: None, 2: "2nd", 3: "3rd", 4: "4th+", 5: "4th+"}
REPORTED = ["parent-offspring", "full-siblings", "half-siblings", "grandparent", "avuncular",
            "first-cousins", "great-grandparent", "great-avuncular", "half-avuncular",
            "first-cousins-once-removed", "second-cousins"]


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def timed(command, **kwargs):
    """Wall seconds and peak resident kB of command, through /usr/bin/time."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        start = time.perf_counter()
        run(["/usr/bin/time", "-f", "%M", "-o", report.name] + command, **kwargs)
        seconds = time.perf_counter() - start
        peak = int(report.read().split()[-1])
    return seconds, peak


def simulate_chromosome(args, chrom, work):
    """Writes chrN.vcf.gz and chrN.map; returns their paths."""
    vcf = os.path.join(work, f"chr{chrom}.vcf.gz")
    genetic_map = os.path.join(work, f"chr{chrom}.map")
    sim = [os.path.join(args.build, "bench", "pedigree_sim"), "--chrom", str(chrom),
           "--families", str(args.families), "--unrelated", str(args.unrelated),
           "--seed", str(args.seed), "--scale", str(args.scale),
           "--markers-per-cm", str(args.markers_per_cm),
           "--gen-panel", os.path.join(args.build, "bench", "gen_panel"),
           "--map-out", genetic_map]
    command = " ".join(map(shlex.quote, sim))
    if args.vcf_filter:
        command += " | " + args.vcf_filter
    command += f" | bgzip -@ {args.threads} -l 1 > {shlex.quote(vcf)}"
    run(["bash", "-o", "pipefail", "-c", command])
    return vcf, genetic_map


def inject_errors(args, chrom, vcf, work):
    """Writes chrN.macs.gz, the VCF with args.errors laid on it; returns its path."""
    panel = os.path.join(work, f"chr{chrom}.macs.gz")
    run([os.path.join(args.build, "bench", "inject_errors"), "-i", vcf, "-o", panel,
         "--seed", str(args.seed * 1000 + chrom),
         "--switches", os.path.join(work, f"chr{chrom}.switches")] + args.errors.split("+"),
        stdout=subprocess.DEVNULL)
    return panel


def vcf_samples(vcf):
    with gzip.open(vcf, "rt") as f:
        for line in f:
            if line.startswith("#CHROM"):
                return line.rstrip("\n").split("\t")[9:]
    raise SystemExit(f"{vcf} has no #CHROM line")


def find_segments(args, panel, chrom, genetic_map, out, mode):
    command = [os.path.join(args.build, "ibd", "corvan-ibd"), "-i", panel,
               "--map", genetic_map, "--threads", str(args.threads), "-o", out]
    if panel.endswith(".macs.gz"):
        command += ["--chrom", str(chrom)]
    command += MODE_OPTIONS[mode] or ["--min-cm", str(args.min_cm)]
    start = time.perf_counter()
    run(command)
    return time.perf_counter() - start


def chromosome(args, chrom, work, modes):
    """Simulates chromosome chrom and finds its segments in each mode; returns
    the VCF's sample names, the seconds of the simulation (with the errors)
    and each mode's corvan-ibd seconds."""
    start = time.perf_counter()
    vcf, genetic_map = simulate_chromosome(args, chrom, work)
    samples = vcf_samples(vcf)
    panel = inject_errors(args, chrom, vcf, work) if args.errors else vcf
    simulate_seconds = time.perf_counter() - start
    seconds = {}
    for mode in modes:
        out = os.path.join(work, mode, f"chr{chrom}.ibd.gz")
        seconds[mode] = find_segments(args, panel, chrom, genetic_map, out, mode)
    if not args.keep_vcf:
        os.remove(vcf)
        if panel != vcf:
            os.remove(panel)
    print(f"chromosome {chrom} done", file=sys.stderr)
    return samples, simulate_seconds, seconds


def count_lines(paths):
    total = 0
    for path in paths:
        out = subprocess.run(f"gzip -dc {shlex.quote(path)} | wc -l", shell=True, check=True,
                             capture_output=True, text=True).stdout
        total += int(out)
    return total


def relate(args, maps, segment_files, out_dir, repeats):
    table = os.path.join(out_dir, "relatives.tsv")
    command = [os.path.join(args.build, "ibd", "corvan-relate"), "-o", table,
               "--genome-out", os.path.join(out_dir, "genome.tsv")]
    for m in maps:
        command += ["--map", m]
    command += segment_files
    runs = [timed(command) for _ in range(repeats)]
    return table, [r[0] for r in runs], max(r[1] for r in runs)


def read_tsv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def evaluate(truth_rows, table_rows, samples, names):
    """names maps corvan-ibd's sample names to the truth's, or is None."""
    if names:
        for r in table_rows:
            r["sample1"], r["sample2"] = names[r["sample1"]], names[r["sample2"]]
    truth = {}
    for r in truth_rows:
        truth[frozenset((r["sample1"], r["sample2"]))] = r
    called = {frozenset((r["sample1"], r["sample2"])): r for r in table_rows}
    by_relationship = {}
    for key, t in truth.items():
        by_relationship.setdefault(t["relationship"], []).append((t, called.get(key)))
    results = []
    for name in REPORTED + sorted(set(by_relationship) - set(REPORTED)):
        pairs = by_relationship.get(name)
        if not pairs:
            continue
        degree = int(pairs[0][0]["degree"])
        expected_kinship = float(pairs[0][0]["kinship"])
        expected_k2 = float(pairs[0][0]["k2"])
        kinships = [float(c["kinship"]) if c else 0.0 for _, c in pairs]
        ibd2 = [float(c["ibd2_fraction"]) if c else 0.0 for _, c in pairs]
        calls = [c["degree"] if c else "unrelated" for _, c in pairs]
        if name == "parent-offspring":
            expected = "1st-PO"
        elif name == "full-siblings":
            expected = "1st-FS"
        else:
            expected = EXPECTED_CALL.get(degree)
        correct = sum(1 for c in calls if c == expected)
        first_degree = sum(1 for c in calls if c.startswith("1st"))
        results.append({
            "relationship": name, "degree": degree, "pairs": len(pairs),
            "expected_call": expected, "correct": correct,
            "first_degree_calls": first_degree,
            "kinship_expected": expected_kinship,
            "kinship_mean": statistics.fmean(kinships),
            "kinship_sd": statistics.pstdev(kinships),
            "ibd2_expected": expected_k2, "ibd2_mean": statistics.fmean(ibd2),
            "calls": {c: calls.count(c) for c in sorted(set(calls))},
        })
    unrelated_pairs = samples * (samples - 1) // 2 - len(truth)
    unrelated_calls = {}
    for key, c in called.items():
        if key not in truth:
            unrelated_calls[c["degree"]] = unrelated_calls.get(c["degree"], 0) + 1
    close = sum(n for d, n in unrelated_calls.items() if d not in ("4th+", "unrelated"))
    return results, {"pairs": unrelated_pairs, "with_segments": sum(unrelated_calls.values()),
                     "calls": unrelated_calls, "called_3rd_or_closer": close}


def report(mode, results, unrelated, out):
    print(f"\n{mode}: degree called per relationship (kinship mean ± sd, expected)", file=out)
    print("| relationship | pairs | expected call | correct | kinship | expected | IBD2 fraction "
          "| expected | calls |", file=out)
    print("|---|---|---|---|---|---|---|---|---|", file=out)
    for r in results:
        calls = ", ".join(f"{k} {v}" for k, v in r["calls"].items())
        correct = f"{r['correct']} ({100 * r['correct'] / r['pairs']:.1f}%)" \
            if r["expected_call"] else "-"
        print(f"| {r['relationship']} | {r['pairs']} | {r['expected_call'] or '1st'} | {correct} "
              f"| {r['kinship_mean']:.4f} ± {r['kinship_sd']:.4f} | {r['kinship_expected']:.4f} "
              f"| {r['ibd2_mean']:.3f} | {r['ibd2_expected']:.3f} | {calls} |", file=out)
    calls = ", ".join(f"{k} {v}" for k, v in sorted(unrelated["calls"].items()))
    print(f"| unrelated | {unrelated['pairs']} | unrelated | "
          f"{unrelated['pairs'] - unrelated['called_3rd_or_closer']} not 3rd or closer "
          f"| | 0 | | 0 | with segments: {calls} |", file=out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--work", help="directory of the run (default: a temporary one)")
    parser.add_argument("--families", type=int, default=100)
    parser.add_argument("--unrelated", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--markers-per-cm", type=float, default=300)
    parser.add_argument("--chromosomes", default="1-22", help="e.g. 1-22 or 20,21,22")
    parser.add_argument("--min-cm", type=float, default=2)
    parser.add_argument("--threads", type=int, default=4, help="of corvan-ibd and bgzip")
    parser.add_argument("--repeats", type=int, default=3, help="timed corvan-relate runs")
    parser.add_argument("--modes", default="exact,tolerant,robust",
                        help="corvan-ibd's modes, comma-separated: exact, tolerant, robust")
    parser.add_argument("--errors", help="inject_errors' models joined by '+', "
                        "such as flip:1e-3+switch:0.1")
    parser.add_argument("--jobs", type=int, default=1, help="chromosomes simulated at once")
    parser.add_argument("--vcf-filter", help="a shell command each VCF passes through")
    parser.add_argument("--keep-vcf", action="store_true")
    parser.add_argument("--reuse", action="store_true",
                        help="take the segments and maps of an earlier run in --work as they are")
    parser.add_argument("--json", help="write the results here too")
    args = parser.parse_args()

    chromosomes = []
    for part in args.chromosomes.split(","):
        low, _, high = part.partition("-")
        chromosomes += list(range(int(low), int(high or low) + 1))
    work = args.work or tempfile.mkdtemp(prefix="relate-bench-")
    os.makedirs(work, exist_ok=True)
    modes = args.modes.split(",")
    for mode in modes:
        if mode not in MODE_OPTIONS:
            parser.error(f"--modes: no mode '{mode}'")
    for mode in modes:
        os.makedirs(os.path.join(work, mode), exist_ok=True)
    truth_path = os.path.join(work, "truth.tsv")
    run([os.path.join(args.build, "bench", "pedigree_sim"), "--truth", truth_path,
         "--families", str(args.families), "--unrelated", str(args.unrelated)])
    samples = args.families * 24 + args.unrelated

    maps = [os.path.join(work, f"chr{chrom}.map") for chrom in chromosomes]
    names_path = os.path.join(work, "samples.txt")
    seconds = {mode: 0.0 for mode in modes}
    simulate_seconds = 0.0
    if not args.reuse:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            done = list(pool.map(lambda c: chromosome(args, c, work, modes), chromosomes))
        for _, sim_seconds, mode_seconds in done:
            simulate_seconds += sim_seconds
            for mode in modes:
                seconds[mode] += mode_seconds[mode]
        with open(names_path, "w") as f:
            f.write("\n".join(done[0][0]) + "\n")
    names = None
    if args.errors:
        with open(names_path) as f:
            names = {f"S{i}": name for i, name in enumerate(f.read().split())}

    truth_rows = read_tsv(truth_path)
    summary = {"samples": samples, "families": args.families, "unrelated": args.unrelated,
               "scale": args.scale, "markers_per_cm": args.markers_per_cm,
               "chromosomes": args.chromosomes, "errors": args.errors or "none",
               "simulate_seconds": simulate_seconds,
               "modes": {}}
    out = sys.stdout
    for mode in modes:
        files = [os.path.join(work, mode, f"chr{c}.ibd.gz") for c in chromosomes]
        repeats = args.repeats if mode == "exact" else 1
        table, times, peak_kb = relate(args, maps, files, os.path.join(work, mode), repeats)
        table_rows = read_tsv(table)
        segments = count_lines(files)
        results, unrelated = evaluate(truth_rows, table_rows, samples, names)
        genome = read_tsv(os.path.join(work, mode, "genome.tsv"))[0]["genome_cM"]
        median = statistics.median(times)
        summary["modes"][mode] = {
            "corvan_ibd_seconds": seconds[mode], "segments": segments,
            "pairs_written": len(table_rows), "relate_seconds": times,
            "segments_per_second": segments / median, "peak_kb": peak_kb,
            "bytes_per_pair": peak_kb * 1024 / max(1, len(table_rows)),
            "genome_cM": genome, "results": results, "unrelated": unrelated}
        print(f"\n{mode} (errors: {args.errors or 'none'}): {segments} segments, {len(table_rows)} pairs, G = {genome} cM; "
              f"corvan-ibd {seconds[mode]:.1f} s; corvan-relate median {median:.2f} s of "
              f"{len(times)} = {segments / median / 1e6:.2f} million segments/s, peak "
              f"{peak_kb / 1024:.1f} MB = {peak_kb * 1024 / max(1, len(table_rows)):.0f} bytes "
              f"per pair written", file=out)
        report(mode, results, unrelated, out)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(summary, f, indent=1)
    if not args.work:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""corvan-ibd's accuracy under genotyping and phasing errors, seeded.

    python3 bench/accuracy.py [WORK] --build build --panel FILE [--seed 1]
        [--repeats 3] [--threads 1,4] [--cases ...] [--dense-cases ...]

The clean panel (a two-allele MaCS panel, 1 cM per Mb) gives the truth: its
exact segments of at least 0.5 cM over all its records, by corvan-ibd's
exact mode. bench/inject_errors writes each case's panel into WORK (default
/tmp/corvan-accuracy) on two marker sets:

  array  the records whose minor allele frequency in the clean panel is at
         least 0.05, then every 10th of them (the main benchmark);
  dense  all records (stress and speed);

with the case's error models applied in order (flip:P, geno:E, switch:R;
each model's random numbers are seeded by --seed and its own text, so
flip:1e-3 lays the same flips alone and beside switch:0.1). Each mode runs
on each panel at each thread count, --repeats times in turn (modes and
thread counts alternating; the 1-thread output and every other must be the
same bytes), and bench/score_accuracy scores the 1-thread output:

  rec4, rec3  the share of the true segments of at least 4 (3) cM of which
              one reported segment, mapped back through the phase switches
              and merged, covers at least 90%;
  cov2        the share of the length of the true segments of at least 2 cM
              that reported segments cover;
  prec2       the share of the reported length inside true segments of at
              least 2 cM; prec0.5 the same for 0.5 cM (the one to read on
              the dense panel, where mutations split real sharing into
              pieces shorter than 2 cM).

For each case without phase switches bench/smoothing_effect compares the
robust mode's smoothed alleles with the clean panel's: the errors it set
right and the right alleles it changed.

Prints Markdown tables: what the errors did, what the smoothing did to
them, and the scores with the median
wall time at each thread count and the peak resident memory (the largest of
the mode's runs; "≤ N" where it stayed below this driver's own peak, which
os.wait4 counts in every child). Writes WORK/results.json too.
"""
import argparse
import hashlib
import json
import os
import statistics
import sys
import time
from pathlib import Path

CASES = ["clean", "flip:5e-4", "flip:1e-3", "flip:2.5e-3", "geno:2e-3", "switch:0.1", "switch:0.5",
         "flip:1e-3+switch:0.1"]
DENSE_CASES = ["clean", "flip:2e-4", "flip:1e-3"]
MARKER_SETS = {"array": ["--min-maf", "0.05", "--every", "10"], "dense": []}
MODES = {
    "exact --min-cm 2": ["--min-cm", "2"],
    "--tolerant (defaults)": ["--tolerant"],
    "--tolerant tuned": ["--tolerant", "--min-seed", "1", "--min-extend", "0.2", "--max-gap", "20000"],
    "--tolerant short extension": ["--tolerant", "--min-seed", "0.5", "--min-extend", "0.03", "--max-gap",
                                   "100000", "--min-markers", "20"],
    "--robust": ["--robust"],
    "--robust, smoothing alone": ["--robust", "--switch-support", "0", "--join-gap", "-1"],
    "--robust, phase repair alone": ["--robust", "--smooth-support", "0", "--join-gap", "-1"],
    "--robust, joins alone": ["--robust", "--smooth", "0"],
}
TRUTH_MIN_BP = 500001  # end - start + 1: segments of at least 0.5 cM at 1 cM per Mb


def measure(argv, stderr_path):
    """Runs argv (its output thrown away, its standard error to stderr_path)
    and gives its wall seconds and peak resident memory in MB, from os.wait4."""
    actions = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
               (os.POSIX_SPAWN_OPEN, 2, str(stderr_path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]
    argv = [str(arg) for arg in argv]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed ({status}): {' '.join(map(str, argv))}\n{Path(stderr_path).read_text()}")
    return wall, usage.ru_maxrss / 1024


def own_peak_mb():
    """This process's peak resident memory in MB. A child's peak from
    os.wait4 is never below it: Linux counts what the parent held when the
    child was spawned, before the exec."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def run_text(argv, work):
    """Runs argv and gives its standard output."""
    argv = [str(arg) for arg in argv]
    out = work / "stdout.txt"
    actions = [(os.POSIX_SPAWN_OPEN, 1, str(out), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    if os.waitpid(pid, 0)[1] != 0:
        sys.exit(f"failed: {' '.join(map(str, argv))}")
    return out.read_text()


def slug(case):
    return case.replace(":", "").replace("+", "_")


def make_panel(args, work, marker_set, case):
    """Writes the case's panel; its paths and what each error model did."""
    base = f"{marker_set}-{slug(case)}"
    panel = {"macs": work / f"{base}.macs.gz", "positions": work / f"{base}.pos",
             "switches": work / f"{base}.switches"}
    models = [] if case == "clean" else case.split("+")
    stats = run_text([args.inject, "-i", args.panel, "-o", panel["macs"], "--positions", panel["positions"],
                      "--switches", panel["switches"], "--seed", str(args.seed), *MARKER_SETS[marker_set],
                      *models], work)
    panel["stats"] = [line.split("\t") for line in stats.splitlines()]
    return panel


def smoothing_effect(args, work, marker_set, panel):
    """What the robust mode's smoothing does to the panel's alleles, against
    the clean panel of the same records (made here when the cases lack it)."""
    clean = make_panel(args, work, marker_set, "clean")["macs"]
    fields = run_text([args.smoothing, "--clean", clean, "--noisy", panel["macs"]], work).split()
    return dict(zip(fields[0::2], map(int, fields[1::2])))


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def time_modes(args, work, name, panel):
    """Runs every mode at every thread count, --repeats rounds; per mode and
    thread count the walls and peaks, and per mode the output of the first
    thread count, which every run of the mode must give byte for byte."""
    runs, outputs, reference = {}, {}, {}
    err = work / "stderr.txt"
    for r in range(args.repeats):
        order = [(mode, t) for mode in MODES for t in args.threads]
        if r % 2:
            order.reverse()
        for mode, t in order:
            out = work / "out" / f"{name}-{list(MODES).index(mode)}-t{t}.ibd"
            wall, peak = measure([args.ibd, "-i", panel["macs"], "--map", args.map, *MODES[mode],
                                  "--threads", str(t), "-o", out], err)
            runs.setdefault((mode, t), []).append((wall, peak))
            if reference.setdefault(mode, digest(out)) != digest(out):
                sys.exit(f"{name}, {mode}: the run on {t} threads wrote other bytes")
            if t == args.threads[0]:
                outputs[mode] = out
    return runs, outputs


def score(args, panel, outputs):
    command = [args.score, "--truth", args.truth, "--positions", panel["positions"], "--switches",
               panel["switches"], *[outputs[mode] for mode in MODES]]
    lines = run_text(command, args.work).splitlines()
    return {mode: json.loads(line) for mode, line in zip(MODES, lines)}


def describe_errors(stats):
    """What the error models did (inject_errors' counts), with the rates
    they came to; switches per sample and Mb from 0 to the last record."""
    counts = {fields[0]: dict(zip(fields[1::2], map(int, fields[2::2]))) for fields in stats if ":" in fields[0]}
    panel = dict(f[:2] for f in stats)
    samples = int(panel["haplotypes"]) // 2
    last_position = int(panel["last_position"])
    parts = []
    for name, c in counts.items():
        if name.startswith("flip"):
            parts.append(f"{name}: {c['flipped']:,} of {c['alleles']:,} alleles ({c['flipped'] / c['alleles']:.3g})")
        elif name.startswith("geno"):
            het = c["heterozygotes"]
            hom = c["genotypes"] - het
            parts.append(f"{name}: hom→het {c['hom_to_het']:,} of {hom:,} ({c['hom_to_het'] / hom:.3g}), "
                         f"hom→hom {c['hom_to_hom']:,} ({c['hom_to_hom'] / hom:.2g}), "
                         f"het→hom {c['het_to_hom']:,} of {het:,} ({c['het_to_hom'] / het:.3g})")
        else:
            per_mb = c["switches"] / samples / (last_position / 1e6)
            parts.append(f"{name}: {c['switches']:,} switches ({per_mb:.3g} per sample and Mb)")
    return "; ".join(parts) or "none"


def percent(x):
    return "–" if x is None else f"{100 * x:.1f}%"


def print_tables(args, results):
    print(f"Panel {args.panel}; truth: {results['truth_segments']:,} exact segments of at least 0.5 cM "
          f"in the clean panel (T4 {results['T4']:,}, T3 {results['T3']:,}); seed {args.seed}; "
          f"wall time: the median of {args.repeats} runs.\n")
    print("| markers | case | records | errors laid (realised rate) |")
    print("|---|---|---:|---|")
    for row in results["panels"]:
        print(f"| {row['markers']} | {row['case']} | {row['records']:,} | {row['errors']} |")
    print("\n| markers | case | errors laid | set right | right alleles changed | errors after |")
    print("|---|---|---:|---:|---:|---:|")
    for row in results["smoothing"]:
        e = row["effect"]
        laid = e["errors_before"]
        print(f"| {row['markers']} | {row['case']} | {laid:,} | {e['set_right']:,} ({e['set_right'] / laid:.1%}) "
              f"| {e['made_wrong']:,} ({e['made_wrong'] / laid:.1%} of the errors) | {e['errors_after']:,} |")
    threads = " | ".join(f"wall {t} thr (s)" for t in args.threads)
    peak = lambda row: (f"≤ {row['floor_mb']:.0f}" if row["peak_mb"] <= row["floor_mb"] + 0.5
                        else f"{row['peak_mb']:.0f}")
    print(f"\n| markers | case | mode | lines | rec4 | rec3 | cov2 | prec2 | prec0.5 | {threads} | peak MB |")
    print("|---|---|---|---:|---:|---:|---:|---:|---:|" + "---:|" * len(args.threads) + "---:|")
    for row in results["rows"]:
        s = row["score"]
        walls = " | ".join(f"{row['wall'][str(t)]:.2f}" for t in args.threads)
        print(f"| {row['markers']} | {row['case']} | {row['mode']} | {s['lines']:,} | {percent(s['rec4'])} "
              f"| {percent(s['rec3'])} | {percent(s['cov2'])} | {percent(s['prec2'])} | {percent(s['prec0.5'])} "
              f"| {walls} | {peak(row)} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("work", nargs="?", default="/tmp/corvan-accuracy", help="work folder")
    parser.add_argument("--build", default="build")
    parser.add_argument("--panel", required=True, help="the clean two-allele MaCS panel (macs-m4000)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--threads", default="1,4")
    parser.add_argument("--cases", default=",".join(CASES), help="array-like cases, comma-separated")
    parser.add_argument("--dense-cases", default=",".join(DENSE_CASES), help="dense cases, comma-separated")
    args = parser.parse_args()
    args.threads = [int(t) for t in args.threads.split(",")]
    args.work = Path(args.work)
    (args.work / "out").mkdir(parents=True, exist_ok=True)
    build = Path(args.build)
    args.ibd, args.inject, args.score, args.smoothing = (
        str(build / "ibd" / "corvan-ibd"), str(build / "bench" / "inject_errors"),
        str(build / "bench" / "score_accuracy"), str(build / "bench" / "smoothing_effect"))
    args.map = args.work / "uniform.map"
    args.map.write_text("1\t.\t0\t0\n1\t.\t10\t10000000\n")  # 1 cM per Mb everywhere
    args.truth = args.work / "truth.ibd"
    measure([args.ibd, "-i", args.panel, "--map", args.map, "--min-cm", "0", "--min-bp", str(TRUTH_MIN_BP),
             "--threads", "4", "-o", args.truth], args.work / "stderr.txt")

    results = {"panels": [], "rows": [], "smoothing": []}
    work_list = [("array", c) for c in args.cases.split(",") if c] + \
                [("dense", c) for c in args.dense_cases.split(",") if c]
    for marker_set, case in work_list:
        panel = make_panel(args, args.work, marker_set, case)
        records = int(dict(f[:2] for f in panel["stats"])["records_written"])
        errors = describe_errors(panel["stats"])
        results["panels"].append({"markers": marker_set, "case": case, "records": records, "errors": errors})
        if case != "clean" and "switch" not in case:
            results["smoothing"].append({"markers": marker_set, "case": case,
                                         "effect": smoothing_effect(args, args.work, marker_set, panel)})
        runs, outputs = time_modes(args, args.work, f"{marker_set}-{slug(case)}", panel)
        scores = score(args, panel, outputs)
        for mode in MODES:
            results["rows"].append({
                "markers": marker_set, "case": case, "mode": mode, "score": scores[mode],
                "wall": {str(t): statistics.median(w for w, _ in runs[(mode, t)]) for t in args.threads},
                "peak_mb": max(p for t in args.threads for _, p in runs[(mode, t)]),
                "floor_mb": own_peak_mb()})
        print(f"{marker_set} {case}: done", file=sys.stderr, flush=True)
    first = results["rows"][0]["score"]
    results.update(truth_segments=sum(1 for _ in open(args.truth)), T4=first["T4"], T3=first["T3"])
    (args.work / "results.json").write_text(json.dumps(results, indent=1, default=str))
    print_tables(args, results)


if __name__ == "__main__":
    main()

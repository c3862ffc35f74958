#!/usr/bin/env python3
"""corvan-ibd's --threads against one thread, side by side in one run.

    python3 bench/threads.py --build build [--data ../shared/data] [--threads 1,4,12]
                             [--compare build-base] [--cases 1,3] [--instructions]

Converts macs-m5000 to bgzipped VCF and generates mosaic panels of 200,000
haplotypes (bench/gen_panel; 2,000 and 8,000 records, or --wide-records) as
bgzipped VCF in a temporary directory, then runs every case with each
thread count in turn, round after round (five rounds by default), writing a
BGZF .ibd.gz file. Every run's output must be the one-thread run's, byte
for byte.

Prints a Markdown table of the best wall time's ratio to one thread's, and
the CPU time's (user + system): as the least of the rounds, as their
median, and as the median of each round's CPU time over the same round's
one-thread run (paired: the two ran minutes apart at most, so the machine's
drift over the whole run cancels). The machine's other work only ever adds
to a run's CPU time, and identical one-thread runs here moved by up to a
third: the least is the run nearest the program's own cost, as the best
wall time is.

A processor also runs the same instructions more slowly while the
machine's other cores are at work (shared caches, memory and clock; on a
virtual machine, the host's other guests too). So after each run of t
threads, as many copies of the one-thread run as it kept cores busy on
average (its CPU time over its wall time, rounded) run at once, and two
more columns give the median CPU time of those copies over the one-thread
run alone (the machine's own slowdown at that load), and the t-thread
run's CPU time over theirs (the medians of the rounds): the threads' extra
work, on a machine loaded as they load it. Then the largest peak resident
memory.

With --compare, the corvan-ibd of a second build runs in the same rounds,
interleaved, and must give the same bytes (the two in turn, in alternating
order from round to round); its rows follow, its ratios to its own
one-thread run, and a last column gives each build's wall time over the
first build's one-thread run.

With --instructions, each case runs once per thread count under valgrind's
callgrind instead, which counts the instructions of all the threads: the
same count whatever else the machine does, and it takes some 40 times as
long.
"""

import argparse
import hashlib
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import timing

DEVNULL = os.open(os.devnull, os.O_WRONLY)


def run_together(argvs):
    """The usage of each of argvs, run at once, their standard error thrown
    away."""
    try:
        return timing.run_together(argvs, stderr=DEVNULL)
    except timing.RunFailed as failure:
        raise SystemExit(f"failed: {failure}")


def run(argv):
    """The usage of one run of argv."""
    return run_together([argv])[0]


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def make_cases(args, tmp, ibd, gen):
    """(name, panel, options) of each case picked, its panel made in tmp."""
    wide_records = [int(n) for n in args.wide_records.split(",") if n]
    numbers = range(1, 3 + len(wide_records))
    picked = [int(n) for n in args.cases.split(",")] if args.cases else numbers
    if any(n not in numbers for n in picked):
        raise SystemExit(f"--cases: the cases are numbered 1 to {len(numbers)}")
    cases = []
    if 1 in picked or 2 in picked:
        m5000 = tmp / "m5000.vcf.gz"
        subprocess.run([ibd, "-i", str(Path(args.data) / "macs-m5000.macs.gz"), "--to-vcf", str(m5000)],
                       check=True)
        if 1 in picked:
            cases.append(("macs-m5000 VCF.gz, --min-sites 1000", m5000, ["--min-sites", "1000"]))
        if 2 in picked:
            cases.append(("macs-m5000 VCF.gz, --min-sites 300 (~25M segments)", m5000, ["--min-sites", "300"]))
    for number, records in enumerate(wide_records, start=3):
        if number not in picked:
            continue
        wide_macs = tmp / "wide.macs"
        # corvan-ibd takes the positions from the length on MaCS's command
        # line, which gen_panel's lacks.
        # (The panel does not pass through this process, whose size the
        # forked runs would start from.)
        subprocess.run(f"{gen} --mode mosaic -m 200000 -n {records} -t 2 --founders 64 "
                       f"--switch-every 300 --seed 3 | sed '1s/.*/COMMAND:\\tmacs 200000 1e6/' "
                       f"> {wide_macs}", shell=True, check=True)
        wide = tmp / f"wide{records}.vcf.gz"
        subprocess.run([ibd, "-i", str(wide_macs), "--to-vcf", str(wide), "--threads", "8"], check=True)
        wide_macs.unlink()
        cases.append((f"mosaic M=200,000, {records:,} records, VCF.gz, --min-sites 1000", wide,
                      ["--min-sites", "1000"]))
    return cases


def count_instructions(tmp, ibd, cases, counts):
    """Each case once per thread count under callgrind: its instructions."""
    print("| case | threads | instructions | ÷ 1 thread |")
    print("|---|---|---|---|")
    for name, panel, options in cases:
        reference = None
        first = None
        for t in counts:
            out = tmp / f"out{t}.ibd.gz"
            log = tmp / "callgrind.log"
            subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={tmp / 'callgrind.out'}",
                            f"--log-file={log}", ibd, "-i", str(panel), "-o", str(out),
                            "--threads", str(t)] + options, check=True)
            if reference is None:
                reference = digest(out)
            elif digest(out) != reference:
                raise SystemExit(f"{name}: {t} threads differ from {counts[0]}")
            collected = [line for line in log.read_text().splitlines() if "Collected :" in line]
            instructions = int(collected[-1].split(":")[-1])
            first = first or instructions
            print(f"| {name} | {t} | {instructions / 1e9:.2f} G | {instructions / first:.3f} |", flush=True)


def time_runs(args, tmp, builds, cases, counts):
    print("| case | build | threads | best wall / 1 thread | least CPU / 1 thread | median CPU / 1 thread "
          "| paired CPU / 1 thread | 1 thread, t at once / alone | CPU / 1 thread, t at once "
          "| peak RSS MB | best wall / first build's 1 thread |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for name, panel, options in cases:
        runs = {}
        loaded = {}  # (build, t): per round, the median CPU of t one-thread copies at once
        reference = None
        for r in range(args.rounds):
            for t in counts:
                # The builds in turn, first one first, then the other:
                # a run's time can depend on the run before it.
                for b, (label, program) in timing.in_turn(list(enumerate(builds)), r):
                    out = tmp / f"out{t}-{b}.ibd.gz"
                    usage = run([program, "-i", str(panel), "-o", str(out), "--threads", str(t)] + options)
                    # Every run's output must be the first run's.
                    if reference is None:
                        reference = digest(out)
                    elif digest(out) != reference:
                        raise SystemExit(f"{name}: {label} on {t} threads differs from {builds[0][0]} on {counts[0]}")
                    runs.setdefault((label, t), []).append(usage)
                    if t == 1:
                        continue
                    # The one-thread run as the machine runs it with as
                    # many cores at work as the t-thread run kept busy on
                    # average: as many copies of it at once.
                    busy = max(1, round(usage.cpu / usage.wall))
                    copies = [[program, "-i", str(panel), "-o", str(tmp / f"copy{c}-{b}.ibd.gz"),
                               "--threads", "1"] + options for c in range(busy)]
                    together = run_together(copies)
                    for c in range(busy):
                        if digest(tmp / f"copy{c}-{b}.ibd.gz") != reference:
                            raise SystemExit(f"{name}: {label}'s one-thread copy {c} differs")
                    loaded.setdefault((label, t), []).append(timing.median([u.cpu for u in together]))
        best = {key: (min(u.wall for u in us), min(u.cpu for u in us), timing.median([u.cpu for u in us]),
                      max(u.peak_kb for u in us))
                for key, us in runs.items()}
        first = best[(builds[0][0], counts[0])]
        for label, _ in builds:
            base = best[(label, counts[0])]
            one_thread_cpus = [u.cpu for u in runs[(label, counts[0])]]
            for t in counts:
                wall, least, median, peak = best[(label, t)]
                cpus = [u.cpu for u in runs[(label, t)]]
                paired = timing.paired_ratio(cpus, one_thread_cpus)
                if (label, t) in loaded:
                    slowdown = timing.paired_ratio(loaded[(label, t)], one_thread_cpus)
                    same_load = timing.paired_ratio(cpus, loaded[(label, t)])
                    same_load_cells = f"{slowdown:.2f} | {same_load:.2f}"
                else:
                    same_load_cells = "1.00 | 1.00"
                print(f"| {name} | {label} | {t} | {wall / base[0]:.3f} | {least / base[1]:.2f} | "
                      f"{median / base[2]:.2f} | {paired:.2f} | {same_load_cells} | {peak / 1024:.0f} | "
                      f"{wall / first[0]:.3f} |", flush=True)
                print(f"{name} {label} t={t}: {wall:.2f} s best wall, {least:.2f} s least and "
                      f"{median:.2f} s median CPU", file=sys.stderr)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--data", default=str(Path(__file__).resolve().parents[2] / "shared" / "data"))
    parser.add_argument("--threads", default="1,4,12")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--compare", help="a second build to run side by side")
    parser.add_argument("--wide-records", default="2000,8000",
                        help="records of each 200,000-haplotype panel (none: \"\")")
    parser.add_argument("--cases", help="the cases to run, by number: 1,2 macs-m5000, 3... the mosaic panels")
    parser.add_argument("--instructions", action="store_true",
                        help="count the instructions under callgrind instead of timing")
    args = parser.parse_args()
    build = Path(args.build)
    ibd = str(build / "ibd" / "corvan-ibd")
    gen = str(build / "bench" / "gen_panel")
    builds = [(args.build, ibd)]
    if args.compare:
        builds.append((args.compare, str(Path(args.compare) / "ibd" / "corvan-ibd")))
    counts = [int(t) for t in args.threads.split(",")]
    if counts[0] != 1 and not args.instructions:
        raise SystemExit("--threads: the ratios are to the first count, which must be 1")
    with tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None) as tmp:
        tmp = Path(tmp)
        cases = make_cases(args, tmp, ibd, gen)
        if args.instructions:
            count_instructions(tmp, ibd, cases, counts)
        else:
            time_runs(args, tmp, builds, cases, counts)


if __name__ == "__main__":
    main()

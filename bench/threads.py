#!/usr/bin/env python3
"""corvan-ibd's --threads against one thread, side by side in one run.

    python3 bench/threads.py --build build [--data ../shared/data] [--threads 1,4,12]
                             [--compare build-base]

Converts macs-m5000 to bgzipped VCF and generates mosaic panels of 200,000
haplotypes (bench/gen_panel; 2,000 and 8,000 records, or --wide-records) as
bgzipped VCF in a temporary directory, then
runs every case with each thread count in turn, round after round (five
rounds by default), writing a BGZF .ibd.gz file. Every run's output must be
the one-thread run's, byte for byte. Prints a Markdown table of the best
wall time's ratio to one thread's, the CPU time's (user + system), as the
least of the rounds and as their median, the median of each round's CPU
time over the same round's one-thread run (paired: the two ran minutes
apart at most, so the machine's drift over the whole run cancels), and the
largest peak resident memory. The machine's other work only ever adds to a
run's CPU time, and identical one-thread runs here moved by up to a third:
the least is the run nearest the program's own cost, as the best wall time
is. With
--compare, the corvan-ibd of a second build runs in the same rounds,
interleaved, and must give the same bytes (the two in turn, in alternating
order from round to round); its rows follow, its ratios to its own
one-thread run, and a last column gives each build's wall time over the
first build's one-thread run.
"""

import argparse
import hashlib
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def run(argv):
    """Wall seconds, CPU seconds and peak KB of one run of argv."""
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        fd = os.open(os.devnull, os.O_WRONLY)
        os.dup2(fd, 2)
        try:
            os.execv(argv[0], argv)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        raise SystemExit(f"failed ({status}): {' '.join(argv)}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--data", default=str(Path(__file__).resolve().parents[2] / "shared" / "data"))
    parser.add_argument("--threads", default="1,4,12")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--compare", help="a second build to run side by side")
    parser.add_argument("--wide-records", default="2000,8000",
                        help="records of each 200,000-haplotype panel (none: \"\")")
    args = parser.parse_args()
    build = Path(args.build)
    ibd = str(build / "corvan-ibd")
    gen = str(build / "bench" / "gen_panel")
    builds = [(args.build, ibd)]
    if args.compare:
        builds.append((args.compare, str(Path(args.compare) / "corvan-ibd")))
    counts = [int(t) for t in args.threads.split(",")]
    with tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None) as tmp:
        tmp = Path(tmp)
        m5000 = tmp / "m5000.vcf.gz"
        subprocess.run([ibd, "-i", str(Path(args.data) / "macs-m5000.macs.gz"), "--to-vcf", str(m5000)], check=True)
        cases = [
            ("macs-m5000 VCF.gz, --min-sites 1000", m5000, ["--min-sites", "1000"]),
            ("macs-m5000 VCF.gz, --min-sites 300 (~25M segments)", m5000, ["--min-sites", "300"]),
        ]
        for records in [int(n) for n in args.wide_records.split(",") if n]:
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
        print("| case | build | threads | best wall / 1 thread | least CPU / 1 thread | median CPU / 1 thread "
              "| paired CPU / 1 thread | peak RSS MB | best wall / first build's 1 thread |")
        print("|---|---|---|---|---|---|---|---|---|")
        for name, panel, options in cases:
            runs = {}
            reference = None
            for r in range(args.rounds):
                for t in counts:
                    # The builds in turn, first one first, then the other:
                    # a run's time can depend on the run before it.
                    order = list(enumerate(builds))
                    if r % 2:
                        order.reverse()
                    for b, (label, program) in order:
                        out = tmp / f"out{t}-{b}.ibd.gz"
                        wall, cpu, peak = run([program, "-i", str(panel), "-o", str(out), "--threads", str(t)] + options)
                        # Every run's output must be the first run's.
                        if reference is None:
                            reference = digest(out)
                        elif digest(out) != reference:
                            raise SystemExit(f"{name}: {label} on {t} threads differs from {builds[0][0]} on {counts[0]}")
                        runs.setdefault((label, t), []).append((wall, cpu, peak))
            best = {key: (min(r[0] for r in rs), min(r[1] for r in rs), statistics.median(r[1] for r in rs),
                          max(r[2] for r in rs))
                    for key, rs in runs.items()}
            first = best[(builds[0][0], counts[0])]
            for label, _ in builds:
                base = best[(label, counts[0])]
                for t in counts:
                    wall, least, median, peak = best[(label, t)]
                    paired = statistics.median(
                        run[1] / one[1] for run, one in zip(runs[(label, t)], runs[(label, counts[0])]))
                    print(f"| {name} | {label} | {t} | {wall / base[0]:.3f} | {least / base[1]:.2f} | "
                          f"{median / base[2]:.2f} | {paired:.2f} | {peak / 1024:.0f} | {wall / first[0]:.3f} |",
                          flush=True)
                    print(f"{name} {label} t={t}: {wall:.2f} s best wall, {least:.2f} s least and "
                          f"{median:.2f} s median CPU", file=sys.stderr)

if __name__ == "__main__":
    main()

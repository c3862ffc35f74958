#!/usr/bin/env python3
"""corvan-ibd's tolerant and robust modes' time against the exact mode's,
side by side, on one thread and on more.

    python3 bench/robust_bench.py [WORK] --build build [--rounds 9]
        [--threads 1,4] [--modes all|steps|tolerant]
        [--panels array-flip1e-3,array-switch0.5,dense-flip2e-4]

WORK is bench/accuracy.py's work folder (default /tmp/corvan-accuracy),
whose panels and map are timed: each panel's modes (the exact mode, the
tolerant settings, --robust and --robust with each of its steps alone; or
the group that --modes names) run at each thread count in turn, --rounds
rounds, the order reversed every other round. Prints a Markdown table: per
mode and thread count the median wall and CPU time, the median of each
round's wall-time ratio to the exact mode's run on one thread, and to the
exact mode's run on as many threads.
"""
import argparse
import os
from pathlib import Path

import timing

EXACT = {"exact --min-cm 2": ["--min-cm", "2"]}
TOLERANT = {
    "--tolerant (defaults)": ["--tolerant"],
    "--tolerant tuned": ["--tolerant", "--min-seed", "1", "--min-extend", "0.2", "--max-gap", "20000"],
    "--tolerant short extension": ["--tolerant", "--min-seed", "0.5", "--min-extend", "0.03", "--max-gap",
                                   "100000", "--min-markers", "20"],
}
ROBUST = {"--robust": ["--robust"]}
STEPS = {
    "--robust, smoothing alone": ["--robust", "--switch-support", "0", "--join-gap", "-1"],
    "--robust, phase repair alone": ["--robust", "--smooth-support", "0", "--join-gap", "-1"],
    "--robust, joins alone": ["--robust", "--smooth", "0"],
}
GROUPS = {
    "all": {**EXACT, **TOLERANT, **ROBUST},
    "steps": {**EXACT, **ROBUST, **STEPS},
    "tolerant": {**EXACT, **TOLERANT},
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("work", nargs="?", default="/tmp/corvan-accuracy")
    parser.add_argument("--build", default="build")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--threads", default="1,4")
    parser.add_argument("--modes", default="all", choices=sorted(GROUPS))
    parser.add_argument("--panels", default="array-flip1e-3,array-switch0.5,dense-flip2e-4")
    args = parser.parse_args()
    work = Path(args.work)
    ibd = str(Path(args.build) / "ibd" / "corvan-ibd")
    modes = GROUPS[args.modes]
    threads = [int(t) for t in args.threads.split(",")]
    print("| panel | mode | threads | wall (s) | CPU (s) | wall ÷ exact, 1 thread | wall ÷ exact, as many threads |")
    print("|---|---|---:|---:|---:|---:|---:|")
    with open(os.devnull, "w") as null:
        for panel in args.panels.split(","):
            runs = [(name, t) for name in modes for t in threads]
            commands = [[ibd, "-i", str(work / f"{panel}.macs.gz"), "--map", str(work / "uniform.map"),
                         *modes[name], "--threads", str(t), "-o", os.devnull] for name, t in runs]
            usages = timing.alternate([lambda argv=argv: timing.run(argv, stderr=null.fileno())
                                       for argv in commands], args.rounds)
            walls = {run: [u.wall for u in usage] for run, usage in zip(runs, usages)}
            cpus = {run: [u.cpu for u in usage] for run, usage in zip(runs, usages)}
            exact = next(iter(EXACT))
            for name, t in runs:
                wall = walls[(name, t)]
                print(f"| {panel} | {name} | {t} | {timing.median(wall):.3f} | "
                      f"{timing.median(cpus[(name, t)]):.3f} | "
                      f"{timing.paired_ratio(wall, walls[(exact, threads[0])]):.2f} | "
                      f"{timing.paired_ratio(wall, walls[(exact, t)]):.2f} |")


if __name__ == "__main__":
    main()

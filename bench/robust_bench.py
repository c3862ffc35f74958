#!/usr/bin/env python3
"""corvan-ibd --robust's time against the exact mode's, side by side.

    python3 bench/robust_bench.py [WORK] --build build [--rounds 9]
        [--panels array-flip1e-3,array-switch0.5,dense-flip2e-4]

WORK is bench/accuracy.py's work folder (default /tmp/corvan-accuracy),
whose panels and map are timed: each panel's modes (the exact mode,
--robust, and --robust with each of its steps alone) run on one thread in
turn, --rounds rounds, the order reversed every other round. Prints a
Markdown table: per mode the median wall and CPU time and the median of
each round's ratio to the exact mode's run of the same round.
"""
import argparse
import os
from pathlib import Path

import timing

MODES = {
    "exact --min-cm 2": ["--min-cm", "2"],
    "--robust": ["--robust"],
    "--robust, smoothing alone": ["--robust", "--switch-support", "0", "--join-gap", "-1"],
    "--robust, phase repair alone": ["--robust", "--smooth-support", "0", "--join-gap", "-1"],
    "--robust, joins alone": ["--robust", "--smooth", "0"],
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("work", nargs="?", default="/tmp/corvan-accuracy")
    parser.add_argument("--build", default="build")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--panels", default="array-flip1e-3,array-switch0.5,dense-flip2e-4")
    args = parser.parse_args()
    work = Path(args.work)
    ibd = str(Path(args.build) / "ibd" / "corvan-ibd")
    print("| panel | mode | wall (s) | CPU (s) | wall ÷ exact | CPU ÷ exact |")
    print("|---|---|---:|---:|---:|---:|")
    with open(os.devnull, "w") as null:
        for panel in args.panels.split(","):
            commands = [[ibd, "-i", str(work / f"{panel}.macs.gz"), "--map", str(work / "uniform.map"),
                         *options, "-o", os.devnull] for options in MODES.values()]
            runs = [lambda argv=argv: timing.run(argv, stderr=null.fileno()) for argv in commands]
            usages = timing.alternate(runs, args.rounds)
            walls = [[u.wall for u in mode] for mode in usages]
            cpus = [[u.cpu for u in mode] for mode in usages]
            for name, wall, cpu in zip(MODES, walls, cpus):
                print(f"| {panel} | {name} | {timing.median(wall):.3f} | {timing.median(cpu):.3f} "
                      f"| {timing.paired_ratio(wall, walls[0]):.2f} | {timing.paired_ratio(cpu, cpus[0]):.2f} |")


if __name__ == "__main__":
    main()

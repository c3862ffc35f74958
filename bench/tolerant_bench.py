#!/usr/bin/env python3
"""corvan-ibd --tolerant against the exact mode on a panel with errors.

A two-allele MaCS panel is written as bgzipped VCF with a uniform map
(corvan-ibd --to-vcf --write-map); a copy has every allele flipped
independently with the given probability (seeded). The truth is the exact
segments of at least 2 cM of the clean panel. On the corrupted panel, the
exact mode (--min-cm 2) and the tolerant mode run side by side, in turn,
the best of several runs counting, and are scored:

  recall:    of the true segments of at least 4 cM, the share whose length
             is at least 90% covered by one reported segment of the pair;
  precision: of the reported segment length, the share inside true
             segments of the pair.

    python3 bench/tolerant_bench.py --build build [--panel FILE] [--work DIR]
        [--error 0.0025] [--seed 7] [--repeats 3] [-- tolerant options...]
"""
import argparse
import collections
import gzip
import math
import os
import random
import subprocess
import sys
from pathlib import Path

import timing


def flip_alleles(source, target, probability, seed):
    """Copies a MaCS panel, flipping each 0/1 allele with the probability:
    the gaps between flips are geometric, so the cost is per flip."""
    rng = random.Random(seed)
    log_keep = math.log1p(-probability)

    def gap():
        return int(math.log(1.0 - rng.random()) / log_keep)

    flips = 0
    next_flip = gap()
    with gzip.open(source, "rt") as src, gzip.open(target, "wt", compresslevel=1) as out:
        for line in src:
            if not line.startswith("SITE:"):
                out.write(line)
                continue
            fields = line.rstrip("\n").split("\t")
            haplotypes = fields[4]
            if next_flip >= len(haplotypes):
                next_flip -= len(haplotypes)
                out.write(line)
                continue
            alleles = list(haplotypes)
            while next_flip < len(alleles):
                if alleles[next_flip] not in "01":
                    sys.exit(f"{source}: allele {alleles[next_flip]!r}: only two-allele panels")
                alleles[next_flip] = "1" if alleles[next_flip] == "0" else "0"
                flips += 1
                next_flip += 1 + gap()
            next_flip -= len(alleles)
            fields[4] = "".join(alleles)
            out.write("\t".join(fields) + "\n")
    return flips


def run(command):
    subprocess.run(command, check=True, stderr=subprocess.DEVNULL)


def read_segments(path):
    """The .ibd lines by haplotype pair: (start, end, cM) in file order."""
    pairs = collections.defaultdict(list)
    with open(path) as f:
        for line in f:
            s1, h1, s2, h2, _, start, end, cm = line.split("\t")
            pairs[(s1, h1, s2, h2)].append((int(start), int(end), float(cm)))
    return pairs


def overlap(x, y):
    return max(0, min(x[1], y[1]) - max(x[0], y[0]))


def score(truth, reported):
    long_true = [(pair, t) for pair, segs in truth.items() for t in segs if t[2] >= 4]
    found = 0
    for pair, t in long_true:
        need = 0.9 * (t[1] - t[0])
        if any(overlap(r, t) >= need for r in reported.get(pair, [])):
            found += 1
    inside = total = 0
    for pair, segs in reported.items():
        for r in segs:
            total += r[1] - r[0]
            inside += sum(overlap(r, t) for t in truth.get(pair, []))
    recall = found / len(long_true) if long_true else float("nan")
    precision = inside / total if total else float("nan")
    return len(long_true), recall, precision, sum(len(s) for s in reported.values())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--panel", default=str(Path(__file__).resolve().parents[2] / "shared" / "data" / "macs-m1000.macs.gz"))
    parser.add_argument("--work", default="/tmp/corvan-tolerant-bench")
    parser.add_argument("--error", type=float, default=0.0025)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("tolerant", nargs="*", help="options for the tolerant run")
    args = parser.parse_args()
    ibd = os.path.join(args.build, "ibd", "corvan-ibd")
    os.makedirs(args.work, exist_ok=True)
    at = lambda name: os.path.join(args.work, name)

    run([ibd, "-i", args.panel, "--to-vcf", at("clean.vcf.gz"), "--write-map", at("uniform.map")])
    flips = flip_alleles(args.panel, at("corrupt.macs.gz"), args.error, args.seed)
    run([ibd, "-i", at("corrupt.macs.gz"), "--to-vcf", at("corrupt.vcf.gz")])
    os.remove(at("corrupt.macs.gz"))
    mapped = ["--map", at("uniform.map")]
    run([ibd, "-i", at("clean.vcf.gz"), *mapped, "--min-cm", "2", "-o", at("truth.ibd")])
    truth = read_segments(at("truth.ibd"))

    modes = {
        "exact": [ibd, "-i", at("corrupt.vcf.gz"), *mapped, "--min-cm", "2", "-o", at("exact.ibd")],
        "tolerant": [ibd, "-i", at("corrupt.vcf.gz"), *mapped, "--tolerant", *args.tolerant,
                     "-o", at("tolerant.ibd")],
    }
    devnull = os.open(os.devnull, os.O_WRONLY)
    rounds = timing.alternate([lambda command=command: timing.run(command, stderr=devnull)
                               for command in modes.values()], args.repeats)
    best = {mode: min(u.wall for u in usages) for mode, usages in zip(modes, rounds)}

    print(f"panel {args.panel}, {flips} alleles flipped (p = {args.error}, seed {args.seed}); "
          f"tolerant options: {' '.join(args.tolerant) or '(defaults)'}")
    print("| mode on the corrupted panel | segments | recall (true >= 4 cM) | precision "
          "| best wall time (s) | time / exact |")
    print("|---|---:|---:|---:|---:|---:|")
    for mode in modes:
        n_true, recall, precision, n = score(truth, read_segments(at(f"{mode}.ibd")))
        print(f"| {mode} | {n} | {recall:.1%} of {n_true} | {precision:.1%} | {best[mode]:.2f} "
              f"| {best[mode] / best['exact']:.2f} |")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""How fast corvan-relate reads a large .ibd.gz on one thread, and its
peak memory per pair written, beside another build of it.

The input is made from the exact segments of a bench/relate_bench.py run
(its --work directory): every line of each chromosome's file, in the order
corvan-ibd wrote it, comes --copies times, the copies' sample names
suffixed -c0, -c1, ..., so that the cohort is --copies cohorts of the same
families and background sharing side by side, each chromosome's lines
together, BGZF-compressed as corvan-ibd writes them. The programs run in
turn, round after round (timing.alternate), each writing its table to a
pipe that is read back here (its CRC-32 and lines, so that no table of
millions of rows lands on the disk); both tables must be the same byte for
byte.

  python3 bench/relate_bench.py --build build --families 100 --unrelated 2000 \\
      --work /tmp/relate-full
  python3 bench/relate_speed.py --work /tmp/relate-full --copies 8 \\
      --program build/ibd/corvan-relate --baseline /tmp/corvan-relate.before
"""
import argparse
import glob
import gzip
import os
import re
import subprocess
import sys
import threading
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import timing  # noqa: E402


def chromosome_files(work):
    """The exact mode's segment files and the maps, in chromosome order."""
    def number(path):
        return int(re.search(r"chr(\d+)", os.path.basename(path)).group(1))
    files = sorted(glob.glob(os.path.join(work, "exact", "chr*.ibd.gz")), key=number)
    if not files:
        raise SystemExit(f"no exact/chr*.ibd.gz in {work}: run bench/relate_bench.py --work {work}")
    maps = [os.path.join(work, f"chr{number(f)}.map") for f in files]
    return files, maps


def make_input(files, copies, path, threads):
    """Writes the copies of every chromosome's lines to path through bgzip,
    one copy after the other (each far beyond deflate's window from the
    last, so that it compresses as a cohort of its own would); the lines
    written."""
    suffixes = [f"-c{c}" for c in range(copies)]
    lines = 0
    with open(path + ".part", "wb") as out:
        bgzip = subprocess.Popen(["bgzip", "-@", str(threads), "-c"], stdin=subprocess.PIPE,
                                 stdout=out)
        for name in files:
            with gzip.open(name, "rt") as segments:
                fields = [line.split("\t", 3) for line in segments]
            for s in suffixes:
                text = "".join(f"{a}{s}\t{h1}\t{b}{s}\t{rest}" for a, h1, b, rest in fields)
                bgzip.stdin.write(text.encode())
                lines += len(fields)
        bgzip.stdin.close()
        if bgzip.wait() != 0:
            raise SystemExit("bgzip failed")
    os.replace(path + ".part", path)
    return lines


def count_lines(path):
    out = subprocess.run(["bash", "-o", "pipefail", "-c", f"bgzip -dc '{path}' | wc -l"],
                         check=True, capture_output=True, text=True).stdout
    return int(out)


def run_to_pipe(command):
    """command's usage, and the CRC-32 and line count of its standard
    output, read on a thread of this process as it comes."""
    read_fd, write_fd = os.pipe()
    table = {"crc": 0, "lines": 0}

    def drain():
        with os.fdopen(read_fd, "rb", buffering=0) as pipe:
            while True:
                chunk = pipe.read(1 << 20)
                if not chunk:
                    break
                table["crc"] = zlib.crc32(chunk, table["crc"])
                table["lines"] += chunk.count(b"\n")

    reader = threading.Thread(target=drain)
    reader.start()
    try:
        usage = timing.run(command, stdout=write_fd)
    finally:
        os.close(write_fd)
        reader.join()
    return usage, table


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--work", required=True, help="a bench/relate_bench.py --work directory")
    parser.add_argument("--copies", type=int, default=8)
    parser.add_argument("--input", help="time this segment file instead of the copies (the maps "
                        "are still --work's)")
    parser.add_argument("--program", required=True, help="the corvan-relate measured")
    parser.add_argument("--baseline", help="another corvan-relate, run in turn with it")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--option", action="append", default=[],
                        help="an argument given to both programs (e.g. --option=--min-total-cm=1e9)")
    parser.add_argument("--threads", type=int, default=4, help="of bgzip, making the input")
    args = parser.parse_args()

    files, maps = chromosome_files(args.work)
    # Kept in --work for the next run.
    path = args.input or os.path.join(args.work, f"copies{args.copies}.ibd.gz")
    segments = count_lines(path) if os.path.exists(path) else \
        make_input(files, args.copies, path, args.threads)
    programs = {"program": args.program}
    if args.baseline:
        programs = {"baseline": args.baseline, **programs}
    commands = {}
    for name, program in programs.items():
        command = [program]
        for m in maps:
            command += ["--map", m]
        commands[name] = command + args.option + [path]

    names = list(programs)
    runs = timing.alternate([lambda n=n: run_to_pipe(commands[n]) for n in names], args.rounds)
    usage = {n: [u for u, _ in r] for n, r in zip(names, runs)}
    tables = {(t["crc"], t["lines"]) for r in runs for _, t in r}
    same = len(tables) == 1
    pairs = max(lines for _, lines in tables) - 1  # less the header

    size_mb = os.path.getsize(path) / 1e6
    print(f"{segments:,} segments ({size_mb:.0f} MB compressed), {pairs:,} pairs written, "
          f"{args.rounds} rounds")
    print("| program | median wall | median CPU | segments / s | peak RSS | per pair written |")
    print("|---|---|---|---|---|---|")
    for name in names:
        wall = timing.median([u.wall for u in usage[name]])
        cpu = timing.median([u.cpu for u in usage[name]])
        peak = max(u.peak_kb for u in usage[name])
        per_pair = f"{peak * 1024 / pairs:.0f} bytes" if pairs else "-"
        print(f"| {name} | {wall:.2f} s | {cpu:.2f} s | {segments / wall / 1e6:.2f} million | "
              f"{peak / 1024:.0f} MB | {per_pair} |")
    if len(names) == 2:
        ratio = timing.paired_ratio([u.wall for u in usage[names[0]]],
                                    [u.wall for u in usage[names[1]]])
        print(f"baseline / program, median of the rounds' ratios: {ratio:.2f}")
    print("tables " + ("the same byte for byte" if same else "DIFFER") + " in every run")
    if not same:
        sys.exit(1)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Plot corvan-relate's table of pairs as one PNG file of two panels:

left   each pair's IBD1 fraction against its IBD2 fraction, coloured by the
       degree called; the crosses mark where each kind of relative lies on
       average (parent-offspring at 1, 0; full siblings at 1/2, 1/4; second
       degree at 1/2, 0; third at 1/4, 0; duplicates at 0, 1)
right  each pair's kinship against its number of segments, with the cuts
       between the degrees as dashed lines

  plot_relatives.py relatives.tsv -o relatives.png [--genome genome.tsv]

--genome takes the genome length that corvan-relate --genome-out wrote, for
the title. A degree with more pairs than --max-points is drawn as every
k-th of its pairs (the legend says so), so that a cohort's millions of
distant pairs do not bury the relatives or take minutes to draw.
"""

import argparse
import csv
import sys

try:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError as missing:
    sys.exit(f"plot_relatives.py: needs matplotlib (Debian: python3-matplotlib): {missing}")

DPI = 100
COLUMNS = ("sample1", "sample2", "segments", "ibd1_cM", "ibd2_cM", "total_cM", "ibd1_fraction",
           "ibd2_fraction", "kinship", "degree")
# The degrees in corvan-relate's order, closest first, each with its colour
# (distinct for the relatives, grey for the distant and unrelated pairs).
DEGREES = (("duplicate", "black"), ("1st-PO", "tab:red"), ("1st-FS", "tab:orange"),
           ("2nd", "tab:green"), ("3rd", "tab:blue"), ("4th+", "tab:purple"),
           ("unrelated", "#bbbbbb"))
# Where each kind of relative lies on average: (IBD1 fraction, IBD2 fraction).
EXPECTED = (("PO", 1, 0), ("FS", 0.5, 0.25), ("2nd", 0.5, 0), ("3rd", 0.25, 0),
            ("duplicate", 0, 1))
# corvan-relate's cuts between the degrees (2^-1.5, 2^-2.5, 2^-3.5, 2^-4.5, 2^-6.5).
CUTS = ((0.35355, "duplicate"), (0.17678, "1st"), (0.08839, "2nd"), (0.04419, "3rd"),
        (0.01105, "4th+"))


class FormatError(Exception):
    pass


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("table", help="corvan-relate's table of pairs")
    parser.add_argument("-o", "--output", required=True, help="the PNG file")
    parser.add_argument("--genome", help="corvan-relate --genome-out's file, for the title")
    parser.add_argument("--max-points", type=int, default=100000,
                        help="most pairs drawn of one degree (default: 100000)")
    parser.add_argument("--width", type=int, default=1200, help="image width in pixels (default: 1200)")
    parser.add_argument("--height", type=int, default=600, help="image height in pixels (default: 600)")
    return parser.parse_args(argv)


def read_pairs(path):
    """degree -> list of (ibd1 fraction, ibd2 fraction, segments, kinship)."""
    pairs = {name: [] for name, _ in DEGREES}
    with open(path, newline="", encoding="utf-8") as text:
        rows = csv.reader(text, delimiter="\t")
        header = next(rows, None)
        if header is None or tuple(header) != COLUMNS:
            raise FormatError(f"{path}: not a table of corvan-relate: the header is {header}")
        for number, row in enumerate(rows, start=2):
            try:
                record = dict(zip(COLUMNS, row))
                values = (float(record["ibd1_fraction"]), float(record["ibd2_fraction"]),
                          int(record["segments"]), float(record["kinship"]))
                pairs[record["degree"]].append(values)
            except (KeyError, ValueError):
                raise FormatError(f"{path}:{number}: not a row of corvan-relate's table") from None
    return pairs


def genome_length(path):
    with open(path, newline="", encoding="utf-8") as text:
        rows = list(csv.DictReader(text, delimiter="\t"))
    return rows[0]["genome_cM"], rows[0]["chromosomes"].count(",") + 1


def drawn(points, most):
    """Every k-th point when there are more than most."""
    step = -(-len(points) // most) if len(points) > most else 1
    return points[::step], step


def plot(pairs, output, title, most, width, height):
    figure, (left, right) = plt.subplots(1, 2, figsize=(width / DPI, height / DPI), dpi=DPI)
    # The distant pairs first, so that the relatives are drawn over them.
    for name, colour in reversed(DEGREES):
        points, step = drawn(pairs[name], most)
        if not points:
            continue
        label = f"{name}: {len(pairs[name]):,}" + (f" (1 in {step} drawn)" if step > 1 else "")
        size = 6 if name == "unrelated" else 14
        left.scatter([p[0] for p in points], [p[1] for p in points], s=size, color=colour,
                     label=label, linewidths=0)
        right.scatter([p[2] for p in points], [p[3] for p in points], s=size, color=colour,
                      linewidths=0)
    for name, x, y in EXPECTED:
        left.scatter([x], [y], marker="x", s=60, color="black", linewidths=1)
        left.annotate(name, (x, y), textcoords="offset points", xytext=(5, 5), fontsize=9)
    left.set_xlim(-0.03, 1.08)
    left.set_ylim(-0.03, 1.05)
    left.set_xlabel("IBD1 fraction (one haplotype shared)")
    left.set_ylabel("IBD2 fraction (both haplotypes shared)")
    left.set_title("Sharing per pair, by degree called")
    handles, labels = left.get_legend_handles_labels()
    left.legend(handles[::-1], labels[::-1], fontsize=8, loc="upper right", markerscale=1.5)

    right.set_xscale("log")
    for cut, name in CUTS:
        right.axhline(cut, color="grey", linestyle="--", linewidth=0.8)
        right.annotate(f"{name} above {cut:.3f}", (0, cut), xycoords=("axes fraction", "data"),
                       xytext=(4, 2), textcoords="offset points", ha="left", fontsize=8,
                       color="dimgrey", bbox={"facecolor": "white", "edgecolor": "none",
                                              "alpha": 0.8, "pad": 1})
    right.set_ylim(0, max(0.55, max((p[3] for ps in pairs.values() for p in ps), default=0) * 1.05))
    right.set_xlabel("segments shared (log scale)")
    right.set_ylabel("kinship")
    right.set_title("Kinship against segments")
    figure.suptitle(title)
    figure.tight_layout()
    figure.savefig(output, dpi=DPI)
    plt.close(figure)


def main(argv):
    args = parse_arguments(argv)
    try:
        pairs = read_pairs(args.table)
        total = sum(len(points) for points in pairs.values())
        title = f"{total:,} pairs sharing segments"
        if args.genome:
            length, chromosomes = genome_length(args.genome)
            title += f"; genome {length} cM over {chromosomes} chromosomes"
    except (FormatError, OSError, KeyError, IndexError, UnicodeDecodeError) as error:
        sys.exit(f"plot_relatives.py: {error}")
    plot(pairs, args.output, title, args.max_points, args.width, args.height)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

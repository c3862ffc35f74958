#!/usr/bin/env python3
"""Plot shared segments in the .ibd layout as three PNG files.

lengths.png      histogram of segment lengths in cM (the count axis is
                 logarithmic when the bins' counts span a wide range)
pairs.png        total shared cM per pair of samples: a sample-by-sample heat
                 map when few samples share segments, else the pairs ranked
                 from most to least shared
chromosomes.png  number of segments per chromosome

Every image has the same size in pixels (--width, --height).
"""

import argparse
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (the backend is chosen first)
from matplotlib.ticker import MaxNLocator  # noqa: E402

from ibd_table import PLOT_FILES, READ_ERRORS, argument_parser, tally  # noqa: E402

DPI = 100
# Above this ratio of the fullest to the emptiest non-empty bin, a linear
# axis flattens the long tail of rare long segments into the baseline.
LOG_SCALE_SPAN = 30
# Beyond this many samples the heat map's cells and labels are too small to read.
HEATMAP_MAX_SAMPLES = 40


def parse_arguments(argv):
    parser = argument_parser(__doc__, "PNG files", "histogram's bins")
    parser.add_argument("--pair-plot", choices=("auto", "heatmap", "ranked"), default="auto",
                        help="heat map or ranked plot of the pairs; auto draws the heat map "
                             f"for at most {HEATMAP_MAX_SAMPLES} samples (default: auto)")
    parser.add_argument("--width", type=pixels, default=900, help="image width in pixels (default: 900)")
    parser.add_argument("--height", type=pixels, default=600, help="image height in pixels (default: 600)")
    return parser.parse_args(argv)


def pixels(text):
    value = int(text)
    if value < 100:
        raise argparse.ArgumentTypeError(f"an image side needs at least 100 pixels, not {text}")
    return value


def new_figure(width, height):
    return plt.figure(figsize=(width / DPI, height / DPI), dpi=DPI)


def note_no_segments(axes):
    axes.text(0.5, 0.5, "no segments", transform=axes.transAxes,
              ha="center", va="center", fontsize=14, color="grey")


def plot_lengths(axes, totals):
    rows = totals.bin_rows()
    axes.set_title(f"Segment lengths ({totals.segment_count()} segments, "
                   f"bins of {totals.bin_width} cM)")
    axes.set_xlabel("segment length (cM)")
    axes.set_ylabel("segments")
    if not rows:
        note_no_segments(axes)
        return
    starts = [float(start) for start, _, _ in rows]
    counts = [count for _, _, count in rows]
    axes.bar(starts, counts, width=float(totals.bin_width), align="edge",
             color="tab:blue", edgecolor="white", linewidth=0.5)
    filled = [count for count in counts if count > 0]
    if max(filled) > LOG_SCALE_SPAN * min(filled):
        axes.set_yscale("log")
        axes.set_ylabel("segments (log scale)")
    else:
        axes.yaxis.set_major_locator(MaxNLocator(integer=True))


def plot_pair_heatmap(figure, axes, totals):
    samples = list(totals.samples)  # in order of first appearance
    position = {sample: index for index, sample in enumerate(samples)}
    shared = [[float("nan")] * len(samples) for _ in samples]
    for a, b, _, total in totals.pair_rows():
        shared[position[a]][position[b]] = shared[position[b]][position[a]] = float(total)
    image = axes.imshow(shared, cmap="viridis", interpolation="nearest", aspect="auto")
    figure.colorbar(image, ax=axes, label="total shared cM")
    axes.set_xticks(range(len(samples)), samples, rotation=90, fontsize=7)
    axes.set_yticks(range(len(samples)), samples, fontsize=7)
    axes.set_title(f"Total shared cM per pair of samples ({len(totals.pairs)} pairs)")
    axes.set_xlabel("sample")
    axes.set_ylabel("sample")


def plot_pair_ranks(axes, totals):
    shared = [float(total) for _, _, _, total in totals.pair_rows()]
    axes.set_title(f"Total shared cM per pair of samples, ranked ({len(shared)} pairs)")
    axes.set_xlabel("pair rank (1 = most shared)")
    axes.set_ylabel("total shared cM")
    if not shared:
        note_no_segments(axes)
        return
    axes.plot(range(1, len(shared) + 1), shared, marker="." if len(shared) <= 200 else None,
              color="tab:blue")
    if len(shared) > 1000:
        axes.set_xscale("log")
        axes.set_xlabel("pair rank (1 = most shared, log scale)")


def plot_pairs(figure, axes, totals, style):
    if style == "auto":
        style = "heatmap" if len(totals.samples) <= HEATMAP_MAX_SAMPLES else "ranked"
    if style == "heatmap" and totals.pairs:
        plot_pair_heatmap(figure, axes, totals)
    else:
        plot_pair_ranks(axes, totals)


def plot_chromosomes(axes, totals):
    rows = totals.chromosome_rows()
    axes.set_title("Segments per chromosome")
    axes.set_xlabel("chromosome")
    axes.set_ylabel("segments")
    if not rows:
        note_no_segments(axes)
        return
    names = [chrom for chrom, _, _ in rows]
    axes.bar(range(len(names)), [count for _, count, _ in rows], color="tab:blue")
    axes.yaxis.set_major_locator(MaxNLocator(integer=True))
    axes.set_xticks(range(len(names)), names, rotation=90 if len(names) > 12 else 0)


def write_plots(totals, outdir, width, height, pair_style):
    os.makedirs(outdir, exist_ok=True)
    lengths, pairs, chromosomes = (os.path.join(outdir, name) for name in PLOT_FILES)
    drawings = ((lengths, lambda figure, axes: plot_lengths(axes, totals)),
                (pairs, lambda figure, axes: plot_pairs(figure, axes, totals, pair_style)),
                (chromosomes, lambda figure, axes: plot_chromosomes(axes, totals)))
    for path, draw in drawings:
        figure = new_figure(width, height)
        axes = figure.add_subplot()
        draw(figure, axes)
        figure.tight_layout()
        # No bbox_inches="tight": it would trim the image away from the size asked for.
        figure.savefig(path, dpi=DPI, format="png")
        plt.close(figure)


def main(argv=None):
    arguments = parse_arguments(argv)
    try:
        totals = tally(arguments.ibd, arguments.bin_cm)
        write_plots(totals, arguments.outdir, arguments.width, arguments.height,
                    arguments.pair_plot)
    except READ_ERRORS as error:
        print(f"plot_ibd.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Plot shared segments in the .ibd layout as four PNG files.

lengths.png      histogram of segment lengths in cM (the count axis is
                 logarithmic when the bins' counts span a wide range)
pairs.png        total shared cM per pair of samples: a sample-by-sample heat
                 map when few samples share segments (white: the pair shares
                 no segment), else a histogram of the pairs' totals beside
                 the pairs ranked from most to least shared
chromosomes.png  segments per chromosome, and the cM shared on each cM of the
                 chromosome's map (its length from --genome); a chromosome
                 without segments has an empty bar marked 0, the sign of a
                 wrong map or threshold
genome.png       segment coverage along the genome: the mean number of
                 segments covering a base pair in windows along each
                 chromosome, the chromosomes end to end; gaps in the map,
                 inversions and selection stand out as dips and peaks

Every image has the same size in pixels (--width, --height).
"""

import argparse
import os
import re
import sys

try:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.patches import Patch, Rectangle
    from matplotlib.ticker import MaxNLocator
except ImportError as missing:
    sys.exit(f"plot_ibd.py: needs matplotlib (Debian: python3-matplotlib): {missing}")

from ibd_table import PLOT_FILES, READ_ERRORS, argument_parser, coverage_windows, read_inputs

DPI = 100
# Above this ratio of the fullest to the emptiest non-empty bin, a linear
# axis flattens the long tail of rare long segments into the baseline.
LOG_SCALE_SPAN = 30
# Beyond this many samples the heat map's cells and labels are too small to read.
HEATMAP_MAX_SAMPLES = 40
PAIR_TOTAL_BINS = 50
# Coverage windows along the genome per pixel of the image's width, and the
# fewest a chromosome gets, so that a short one still shows its shape.
WINDOWS_PER_PIXEL = 1
MIN_WINDOWS = 20
# The width given a chromosome of unknown extent, as a share of the known ones.
UNKNOWN_EXTENT_SHARE = 0.02
BAR_COLOR = "tab:blue"
CHROMOSOME_COLORS = ("tab:blue", "#8fb7dc")  # alternating, as in genome-wide plots
EMPTY_COLOR = "tab:red"  # the marks of chromosomes without segments
NO_SEGMENT_COLOR = "white"
SAME_SAMPLE_COLOR = "lightgrey"


def parse_arguments(argv):
    parser = argument_parser(__doc__, "PNG files", "histogram's bins")
    parser.add_argument("--pair-plot", choices=("auto", "heatmap", "ranked"), default="auto",
                        help="heat map, or histogram and ranked plot, of the pairs; auto draws "
                             f"the heat map for at most {HEATMAP_MAX_SAMPLES} samples "
                             "(default: auto)")
    parser.add_argument("--width", type=pixels, default=900, help="image width in pixels (default: 900)")
    parser.add_argument("--height", type=pixels, default=600, help="image height in pixels (default: 600)")
    return parser.parse_args(argv)


def pixels(text):
    value = int(text)
    if value < 100:
        raise argparse.ArgumentTypeError(f"an image side needs at least 100 pixels, not {text}")
    return value


def note_on(axes, text, fontsize=14):
    axes.text(0.5, 0.5, text, transform=axes.transAxes,
              ha="center", va="center", fontsize=fontsize, color="grey")


def count_axis(axes, counts, label):
    """A logarithmic count axis where the non-zero counts span a wide range,
    else a linear one of whole numbers."""
    filled = [count for count in counts if count > 0]
    if filled and max(filled) > LOG_SCALE_SPAN * min(filled):
        axes.set_yscale("log")
        axes.set_ylim(bottom=0.5)  # a bin of one stays in sight
        axes.set_ylabel(f"{label} (log scale)")
    else:
        axes.set_ylabel(label)
        axes.yaxis.set_major_locator(MaxNLocator(integer=True))


def plot_lengths(figure, totals):
    axes = figure.add_subplot()
    rows = totals.bin_rows()
    axes.set_title(f"Segment lengths ({totals.segment_count()} segments, "
                   f"bins of {totals.bin_width} cM)")
    axes.set_xlabel("segment length (cM)")
    axes.set_ylabel("segments")
    if not rows:
        note_on(axes, "no segments")
        return
    starts = [float(start) for start, _, _ in rows]
    counts = [count for _, _, count in rows]
    axes.bar(starts, counts, width=float(totals.bin_width), align="edge",
             color=BAR_COLOR, edgecolor="white", linewidth=0.5)
    count_axis(axes, counts, "segments")


def plot_pair_heatmap(figure, totals):
    axes = figure.add_subplot()
    samples = sorted(totals.samples, key=natural_order)
    position = {sample: index for index, sample in enumerate(samples)}
    shared = [[float("nan")] * len(samples) for _ in samples]
    for a, b, _, total in totals.pair_rows():
        shared[position[a]][position[b]] = shared[position[b]][position[a]] = float(total)
    # A pair without segments is not a number, which viridis leaves white.
    axes.set_facecolor(NO_SEGMENT_COLOR)
    image = axes.imshow(shared, cmap="viridis", interpolation="nearest", aspect="auto")
    for index in range(len(samples)):
        axes.add_patch(Rectangle((index - 0.5, index - 0.5), 1, 1, color=SAME_SAMPLE_COLOR))
    figure.colorbar(image, ax=axes, label="total shared cM")
    fontsize = 9 if len(samples) <= 20 else 7
    axes.set_xticks(range(len(samples)), samples, rotation=90, fontsize=fontsize)
    axes.set_yticks(range(len(samples)), samples, fontsize=fontsize)
    axes.set_title(f"Total shared cM per pair of samples ({len(totals.pairs)} pairs)", pad=28)
    axes.set_xlabel("sample")
    axes.set_ylabel("sample")
    axes.legend(handles=[Patch(facecolor=NO_SEGMENT_COLOR, edgecolor="black",
                               label="white: no shared segment"),
                         Patch(facecolor=SAME_SAMPLE_COLOR, edgecolor="black",
                               label="grey: a sample with itself")],
                loc="lower center", bbox_to_anchor=(0.5, 1.0), ncol=2, frameon=False,
                fontsize=9, borderaxespad=0.2)


def natural_order(name):
    """S2 before S10: the digits in a name compare as numbers."""
    return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", name)]


def spans_widely(values):
    positive = [value for value in values if value > 0]
    return bool(positive) and max(positive) > LOG_SCALE_SPAN * min(positive)


def pair_total_edges(shared):
    """The histogram's bin edges, and whether they are logarithmic: where
    the totals span a wide range, the bulk of distant pairs keeps its shape
    on a logarithmic axis beside the relatives."""
    high = max(shared)
    if spans_widely(shared):
        floor = min(value for value in shared if value > 0)
        return [floor * (high / floor) ** (step / PAIR_TOTAL_BINS)
                for step in range(PAIR_TOTAL_BINS + 1)], True
    top = high or 1
    return [top * step / PAIR_TOTAL_BINS for step in range(PAIR_TOTAL_BINS + 1)], False


def plot_pair_histogram(axes, shared):
    axes.set_title(f"Pairs by total shared cM ({len(shared)} pairs)")
    axes.set_xlabel("total shared cM of a pair")
    edges, logarithmic = pair_total_edges(shared)
    if logarithmic:
        shared = [max(value, edges[0]) for value in shared]  # 0 cM in the first bin
        axes.set_xscale("log")
        axes.set_xlabel("total shared cM of a pair (log scale)")
    counts, _, _ = axes.hist(shared, bins=edges, color=BAR_COLOR, edgecolor="white", linewidth=0.5)
    count_axis(axes, counts, "pairs")


def plot_pair_ranks(axes, shared):
    axes.set_title(f"Pairs ranked by total shared cM ({len(shared)} pairs)")
    axes.set_xlabel("pair rank (1 = most shared)")
    axes.set_ylabel("total shared cM")
    axes.plot(range(1, len(shared) + 1), shared, marker="." if len(shared) <= 200 else None,
              color=BAR_COLOR)
    if len(shared) > 1000:
        axes.set_xscale("log")
        axes.set_xlabel("pair rank (1 = most shared, log scale)")
    if spans_widely(shared):
        axes.set_yscale("log")
        axes.set_ylabel("total shared cM (log scale)")


def plot_pair_totals(figure, totals):
    """The pairs' totals as a histogram, where relatives stand out at the
    right, beside the pairs ranked."""
    shared = [float(total) for _, _, _, total in totals.pair_rows()]
    histogram, ranks = figure.subplots(1, 2)
    if not shared:
        for axes in (histogram, ranks):
            note_on(axes, "no segments")
        figure.suptitle("Total shared cM per pair of samples")
        return
    plot_pair_histogram(histogram, shared)
    plot_pair_ranks(ranks, shared)


def plot_pairs(figure, totals, style):
    if style == "auto":
        style = "heatmap" if len(totals.samples) <= HEATMAP_MAX_SAMPLES else "ranked"
    if style == "heatmap" and totals.pairs:
        plot_pair_heatmap(figure, totals)
    else:
        plot_pair_totals(figure, totals)


def chromosome_ticks(axes, names):
    axes.set_xticks(range(len(names)), names, rotation=90 if len(names) > 12 else 0)


def plot_chromosomes(figure, totals):
    rows = totals.chromosome_rows()
    counts_axes, ratio_axes = figure.subplots(2, 1, sharex=True)
    counts_axes.set_ylabel("segments")
    ratio_axes.set_ylabel("shared cM per cM")
    ratio_axes.set_xlabel("chromosome")
    if not rows:
        counts_axes.set_title("Segments per chromosome")
        note_on(counts_axes, "no segments")
        return
    names = [name for name, _, _, _ in rows]
    empty = [name for name, count, _, _ in rows if count == 0]
    counts_axes.set_title("Segments per chromosome" + (
        f"\nno segments on {', '.join(empty)}: check the map and the thresholds" if empty else ""),
        color=EMPTY_COLOR if empty else "black")
    counts_axes.bar(range(len(rows)), [count for _, count, _, _ in rows], color=BAR_COLOR)
    counts_axes.yaxis.set_major_locator(MaxNLocator(integer=True))
    mark_chromosomes(counts_axes, [index for index, row in enumerate(rows) if row[1] == 0], "0")
    plot_cm_per_cm(ratio_axes, rows)
    chromosome_ticks(ratio_axes, names)


def mark_chromosomes(axes, indices, text):
    for index in indices:
        axes.annotate(text, (index, 0), xytext=(0, 3), textcoords="offset points",
                      ha="center", va="bottom", color=EMPTY_COLOR, fontsize=9)


def plot_cm_per_cm(axes, rows):
    """Total shared cM over the chromosome's length on its map: chromosomes
    of any length compare on one scale."""
    axes.set_title("Shared cM per cM of chromosome (total cM / the chromosome's length on its map)",
                   fontsize=10)
    ratios = [float(total / length) if length else None for _, _, total, length in rows]
    if all(ratio is None for ratio in ratios):
        note_on(axes, "no chromosome lengths: give a genome table (--genome)", fontsize=11)
        return
    axes.bar([index for index, ratio in enumerate(ratios) if ratio is not None],
             [ratio for ratio in ratios if ratio is not None], color=BAR_COLOR)
    mark_chromosomes(axes, [index for index, ratio in enumerate(ratios) if ratio is None], "NA")
    mark_chromosomes(axes, [index for index, ratio in enumerate(ratios) if ratio == 0], "0")


def genome_layout(tracks):
    """(name, first bp, last bp, coverage changes, where it starts on the
    axis) per chromosome laid end to end, and where the axis ends; a
    chromosome of unknown extent gets a short stretch of its own. A single
    chromosome lies at its own positions."""
    known = sum(last - first + 1 for _, first, last, _ in tracks if first is not None)
    spare = max(1, round(UNKNOWN_EXTENT_SHARE * known))
    layout = []
    offset = (tracks[0][1] or 1) if len(tracks) == 1 else 0
    for name, first, last, changes in tracks:
        if first is None:
            first, last = 1, spare
        layout.append((name, first, last, changes, offset))
        offset += last - first + 1
    return layout, offset


def plot_genome(figure, totals, width):
    axes = figure.add_subplot()
    layout, end = genome_layout(totals.tracks())
    start = layout[0][4] if layout else 0
    window_bp = (end - start) / (WINDOWS_PER_PIXEL * width)
    axes.set_title(f"Segment coverage along the genome (windows of about {format_bp(window_bp)})")
    axes.set_ylabel("segments covering a base pair\n(mean over the window)")
    if not layout:
        note_on(axes, "no segments")
        return
    draw_coverage(axes, layout, window_bp)
    axes.set_xlim(start, end)
    axes.set_ylim(bottom=0)
    if totals.segment_count() == 0:
        note_on(axes, "no segments")
    if len(layout) == 1:
        axes.set_xlabel(f"position on chromosome {layout[0][0]} (Mb)")
        axes.xaxis.set_major_formatter(lambda x, _: f"{x / 1e6:g}")
    else:
        axes.set_xlabel("chromosome (laid end to end by base pairs)")
        axes.set_xticks([offset + (last - first + 1) / 2 for _, first, last, _, offset in layout],
                        [name for name, _, _, _, _ in layout], fontsize=8 if len(layout) > 12 else 10)


def draw_coverage(axes, layout, window_bp):
    for index, (_, first, last, changes, offset) in enumerate(layout):
        count = max(MIN_WINDOWS, round((last - first + 1) / window_bp))
        means = coverage_windows(changes, first, last, count)
        step = (last - first + 1) / count
        edges = [offset + step * window for window in range(count + 1)]
        axes.stairs(means, edges, fill=True, color=CHROMOSOME_COLORS[index % 2])
        if index:
            axes.axvline(offset, color="grey", linewidth=0.5)


def format_bp(bp):
    for unit, size in (("Mb", 1e6), ("kb", 1e3)):
        if bp >= size:
            return f"{bp / size:.3g} {unit}"
    return f"{bp:.3g} bp"


def draw_plots(totals, width, height, pair_style):
    """The figures by file name."""
    drawings = {
        "lengths.png": lambda figure: plot_lengths(figure, totals),
        "pairs.png": lambda figure: plot_pairs(figure, totals, pair_style),
        "chromosomes.png": lambda figure: plot_chromosomes(figure, totals),
        "genome.png": lambda figure: plot_genome(figure, totals, width),
    }
    figures = {}
    for name in PLOT_FILES:
        figure = plt.figure(figsize=(width / DPI, height / DPI), dpi=DPI)
        drawings[name](figure)
        figure.tight_layout()
        figures[name] = figure
    return figures


def write_plots(totals, outdir, width, height, pair_style):
    os.makedirs(outdir, exist_ok=True)
    for name, figure in draw_plots(totals, width, height, pair_style).items():
        # No bbox_inches="tight": it would trim the image away from the size asked for.
        figure.savefig(os.path.join(outdir, name), dpi=DPI, format="png")
        plt.close(figure)


def main(argv=None):
    arguments = parse_arguments(argv)
    try:
        totals = read_inputs(arguments, coverage=True)
        write_plots(totals, arguments.outdir, arguments.width, arguments.height,
                    arguments.pair_plot)
    except READ_ERRORS as error:
        print(f"plot_ibd.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

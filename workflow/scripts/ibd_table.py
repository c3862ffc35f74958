"""Reading segment files in the .ibd layout, and the totals that the summary
and the plots both report.

A line holds eight tab-separated columns and no header:
sample1 hap1 sample2 hap2 chrom start_bp end_bp cM.
Lengths are kept as Decimal so that totals of values written with three
decimals are exact, and a length on a bin edge falls in the bin it names.
"""

import argparse
import gzip
import io
import sys
from decimal import Decimal, InvalidOperation

GZIP_MAGIC = b"\x1f\x8b"
COLUMNS = ("sample1", "hap1", "sample2", "hap2", "chrom", "start_bp", "end_bp", "cM")
# What summarize_ibd.py and plot_ibd.py write into their directory; the
# workflow names the same files as its outputs.
SUMMARY_FILES = ("chromosomes.tsv", "pairs.tsv", "lengths.tsv")
PLOT_FILES = ("lengths.png", "pairs.png", "chromosomes.png")


class IbdFormatError(Exception):
    """A line that is not in the .ibd layout; the message names file and line."""


# What reading the .ibd files can fail with: each script reports it in one
# line and exits with 1.
READ_ERRORS = (IbdFormatError, OSError, EOFError, UnicodeDecodeError)


def open_text(path):
    """Open plain or gzip (BGZF included) text, told apart by the first bytes
    rather than by the name; "-" is standard input."""
    if path == "-":
        if sys.stdin.buffer.peek(2)[:2] == GZIP_MAGIC:
            return io.TextIOWrapper(gzip.GzipFile(fileobj=sys.stdin.buffer), encoding="utf-8")
        return sys.stdin
    with open(path, "rb") as probe:
        compressed = probe.read(2) == GZIP_MAGIC
    if compressed:
        return gzip.open(path, "rt", encoding="utf-8")
    return open(path, encoding="utf-8")


def parse_line(text, where):
    """The fields of one line as (sample1, sample2, chrom, cM)."""
    fields = text.rstrip("\r\n").split("\t")
    if len(fields) != len(COLUMNS):
        raise IbdFormatError(
            f"{where}: expected {len(COLUMNS)} tab-separated columns "
            f"({' '.join(COLUMNS)}), found {len(fields)}")
    try:
        length = Decimal(fields[7])
    except InvalidOperation:
        raise IbdFormatError(f"{where}: the cM column holds '{fields[7]}', not a number") from None
    if not length.is_finite() or length < 0:
        raise IbdFormatError(f"{where}: the cM column holds '{fields[7]}', not a length")
    return fields[0], fields[2], fields[4], length


class Totals:
    """Segment counts and summed cM per chromosome, per pair of samples and
    per length bin, gathered in one pass so that files of any size fit."""

    def __init__(self, bin_width):
        if bin_width <= 0:
            raise ValueError("the bin width must be positive")
        self.bin_width = bin_width
        self.chromosomes = {}   # chrom -> [segments, cM], in order of first appearance
        self.pairs = {}         # (sample1, sample2) -> [segments, cM]
        self.bins = {}          # bin index -> segments
        self.samples = {}       # sample -> first appearance, for the heat map's order

    def add(self, sample1, sample2, chrom, length):
        self._count(self.chromosomes, chrom, length)
        self._count(self.pairs, self._pair_key(sample1, sample2), length)
        index = int(length // self.bin_width)
        self.bins[index] = self.bins.get(index, 0) + 1
        for sample in (sample1, sample2):
            self.samples.setdefault(sample, len(self.samples))

    def add_file(self, path):
        with open_text(path) as lines:
            for number, text in enumerate(lines, start=1):
                self.add(*parse_line(text, f"{path}:{number}"))

    @staticmethod
    def _count(table, key, length):
        entry = table.setdefault(key, [0, Decimal(0)])
        entry[0] += 1
        entry[1] += length

    def _pair_key(self, sample1, sample2):
        # Files written with different sample orders name a pair both ways.
        if (sample2, sample1) in self.pairs:
            return sample2, sample1
        return sample1, sample2

    def segment_count(self):
        return sum(count for count, _ in self.chromosomes.values())

    def chromosome_rows(self):
        """(chrom, segments, total cM) in the order the chromosomes appear."""
        return [(chrom, count, total) for chrom, (count, total) in self.chromosomes.items()]

    def pair_rows(self):
        """(sample1, sample2, segments, total cM), most shared first; ties keep
        the order in which the pairs first appear."""
        rows = [(a, b, count, total) for (a, b), (count, total) in self.pairs.items()]
        return sorted(rows, key=lambda row: -row[3])

    def bin_rows(self):
        """(bin start, bin end, segments) for half-open bins [start, end) from
        the shortest segment's bin to the longest's, empty bins included."""
        if not self.bins:
            return []
        return [(index * self.bin_width, (index + 1) * self.bin_width, self.bins.get(index, 0))
                for index in range(min(self.bins), max(self.bins) + 1)]


def tally(paths, bin_width):
    totals = Totals(bin_width)
    for path in paths:
        totals.add_file(path)
    return totals


def argument_parser(description, writes, bin_meaning):
    """The arguments both scripts take: the .ibd files, where their output
    goes (writes names what is written there) and the width of the length
    bins (bin_meaning says what they are for)."""
    parser = argparse.ArgumentParser(
        description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("ibd", nargs="+",
                        help=".ibd or .ibd.gz file(s), plain or gzip/BGZF; - reads standard input")
    parser.add_argument("-o", "--outdir", default=".",
                        help=f"directory for the {writes} (made if missing; default: .)")
    parser.add_argument("--bin-cm", type=bin_width_argument, default="1",
                        help=f"width of the {bin_meaning} in cM (default: 1)")
    return parser


def bin_width_argument(text):
    """argparse type of --bin-cm: a positive number of cM."""
    try:
        value = Decimal(text)
    except InvalidOperation:
        value = None
    if value is None or not value.is_finite() or value <= 0:
        raise argparse.ArgumentTypeError(f"the bin width must be a positive number of cM, not '{text}'")
    return value


def format_cm(value):
    return f"{value:.3f}"


def format_edge(value):
    return format(value, "f")

"""Reading segment files in the .ibd layout and genome tables, and the
totals that the summary and the plots both report.

A segment line holds eight tab-separated columns and no header:
sample1 hap1 sample2 hap2 chrom start_bp end_bp cM.
Lengths are kept as Decimal so that totals of values written with three
decimals are exact, and a length on a bin edge falls in the bin it names.

A genome table (genome_table.py writes one from the genetic maps) lists the
chromosomes to report, in order, with a header line:
chrom start_bp end_bp length_cM, where NA stands for a value not known.
"""

import argparse
import gzip
import io
import sys
from decimal import Decimal, InvalidOperation

GZIP_MAGIC = b"\x1f\x8b"
COLUMNS = ("sample1", "hap1", "sample2", "hap2", "chrom", "start_bp", "end_bp", "cM")
GENOME_COLUMNS = ("chrom", "start_bp", "end_bp", "length_cM")
NOT_KNOWN = "NA"
# What summarize_ibd.py and plot_ibd.py write into their directory; the
# workflow names the same files as its outputs.
SUMMARY_FILES = ("chromosomes.tsv", "pairs.tsv", "lengths.tsv")
PLOT_FILES = ("lengths.png", "pairs.png", "chromosomes.png", "genome.png")


class FormatError(Exception):
    """A line that is not in its file's layout; the message names file and line."""


# What reading the input files can fail with: each script reports it in one
# line and exits with 1.
READ_ERRORS = (FormatError, OSError, EOFError, UnicodeDecodeError)


def chromosome_key(name):
    """Names with and without a chr prefix are one chromosome, as corvan-ibd
    matches them against the map."""
    return name[3:] if name.startswith("chr") else name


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


def parse_position(text, column, where):
    if not (text.isascii() and text.isdigit()):
        raise FormatError(f"{where}: the {column} column holds '{text}', not a base-pair position")
    return int(text)


def parse_line(text, where):
    """The fields of one segment line as (sample1, sample2, chrom, start, end, cM)."""
    fields = text.rstrip("\r\n").split("\t")
    if len(fields) != len(COLUMNS):
        raise FormatError(
            f"{where}: expected {len(COLUMNS)} tab-separated columns "
            f"({' '.join(COLUMNS)}), found {len(fields)}")
    start = parse_position(fields[5], "start_bp", where)
    end = parse_position(fields[6], "end_bp", where)
    if end < start:
        raise FormatError(f"{where}: the segment ends at {end}, before its start {start}")
    try:
        length = Decimal(fields[7])
    except InvalidOperation:
        raise FormatError(f"{where}: the cM column holds '{fields[7]}', not a number") from None
    if not length.is_finite() or length < 0:
        raise FormatError(f"{where}: the cM column holds '{fields[7]}', not a length")
    return fields[0], fields[2], fields[4], start, end, length


class Chromosome:
    """A row of a genome table: the name, the first and last base pair of its
    map and its length on the map in cM; None where not known."""

    def __init__(self, name, start_bp=None, end_bp=None, length_cm=None):
        self.name = name
        self.start_bp = start_bp
        self.end_bp = end_bp
        self.length_cm = length_cm

    def row(self):
        """The table's fields, lengths with three decimals."""
        length = None if self.length_cm is None else format_cm(self.length_cm)
        return (self.name, *(NOT_KNOWN if value is None else str(value)
                             for value in (self.start_bp, self.end_bp, length)))


def read_genome(path):
    """The chromosomes of a genome table, in its order."""
    chromosomes = []
    seen = {}
    with open_text(path) as lines:
        for number, text in enumerate(lines, start=1):
            fields = text.rstrip("\r\n").split("\t")
            where = f"{path}:{number}"
            if number == 1:
                if tuple(fields) != GENOME_COLUMNS:
                    raise FormatError(f"{where}: a genome table starts with the header "
                                      f"{' '.join(GENOME_COLUMNS)}")
                continue
            chromosome = parse_genome_row(fields, where)
            key = chromosome_key(chromosome.name)
            if key in seen:
                raise FormatError(f"{where}: chromosome {chromosome.name} is the "
                                  f"chromosome {seen[key]} of an earlier line")
            seen[key] = chromosome.name
            chromosomes.append(chromosome)
    return chromosomes


def parse_genome_row(fields, where):
    if len(fields) != len(GENOME_COLUMNS) or not fields[0]:
        raise FormatError(f"{where}: expected {len(GENOME_COLUMNS)} tab-separated columns "
                          f"({' '.join(GENOME_COLUMNS)}), the first not empty")
    start, end = (None if text == NOT_KNOWN else parse_position(text, column, where)
                  for text, column in zip(fields[1:3], GENOME_COLUMNS[1:3]))
    if (start is None) != (end is None) or (start is not None and end < start):
        raise FormatError(f"{where}: start_bp {fields[1]} and end_bp {fields[2]} are no extent")
    length = None
    if fields[3] != NOT_KNOWN:
        try:
            length = Decimal(fields[3])
        except InvalidOperation:
            length = Decimal("NaN")
        if not length.is_finite() or length < 0:
            raise FormatError(f"{where}: the length_cM column holds '{fields[3]}', not a length")
    return Chromosome(fields[0], start, end, length)


class Totals:
    """Segment counts and summed cM per chromosome, per pair of samples and
    per length bin, gathered in one pass so that files of any size fit; with
    coverage, also where along each chromosome segments start and end."""

    def __init__(self, bin_width, genome=(), coverage=False):
        if bin_width <= 0:
            raise ValueError("the bin width must be positive")
        self.bin_width = bin_width
        # chromosome key -> [name, segments, cM]: the genome's chromosomes
        # first, with nothing on them yet, then others as they appear.
        self.chromosomes = {chromosome_key(c.name): [c.name, 0, Decimal(0)] for c in genome}
        self.genome = {chromosome_key(c.name): c for c in genome}
        self.pairs = {}         # (sample1, sample2) -> [segments, cM]
        self.bins = {}          # bin index -> segments
        self.samples = set()    # for the heat map
        # chromosome key -> {position: change of coverage there}; each
        # segment covers start..end, so coverage rises at start, falls after end.
        self.changes = {} if coverage else None

    def add(self, sample1, sample2, chrom, start, end, length):
        key = chromosome_key(chrom)
        entry = self.chromosomes.setdefault(key, [chrom, 0, Decimal(0)])
        entry[1] += 1
        entry[2] += length
        pair = self.pairs.setdefault(self._pair_key(sample1, sample2), [0, Decimal(0)])
        pair[0] += 1
        pair[1] += length
        index = int(length // self.bin_width)
        self.bins[index] = self.bins.get(index, 0) + 1
        self.samples.update((sample1, sample2))
        if self.changes is not None:
            changes = self.changes.setdefault(key, {})
            changes[start] = changes.get(start, 0) + 1
            changes[end + 1] = changes.get(end + 1, 0) - 1

    def add_file(self, path):
        with open_text(path) as lines:
            for number, text in enumerate(lines, start=1):
                self.add(*parse_line(text, f"{path}:{number}"))

    def _pair_key(self, sample1, sample2):
        # Files written with different sample orders name a pair both ways.
        if (sample2, sample1) in self.pairs:
            return sample2, sample1
        return sample1, sample2

    def segment_count(self):
        return sum(count for _, count, _ in self.chromosomes.values())

    def chromosome_rows(self):
        """(chrom, segments, total cM, length cM or None): the genome's
        chromosomes in its order, then the others in the order they appear."""
        rows = []
        for key, (name, count, total) in self.chromosomes.items():
            known = self.genome.get(key)
            rows.append((name, count, total, known.length_cm if known else None))
        return rows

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

    def tracks(self):
        """(name, first bp, last bp, coverage changes) of each chromosome in
        chromosome_rows' order: the extent of its map widened to its
        segments, None for a chromosome known neither way; the changes map
        a position to the change of coverage there (empty without coverage)."""
        tracks = []
        for key, (name, _, _) in self.chromosomes.items():
            ends = []
            known = self.genome.get(key)
            if known is not None and known.start_bp is not None:
                ends += [known.start_bp, known.end_bp]
            changes = (self.changes or {}).get(key, {})
            if changes:
                ends += [min(changes), max(changes) - 1]
            first, last = (min(ends), max(ends)) if ends else (None, None)
            tracks.append((name, first, last, changes))
        return tracks


def coverage_windows(changes, first, last, count):
    """The mean number of segments covering a base pair in each of count
    windows of equal width over first..last; changes maps a position to the
    change of coverage there. Base pair p spans [p, p + 1) on the axis."""
    width = (last - first + 1) / count
    sums = [0.0] * count
    level = 0
    points = sorted(changes)
    for here, following in zip(points, points[1:] + [last + 1]):
        level += changes[here]
        # The stretch here..following - 1 at this level, clipped to the windows.
        low, high = max(here, first), min(following, last + 1)
        if level == 0 or low >= high:
            continue
        window = int((low - first) // width)
        while window < count and first + window * width < high:
            start = max(low, first + window * width)
            end = min(high, first + (window + 1) * width)
            sums[window] += level * max(0.0, end - start)
            window += 1
    return [total / width for total in sums]


def tally(paths, bin_width, genome=(), coverage=False):
    totals = Totals(bin_width, genome, coverage)
    for path in paths:
        totals.add_file(path)
    return totals


def argument_parser(description, writes, bin_meaning):
    """The arguments both scripts take: the .ibd files, the genome table,
    where their output goes (writes names what is written there) and the
    width of the length bins (bin_meaning says what they are for)."""
    parser = argparse.ArgumentParser(
        description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("ibd", nargs="+",
                        help=".ibd or .ibd.gz file(s), plain or gzip/BGZF; - reads standard input")
    parser.add_argument("-g", "--genome", metavar="FILE",
                        help="genome table (chrom start_bp end_bp length_cM, as genome_table.py "
                             "writes it): every chromosome it lists is reported, in its order, "
                             "with or without segments (default: the chromosomes of the segments)")
    parser.add_argument("-o", "--outdir", default=".",
                        help=f"directory for the {writes} (made if missing; default: .)")
    parser.add_argument("--bin-cm", type=bin_width_argument, default="1",
                        help=f"width of the {bin_meaning} in cM (default: 1)")
    return parser


def read_inputs(arguments, coverage=False):
    """The totals of the files the arguments name."""
    genome = read_genome(arguments.genome) if arguments.genome else ()
    return tally(arguments.ibd, arguments.bin_cm, genome, coverage)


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

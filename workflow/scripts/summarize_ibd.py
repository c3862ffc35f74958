#!/usr/bin/env python3
"""Summarise shared segments in the .ibd layout as three TSV files.

chromosomes.tsv  chrom, segments, total_cM, length_cM, cM_per_cM
                 one row per chromosome: those of --genome in its order, a
                 chromosome without segments included with 0, then any other
                 in the order it appears; length_cM is the chromosome's length
                 on its map and cM_per_cM is total_cM / length_cM (NA where
                 the genome table gives no length)
pairs.tsv        sample1, sample2, segments, total_cM
                 one row per pair of samples sharing a segment, most shared
                 first; the segments of all four haplotype pairings add up
lengths.tsv      bin_start_cM, bin_end_cM, segments
                 the segment lengths in half-open bins [start, end), from the
                 shortest segment's bin to the longest's, empty bins included

Each file has a header line; cM totals have three decimals.
"""

import os
import sys

from ibd_table import (NOT_KNOWN, READ_ERRORS, SUMMARY_FILES, argument_parser, format_cm,
                       format_edge, read_inputs)


def parse_arguments(argv):
    parser = argument_parser(__doc__, "TSV files", "length bins")
    return parser.parse_args(argv)


def write_tsv(path, header, rows):
    with open(path, "w", encoding="utf-8") as out:
        out.write("\t".join(header) + "\n")
        for row in rows:
            out.write("\t".join(row) + "\n")


def length_columns(total, length):
    """length_cM and cM_per_cM: the chromosome's length and the cM shared
    on each of its cM."""
    if length is None:
        return NOT_KNOWN, NOT_KNOWN
    return format_cm(length), format_ratio(total / length) if length > 0 else NOT_KNOWN


def format_ratio(value):
    return f"{value:.4f}"


def write_summary(totals, outdir):
    os.makedirs(outdir, exist_ok=True)
    chromosomes, pairs, lengths = (os.path.join(outdir, name) for name in SUMMARY_FILES)
    write_tsv(chromosomes, ("chrom", "segments", "total_cM", "length_cM", "cM_per_cM"),
              ((chrom, str(count), format_cm(total), *length_columns(total, length))
               for chrom, count, total, length in totals.chromosome_rows()))
    write_tsv(pairs, ("sample1", "sample2", "segments", "total_cM"),
              ((a, b, str(count), format_cm(total)) for a, b, count, total in totals.pair_rows()))
    write_tsv(lengths, ("bin_start_cM", "bin_end_cM", "segments"),
              ((format_edge(start), format_edge(end), str(count))
               for start, end, count in totals.bin_rows()))


def main(argv=None):
    arguments = parse_arguments(argv)
    try:
        totals = read_inputs(arguments)
        write_summary(totals, arguments.outdir)
    except READ_ERRORS as error:
        print(f"summarize_ibd.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

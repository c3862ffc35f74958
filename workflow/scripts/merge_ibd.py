#!/usr/bin/env python3
"""Join the segment files of single chromosomes, in the order given, onto
standard output:

  merge_ibd.py chromosomes/1.ibd.gz chromosomes/2.ibd.gz | bgzip -c > all.ibd.gz

Each file must hold one chromosome, and no chromosome may come in two files
(names with and without a chr prefix are one chromosome): otherwise its
segments would be counted twice, as when one input file holding several
chromosomes is read whole for each. With --header (corvan-ibd's table
layout) the first file's header line is kept and the others' are left out.
"""

import argparse
import sys

from ibd_table import READ_ERRORS, FormatError, chromosome_key, open_text

CHROM_COLUMN = 4


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("parts", nargs="+", help="segment files, plain or gzip/BGZF")
    parser.add_argument("--header", action="store_true",
                        help="each file starts with a header line (corvan-ibd --format table)")
    return parser.parse_args(argv)


def chromosome_of(line, where):
    fields = line.split("\t", CHROM_COLUMN + 1)
    if len(fields) <= CHROM_COLUMN:
        raise FormatError(f"{where}: no chromosome column (the fifth)")
    return fields[CHROM_COLUMN]


def copy_part(index, path, header, owners, out):
    """Copies the lines of the index-th file to out, its header line only
    when it is the first; owners maps each chromosome key seen so far to the
    (index, path) of the file that held it."""
    chrom = None
    with open_text(path) as lines:
        for number, line in enumerate(lines, start=1):
            if number == 1 and header:
                if index == 0:
                    out.write(line)
                continue
            here = chromosome_of(line, f"{path}:{number}")
            if here != chrom:
                check_chromosome(index, path, number, chrom, here, owners)
                chrom = here
            out.write(line)


def check_chromosome(index, path, number, previous, chrom, owners):
    if previous is not None:
        raise FormatError(f"{path}:{number}: chromosome {chrom} after {previous}: a file holds "
                          "the segments of one chromosome; read an input holding several "
                          "chromosomes for each of them (corvan-ibd --region) or split it")
    owner = owners.setdefault(chromosome_key(chrom), (index, path))
    if owner[0] != index:
        raise FormatError(f"{path}:{number}: chromosome {chrom} is also in {owner[1]}: each "
                          "chromosome's segments must come from one file, or they count twice")


def main(argv=None):
    arguments = parse_arguments(argv)
    owners = {}
    try:
        for index, path in enumerate(arguments.parts):
            copy_part(index, path, arguments.header, owners, sys.stdout)
    except READ_ERRORS as error:
        print(f"merge_ibd.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

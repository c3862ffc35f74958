#!/usr/bin/env python3
"""Write the genome table that summarize_ibd.py and plot_ibd.py take with
--genome: one row per chromosome named, in the order named, with the first
and last base pair of its genetic map and its length there in cM (last cM
minus first cM):

  genome_table.py 1=maps/chr1.map 2=maps/chr2.map X -o genome.tsv

A chromosome given without a map, or one its map lacks, gets NA. A map is
read as corvan-ibd reads it: the PLINK layout (chrom id cM bp), HapMap's
(a header, then chrom bp rate cM) or position rate cM with a header, plain
or gzip; a map without a chromosome column serves the one chromosome it is
given for, and names match with or without a chr prefix.
"""

import argparse
import sys
from decimal import Decimal, InvalidOperation

from ibd_table import GENOME_COLUMNS, READ_ERRORS, Chromosome, FormatError, chromosome_key, open_text

# (fields of a line, chromosome column or None, bp column, cM column)
PLINK = (4, 0, 3, 2)
HAPMAP = (4, 0, 1, 3)
UNNAMED = (3, None, 0, 2)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("chromosomes", nargs="+", metavar="CHROM[=MAP]",
                        help="a chromosome, with its genetic map where it has one")
    parser.add_argument("-o", "--output", default="-",
                        help="the genome table (default: standard output)")
    return parser.parse_args(argv)


def is_number(text):
    try:
        return Decimal(text).is_finite()
    except InvalidOperation:
        return False


def layout_of(fields, where):
    """The columns of a map from its first line, and whether that line is a header."""
    if len(fields) == 4 and is_number(fields[2]) and is_number(fields[3]):
        return PLINK, False
    if len(fields) in (3, 4) and not is_number(fields[-1]):
        return (HAPMAP if len(fields) == 4 else UNNAMED), True
    raise FormatError(f"{where}: not a genetic map: expected the PLINK layout "
                      "(chromosome id cM bp) or a header line")


def map_extents(path):
    """chromosome key -> [first bp, last bp, first cM, last cM] of a map;
    the key None for a map without a chromosome column."""
    extents = {}
    layout = None
    with open_text(path) as lines:
        for number, text in enumerate(lines, start=1):
            fields = text.split()
            where = f"{path}:{number}"
            if not fields:
                continue
            if layout is None:
                layout, header = layout_of(fields, where)
                if header:
                    continue
            count, chrom, bp, cm = layout
            if len(fields) != count or not fields[bp].isdigit() or not is_number(fields[cm]):
                raise FormatError(f"{where}: not a line of the map's layout")
            key = None if chrom is None else chromosome_key(fields[chrom])
            position, genetic = int(fields[bp]), Decimal(fields[cm])
            extent = extents.setdefault(key, [position, position, genetic, genetic])
            extent[1], extent[3] = position, genetic
    return extents


def chromosome_from_map(name, path, maps):
    """The genome table's row of one chromosome; maps keeps each map read once."""
    if path is None:
        return Chromosome(name)
    if path not in maps:
        maps[path] = map_extents(path)
    extents = maps[path]
    extent = extents.get(None) or extents.get(chromosome_key(name))
    if extent is None:
        print(f"genome_table.py: warning: the map {path} has no chromosome {name}: "
              "its extent and length are left NA", file=sys.stderr)
        return Chromosome(name)
    first_bp, last_bp, first_cm, last_cm = extent
    return Chromosome(name, first_bp, last_bp, last_cm - first_cm)


def name_and_map(argument):
    name, equals, path = argument.partition("=")
    return name, path if equals else None


def write_genome(chromosomes, out):
    out.write("\t".join(GENOME_COLUMNS) + "\n")
    for chromosome in chromosomes:
        out.write("\t".join(chromosome.row()) + "\n")


def main(argv=None):
    arguments = parse_arguments(argv)
    named = [name_and_map(argument) for argument in arguments.chromosomes]
    keys = [chromosome_key(name) for name, _ in named]
    if len(set(keys)) != len(keys):
        print("genome_table.py: a chromosome is named twice", file=sys.stderr)
        return 1
    maps = {}
    try:
        chromosomes = [chromosome_from_map(name, path, maps) for name, path in named]
        if arguments.output == "-":
            write_genome(chromosomes, sys.stdout)
        else:
            with open(arguments.output, "w", encoding="utf-8") as out:
                write_genome(chromosomes, out)
    except READ_ERRORS as error:
        print(f"genome_table.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""corvan-ibd on biobank-shaped panels: the exact mode's wall time, CPU
time and peak memory on 1, 4 and 12 threads, set against the parallelism
the machine really gives, and the figures a projection to a whole biobank
needs.

    python3 bench/biobank.py --build build [--dir /tmp/biobank] [--rounds 3]
        [--panels 200000:4000,1000000:800] [--formats bcf,vcf.gz]
        [--min-cm 2,1.65] [--threads 1,4,12] [--json FILE] [--keep]
    python3 bench/biobank.py --build build --m5000 /tmp/macs-m5000.macs [--rounds 5]
    python3 bench/biobank.py --build build --project FILE [--samples 500000] [--records 650000]

The panels are bench/gen_panel mosaics of M haplotypes and N records at
array density, 186 records per cM (650,000 markers over 3,500 cM of
autosomes), on a uniform map of 1 cM per Mb (`--to-vcf --write-map`),
written as BCF and as bgzipped VCF. Every haplotype copies one of 1,000
founders and switches founder once per 372 records on average (2 cM), so a
pair copies one founder over a thousandth of the genome in runs of 1 cM
on average; one allele in 1,000 is changed (a mutation or an error), which
cuts the runs the exact mode sees. The pair's rate of exact segments of at
least 2 cM is then 0.64 of a biobank's segments of hap-ibd (1.4e-4 per
pair of haplotypes per cM: 231.5 billion segments among 485,346 samples
over 3,500 cM), and `--min-cm 1.65` writes the biobank's rate.

Each case (panel, format, threshold) runs with each thread count, and after
each N-thread run N copies of the one-thread run start together: the
control, whose wall time shows what parallelism the machine gives now
(N x one-thread wall / wall of the N copies). A round runs every case once,
its runs in turn, the order reversed every other round. Efficiency on N
threads = (one-thread wall / N-thread wall) / that parallelism, from the
same round. The output is `-o out.ibd.gz`, the copies' too, and every
file's bytes must be the one-thread run's; where they are, so is the
decompressed text, whose digest, lines and size are taken once a case.

With --m5000, MaCS text (macs-m5000 unpacked) runs at `--min-sites 1000`
with plain and with BGZF output on each thread count, in turn, round after
round: each one's wall time over the same round's plain one-thread run's.

With --project, a --json file's runs on its largest panel are projected to
all autosomes of a biobank; run them with `--min-cm 2,1.65,1000`, where
1000 writes no segments and so gives the cost of a record alone.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
from dataclasses import asdict, dataclass
from pathlib import Path
from typing import Dict, List, Tuple

import timing

FOUNDERS = 1000
SWITCH_EVERY = 372   # records: 2 cM at 186 records per cM
MUTATE_EVERY = 1000  # haplotype-records per changed allele
RECORDS_PER_CM = 186
SEED = 11
CHUNK = 1 << 20


def log(text: str) -> None:
    print(text, file=sys.stderr, flush=True)


@dataclass(frozen=True)
class Panel:
    haplotypes: int
    records: int
    stem: Path  # STEM.bcf, STEM.vcf.gz and STEM.map

    def path(self, fmt: str) -> Path:
        return self.stem.with_name(f"{self.stem.name}.{fmt}")

    @property
    def map(self) -> Path:
        return self.path("map")

    @property
    def centimorgans(self) -> float:
        return self.records / RECORDS_PER_CM


def make_panel(gen: str, ibd: str, directory: Path, haplotypes: int, records: int) -> Panel:
    """The mosaic of haplotypes and records as BCF and bgzipped VCF with
    its map, made unless a stamp says it was made with these arguments."""
    panel = Panel(haplotypes, records, directory / f"mosaic-m{haplotypes}-n{records}")
    length = records * 1_000_000 // RECORDS_PER_CM  # bp, at 1 cM per Mb
    command = (f"{gen} --mode mosaic -m {haplotypes} -n {records} -t 2 --founders {FOUNDERS} "
               f"--switch-every {SWITCH_EVERY} --mutate-every {MUTATE_EVERY} --seed {SEED}")
    stamp = panel.path("stamp")
    if stamp.exists() and stamp.read_text() == command:
        return panel
    macs = panel.path("macs")
    log(f"making {panel.stem.name}")
    # corvan-ibd takes the positions from the length on MaCS's command
    # line, which gen_panel's lacks.
    subprocess.run(f"{command} | sed '1s/.*/COMMAND:\\tmacs {haplotypes} {length}/' > {macs}",
                   shell=True, check=True)
    subprocess.run([ibd, "-i", str(macs), "--to-vcf", str(panel.path("bcf")), "--write-map",
                    str(panel.map), "--threads", "8"], check=True)
    subprocess.run([ibd, "-i", str(macs), "--to-vcf", str(panel.path("vcf.gz")), "--threads", "8"],
                   check=True)
    macs.unlink()
    stamp.write_text(command)
    return panel


def file_digest(path: Path) -> str:
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(CHUNK):
            h.update(chunk)
    return h.hexdigest()


@dataclass(frozen=True)
class Text:
    digest: str
    lines: int
    size: int


def text_of(path: Path) -> Text:
    """The digest, lines and bytes of a BGZF file's decompressed text."""
    h = hashlib.sha256()
    lines = size = 0
    with subprocess.Popen(["gzip", "-dc", str(path)], stdout=subprocess.PIPE) as unzip:
        while chunk := unzip.stdout.read(CHUNK):
            h.update(chunk)
            lines += chunk.count(b"\n")
            size += len(chunk)
    if unzip.returncode != 0:
        raise SystemExit(f"gzip -dc {path} failed")
    return Text(h.hexdigest(), lines, size)


class Reference:
    """A case's one-thread output, against which every run's is checked."""

    def __init__(self) -> None:
        self.digest = ""        # of the compressed bytes
        self.text: Text = None  # type: ignore[assignment]
        self.size = 0
        self.compressed_differ: List[str] = []

    def check(self, path: Path, what: str) -> None:
        digest = file_digest(path)
        if not self.digest:
            self.digest, self.size, self.text = digest, path.stat().st_size, text_of(path)
        elif digest != self.digest:
            # Other compressed bytes may still hold the same text.
            if text_of(path).digest != self.text.digest:
                raise SystemExit(f"{what}: the output differs from the one-thread run's")
            self.compressed_differ.append(what)
        path.unlink()


@dataclass
class Run:
    case: str
    kind: str      # "threads" or "copies"
    threads: int   # the thread count, or the number of copies
    round: int
    wall: float
    cpu: float     # of the run, or the median of the copies
    peak_kb: int   # of the run, or the largest of the copies
    load: float    # the 1-minute load average as the run started


def run_case(ibd: str, panel_path: Path, options: List[str], out_dir: Path, kind: str,
             threads: int, reference: Reference, case: str, round_number: int) -> Run:
    load = os.getloadavg()[0]
    copies = threads if kind == "copies" else 1
    per_run = 1 if kind == "copies" else threads
    outs = [out_dir / f"out{c}.ibd.gz" for c in range(copies)]
    argvs = [[ibd, "-i", str(panel_path), "-o", str(out), "--threads", str(per_run)] + options
             for out in outs]
    free = shutil.disk_usage(out_dir).free
    if reference.size and free < copies * reference.size + (2 << 30):
        raise SystemExit(f"{case}: {copies} outputs of {reference.size / 1e9:.1f} GB do not fit in "
                         f"{free / 1e9:.1f} GB")
    with open(os.devnull, "wb") as devnull:
        usages = timing.run_together(argvs, stderr=devnull.fileno())
    for c, out in enumerate(outs):
        reference.check(out, f"{case}, {kind} {threads}, round {round_number}, copy {c}")
    return Run(case, kind, threads, round_number, max(u.wall for u in usages),
               timing.median([u.cpu for u in usages]), max(u.peak_kb for u in usages), load)


def spread(values: List[float], digits: int = 2) -> str:
    """The median, and the least and largest in brackets."""
    return f"{timing.median(values):.{digits}f} ({min(values):.{digits}f}-{max(values):.{digits}f})"


def summarise(cases: Dict[str, Tuple[Panel, str, str, Reference]], runs: List[Run],
              counts: List[int]) -> None:
    print("| case | threads | segments | output (gz) | text | wall s | CPU s | peak RSS MB | "
          "1 thread ÷ N threads | parallelism available | efficiency |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name, (panel, fmt, min_cm, ref) in cases.items():
        def of(kind: str, t: int) -> Dict[int, Run]:
            return {r.round: r for r in runs if r.case == name and r.kind == kind and r.threads == t}
        alone = of("threads", 1)
        for t in counts:
            mine = of("threads", t)
            walls = [r.wall for r in mine.values()]
            cells = [name if t == counts[0] else "", str(t)]
            if t == counts[0]:
                cells += [f"{ref.text.lines:,}", f"{ref.size / 1e6:,.0f} MB", f"{ref.text.size / 1e6:,.0f} MB"]
            else:
                cells += ["", "", ""]
            cells += [spread(walls), spread([r.cpu for r in mine.values()]),
                      f"{max(r.peak_kb for r in mine.values()) / 1024:.0f}"]
            if t == 1:
                cells += ["1", "1", "1"]
            else:
                copies = of("copies", t)
                rounds = sorted(set(mine) & set(copies) & set(alone))
                speedup = [alone[r].wall / mine[r].wall for r in rounds]
                available = [t * alone[r].wall / copies[r].wall for r in rounds]
                cells += [spread(speedup), spread(available), spread([s / a for s, a in zip(speedup, available)])]
            print("| " + " | ".join(cells) + " |")
    print()
    for name, (_, _, _, ref) in cases.items():
        if ref.compressed_differ:
            print(f"{name}: compressed bytes differ (same text) in {len(ref.compressed_differ)} runs: "
                  f"{', '.join(ref.compressed_differ[:3])}")
    print("Every other output's compressed bytes were the one-thread run's.")


def biobank(args: argparse.Namespace, ibd: str, gen: str) -> None:
    directory = Path(args.dir)
    directory.mkdir(parents=True, exist_ok=True)
    out_dir = directory / "out"
    out_dir.mkdir(exist_ok=True)
    counts = [int(t) for t in args.threads.split(",")]
    if counts[0] != 1:
        raise SystemExit("--threads: the first count must be 1")
    panels = [make_panel(gen, ibd, directory, *map(int, haplotypes_records.split(":")))
              for haplotypes_records in args.panels.split(",")]
    cases: Dict[str, Tuple[Panel, str, str, Reference]] = {}
    for panel in panels:
        for fmt in args.formats.split(","):
            for min_cm in args.min_cm.split(","):
                name = f"M={panel.haplotypes:,}, {panel.records:,} records, {fmt}, --min-cm {min_cm}"
                cases[name] = (panel, fmt, min_cm, Reference())
    items = [("threads", 1)] + [(kind, t) for t in counts[1:] for kind in ("threads", "copies")]
    runs: List[Run] = []
    for r in range(args.rounds):
        for name in timing.in_turn(list(cases), r):
            panel, fmt, min_cm, ref = cases[name]
            options = ["--map", str(panel.map), "--min-cm", min_cm]
            # The first round starts with the one-thread run, the reference.
            for kind, t in (items if r == 0 else timing.in_turn(items, r)):
                run = run_case(ibd, panel.path(fmt), options, out_dir, kind, t, ref, name, r)
                runs.append(run)
                log(f"round {r} {name} {kind} {t}: {run.wall:.2f} s wall, {run.cpu:.2f} s CPU, "
                    f"{run.peak_kb / 1024:.0f} MB, load {run.load:.1f}")
    summarise(cases, runs, counts)
    if args.json:
        Path(args.json).write_text(json.dumps({
            "runs": [asdict(run) for run in runs],
            "cases": {name: {"haplotypes": p.haplotypes, "records": p.records, "format": fmt,
                             "min_cm": min_cm, "segments": ref.text.lines, "gz_bytes": ref.size,
                             "text_bytes": ref.text.size, "compressed_differ": ref.compressed_differ}
                      for name, (p, fmt, min_cm, ref) in cases.items()}}, indent=1))
    if not args.keep:
        shutil.rmtree(out_dir)
        for panel in panels:
            for suffix in ("bcf", "vcf.gz", "map", "stamp"):
                panel.path(suffix).unlink()


HAP_IBD_SAMPLES = 485_346
HAP_IBD_SEGMENTS = 231.5e9  # hap-ibd on UK Biobank, 12 threads, 24.4 hours
HAP_IBD_HOURS = 24.4


LARGEST_AUTOSOME = 0.082  # chromosome 1's share of the autosomes' 3,500 cM


def project(args: argparse.Namespace) -> None:
    """All autosomes of --samples samples at --records records, from the
    one-thread cost per record and per segment on the largest panel, and the
    efficiency measured on 4 and 12 threads: the line through the
    thresholds with the fewest and the most segments. Where the fewest are
    none (--min-cm 1000), that run alone gives the cost per record; two
    thresholds with segments close together can give it below zero."""
    figures = json.loads(Path(args.project).read_text())
    runs, cases = figures["runs"], figures["cases"]

    def walls(name: str, kind: str, t: int) -> Dict[int, float]:
        return {r["round"]: r["wall"] for r in runs
                if r["case"] == name and r["kind"] == kind and r["threads"] == t}

    def peak_mb(name: str, t: int) -> float:
        return max(r["peak_kb"] for r in runs if r["case"] == name and r["kind"] == "threads"
                   and r["threads"] == t) / 1024

    def efficiency(name: str, t: int) -> float:
        mine, copies = walls(name, "threads", t), walls(name, "copies", t)
        return timing.median([copies[r] / (t * mine[r]) for r in mine if r in copies])

    largest = max(c["haplotypes"] for c in cases.values())
    chosen = sorted((c["segments"], name) for name, c in cases.items()
                    if c["haplotypes"] == largest and c["format"] == args.project_format)
    (few, light), (many, heavy) = chosen[0], chosen[-1]
    records = cases[heavy]["records"]
    one = {name: timing.median(list(walls(name, "threads", 1).values())) for name in (light, heavy)}
    per_segment = (one[heavy] - one[light]) / (many - few)
    per_record = (one[light] - few * per_segment) / records
    if per_record < 0:
        raise SystemExit(f"the fit of {light} and {heavy} gives a negative cost per record: "
                         "measure a --min-cm that writes no segments (1000) too")
    segments = HAP_IBD_SEGMENTS * (args.samples / HAP_IBD_SAMPLES) ** 2
    one_thread = args.records * per_record + segments * per_segment
    text_per_line = cases[heavy]["text_bytes"] / many
    gz_per_line = cases[heavy]["gz_bytes"] / many
    e4, e12 = efficiency(heavy, 4), efficiency(heavy, 12)
    serial = (12 / (12 * e12) - 1) / 11  # Amdahl's serial share that gives 12 x e12
    e48 = 1 / (serial + (1 - serial) / 48) / 48
    print(f"From {heavy} and {light} (medians of the one-thread wall time):")
    print(f"- per record at {largest:,} haplotypes: {per_record * 1e3:.1f} ms; per segment "
          f"{per_segment * 1e9:.0f} ns; {text_per_line:.1f} bytes of text and {gz_per_line:.2f} of "
          f"BGZF per segment; efficiency {e4:.2f} on 4 threads, {e12:.2f} on 12")
    print(f"- {args.samples:,} samples, {args.records:,} records, {segments / 1e9:.1f} billion segments "
          f"(hap-ibd's {HAP_IBD_SEGMENTS / 1e9} billion among {HAP_IBD_SAMPLES:,} samples, times the "
          f"pairs); output {segments * text_per_line / 1e12:.1f} TB of text, "
          f"{segments * gz_per_line / 1e12:.2f} TB as BGZF")
    print()
    print("| how | cores | hours | peak memory |")
    print("|---|---:|---:|---:|")
    print(f"| one thread | 1 | {one_thread / 3600:.1f} (records {args.records * per_record / 3600:.1f}) | "
          f"{peak_mb(heavy, 1):.0f} MB |")
    print(f"| the chromosomes in turn, 12 threads (efficiency {e12:.2f}, measured) | 12 | "
          f"{one_thread / (12 * e12) / 3600:.1f} | {peak_mb(heavy, 12):.0f} MB |")
    print(f"| the chromosomes in turn, 48 threads (efficiency {e48:.2f}, Amdahl from 12) | 48 | "
          f"{one_thread / (48 * e48) / 3600:.1f} | – |")
    side_12 = max(one_thread / 12, LARGEST_AUTOSOME * one_thread)
    print(f"| 12 chromosomes at once, one thread each | 12 | {side_12 / 3600:.1f} | "
          f"{12 * peak_mb(heavy, 1) / 1024:.1f} GB |")
    side_48 = max(one_thread / (48 * e4), LARGEST_AUTOSOME * one_thread / (4 * e4))
    print(f"| 12 chromosomes at once, 4 threads each (efficiency {e4:.2f}) | 48 | {side_48 / 3600:.1f} | "
          f"{12 * peak_mb(heavy, 4) / 1024:.1f} GB |")
    print(f"| hap-ibd, {HAP_IBD_SAMPLES:,} samples, {HAP_IBD_SEGMENTS / 1e9} billion segments | 12 | "
          f"{HAP_IBD_HOURS} | – |")


def m5000(args: argparse.Namespace, ibd: str) -> None:
    """Plain against BGZF output, and every thread count against one."""
    counts = [int(t) for t in args.threads.split(",")]
    out_dir = Path(args.dir) / "m5000"
    out_dir.mkdir(parents=True, exist_ok=True)
    items = [(t, ext) for t in counts for ext in ("ibd", "ibd.gz")]
    text = ""  # the digest of the first run's text, which every run's must be
    gz_digests = set()
    walls: Dict[Tuple[int, str], List[float]] = {item: [] for item in items}
    for r in range(args.rounds):
        for t, ext in timing.in_turn(items, r):
            out = out_dir / f"out.{ext}"
            with open(os.devnull, "wb") as devnull:
                usage = timing.run([ibd, "-i", args.m5000, "--min-sites", "1000", "-o", str(out),
                                    "--threads", str(t)], stderr=devnull.fileno())
            walls[(t, ext)].append(usage.wall)
            digest = text_of(out).digest if ext == "ibd.gz" else file_digest(out)
            text = text or digest
            if digest != text:
                raise SystemExit(f"macs-m5000: {t} threads, .{ext}: the output differs")
            if ext == "ibd.gz":
                gz_digests.add(file_digest(out))
            out.unlink()
    print("| threads | plain wall s | .gz wall s | .gz ÷ plain | plain ÷ 1 thread plain | .gz ÷ 1 thread .gz |")
    print("|---:|---:|---:|---:|---:|---:|")
    for t in counts:
        plain, gz = walls[(t, "ibd")], walls[(t, "ibd.gz")]
        ratio = [g / p for g, p in zip(gz, plain)]
        to_one = [p / b for p, b in zip(plain, walls[(counts[0], "ibd")])]
        gz_to_one = [g / b for g, b in zip(gz, walls[(counts[0], "ibd.gz")])]
        print(f"| {t} | {spread(plain)} | {spread(gz)} | {spread(ratio)} | {spread(to_one)} | {spread(gz_to_one)} |")
    print(f"\nThe text is the same for every thread count and both outputs; the .gz bytes "
          f"{'are' if len(gz_digests) == 1 else 'are not'} the same for every thread count.")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--dir", default="/tmp/biobank", help="where the panels and outputs go")
    parser.add_argument("--panels", default="200000:4000,1000000:800",
                        help="haplotypes:records of each panel")
    parser.add_argument("--formats", default="bcf,vcf.gz")
    parser.add_argument("--min-cm", default="2,1.65")
    parser.add_argument("--threads", default="1,4,12")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--json", help="write every run's figures here")
    parser.add_argument("--keep", action="store_true", help="keep the panels in --dir")
    parser.add_argument("--m5000", help="MaCS text of macs-m5000: plain against .gz output instead")
    parser.add_argument("--project", help="a --json file: project its figures to a whole biobank instead")
    parser.add_argument("--project-format", default="bcf", help="the input format projected from")
    parser.add_argument("--samples", type=int, default=500_000, help="samples projected to")
    parser.add_argument("--records", type=int, default=650_000, help="records of all autosomes")
    args = parser.parse_args()
    build = Path(args.build)
    ibd = str(build / "ibd" / "corvan-ibd")
    if args.project:
        project(args)
    elif args.m5000:
        m5000(args, ibd)
    else:
        biobank(args, ibd, str(build / "bench" / "gen_panel"))


if __name__ == "__main__":
    main()

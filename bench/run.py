#!/usr/bin/env python3
"""Benchmarks of corvan against the parse floor and the plain model.

    python3 bench/run.py --build build [--data ../shared/data] [--quick] [--ibd]

Finds corvan, plain_corvan, parse_floor and gen_panel in the build directory
(or its bench/ or ibd/ subdirectory), unpacks the MaCS panels of the data
directory and generates the synthetic ones into a temporary directory, runs
every case and prints one Markdown table, then a second one with the input
throughput, then a third with the cost of the other input paths (a gzip file,
a bgzip file, the plain file piped in by cat) as ratios to the plain file's
run.

For each case the parse floor and corvan run in turn, three times each, and the
best time of each counts; corvan's standard output goes to /dev/null in these
runs, so the figures are the program's own cost. One more run of corvan pipes
its output into a sha256 digest, which must equal the plain model's. The plain
model is run once per case (timed, then for its digest) and its results are
cached, keyed by the case, the panel's content and the plain_corvan binary.

With --ibd it runs corvan-ibd's cases instead: macs-m5000 converted with
corvan-ibd --to-vcf to bgzipped VCF and BCF, each timed beside the bare htslib
loop of bench/hts_gt_floor, the MaCS text beside the parse floor, and the peak
memory of a million-haplotype panel.

Absolute times are written to standard error only; the tables hold ratios and
per-unit figures, since the machines are shared and noisy. The exit status is 1
if any digest differs or any program fails, 2 if something is missing.
"""

from __future__ import annotations

import argparse
import fcntl
import gzip
import hashlib
import json
import os
import shutil
import struct
import sys
import tempfile
import zlib
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Dict, List, Optional, Tuple, Union

import timing
from timing import RunFailed

REPO_ROOT = Path(__file__).resolve().parent.parent
TOOLS = ("corvan", "plain_corvan", "parse_floor", "gen_panel")
CHUNK_BYTES = 1 << 20
SET_MAX_BANNER = b"Compute set max matches...\n"
MB = 1e6
CAT = shutil.which("cat") or "/bin/cat"
# bgzip's data per block, and the empty block it ends a file with.
BGZF_BLOCK_DATA = 0xff00
BGZF_END = bytes.fromhex("1f8b08040000000000ff0600424302001b0003000000000000000000")
# A temporary directory in memory keeps the disk out of the timings, when it
# has room for the largest panels and their neighbours.
MEMORY_TMP = Path("/dev/shm")
MEMORY_TMP_NEEDED_BYTES = 2 * 10**9


class SetupError(Exception):
    """Something the benchmarks need is missing; nothing was measured."""


@dataclass
class PanelSource:
    key: str                      # what the cases refer to
    name: str                     # what the table shows
    t: int
    packed: Optional[str] = None  # a .gz file of the data directory
    generate: Optional[List[str]] = None  # gen_panel arguments


@dataclass
class Panel:
    source: PanelSource
    path: Path
    haplotypes: int  # M
    sites: int       # N, the number of site lines
    size: int        # bytes of panel text
    digest: str      # sha256 of the panel text


SWEEP_ONLY = -1  # as L: one more than the panel's sites, so no block forms


@dataclass
class Case:
    panel: str                     # PanelSource.key
    set_max: bool
    length: Optional[int] = None   # L of the long-match mode, or SWEEP_ONLY
    open_end: bool = False         # pass -n N+1: no site is the last one

    def arguments(self, panel: Panel) -> List[str]:
        sites = panel.sites + 1 if self.open_end else panel.sites
        args = ["-t", str(panel.source.t), "-m", str(panel.haplotypes), "-n", str(sites)]
        if self.set_max:
            return ["-s"] + args
        length = panel.sites + 1 if self.length == SWEEP_ONLY else self.length
        return args + ["-l", str(length)]

    def describe(self, panel: Panel) -> str:
        if self.set_max:
            text = "set-maximal -s"
        elif self.length == SWEEP_ONLY:
            text = f"long-match -l {panel.sites + 1} (sweep only)"
        else:
            text = f"long-match -l {self.length}"
        if self.open_end:
            text += f", -n {panel.sites + 1} (no last site)"
        return text


def rare_panel(key: str, haplotypes: int, sites: int) -> PanelSource:
    return PanelSource(key, f"rare M={haplotypes}", 2, generate=[
        "--mode", "rare", "-m", str(haplotypes), "-n", str(sites), "-t", "2",
        "--carriers", "2", "--seed", "6"])


def monomorphic_panel(key: str, haplotypes: int) -> PanelSource:
    return PanelSource(key, f"monomorphic M={haplotypes}", 64, generate=[
        "--mode", "monomorphic", "-m", str(haplotypes), "-n", "64", "-t", "64",
        "--carriers", "4", "--seed", "7"])


def mosaic_panel(key: str, haplotypes: int, sites: int, t: int) -> PanelSource:
    return PanelSource(key, f"mosaic M={haplotypes} t={t}", t, generate=[
        "--mode", "mosaic", "-m", str(haplotypes), "-n", str(sites), "-t", str(t),
        "--seed", "5"])


FULL_PANELS = [
    PanelSource("t2", "macs-m5000", 2, packed="macs-m5000.macs.gz"),
    PanelSource("t64", "macs-m5000-t64", 64, packed="macs-m5000-t64.macs.gz"),
    rare_panel("rare", 6000, 150),
    monomorphic_panel("mono", 1_000_000),
]

QUICK_PANELS = [
    mosaic_panel("t2", 1000, 5000, 2),
    mosaic_panel("t64", 1000, 1000, 64),
    rare_panel("rare", 1500, 60),
    monomorphic_panel("mono", 50_000),
]

# The rare and monomorphic panels' haplotypes are nearly all identical, so at
# a last site every pair of them would be printed (M^2 lines, 10^12 for the
# monomorphic one). Passing N+1 leaves that out, and what remains is the cost
# of huge blocks that print few lines.
CASES = [
    Case("t2", set_max=False, length=1000),
    Case("t2", set_max=False, length=300),
    Case("t2", set_max=True),
    Case("t2", set_max=False, length=SWEEP_ONLY),
    Case("t64", set_max=False, length=SWEEP_ONLY),
    Case("t64", set_max=True),
    Case("rare", set_max=False, length=10, open_end=True),
    Case("rare", set_max=True, open_end=True),
    Case("mono", set_max=False, length=SWEEP_ONLY),
    Case("mono", set_max=True, open_end=True),
]


# The ways a panel reaches corvan: each is timed against the plain file in the
# same rounds, and its output must equal the plain file's.
INPUT_PATHS = ("plain file", "gzip file", "bgzip file", "pipe from cat")
INPUT_CASES = [
    Case("t2", set_max=False, length=1000),
    Case("t2", set_max=True),
]


@dataclass
class InputResult:
    case: Case
    panel: Panel
    seconds: Dict[str, float]  # best time of each input path
    digests: Dict[str, str]

    def ratio(self, path: str) -> float:
        return self.seconds[path] / self.seconds["plain file"]

    @property
    def matches(self) -> bool:
        return len(set(self.digests.values())) == 1


@dataclass
class Failure:
    case: Case
    panel: Panel
    message: str


@dataclass
class Result:
    case: Case
    panel: Panel
    floor_seconds: float
    corvan_seconds: float
    corvan_rss: int
    lines: int
    digest: str
    plain_seconds: float
    plain_digest: str
    plain_cached: bool

    @property
    def matches(self) -> bool:
        return self.digest == self.plain_digest


Outcome = Union[Result, Failure]


def log(message: str) -> None:
    print(message, file=sys.stderr, flush=True)


def find_tools(build: Path, names: Tuple[str, ...] = TOOLS) -> Dict[str, Path]:
    tools = {}
    for name in names:
        found = [d / name for d in (build, build / "bench", build / "ibd") if (d / name).is_file()]
        if not found:
            raise SetupError(f"{name} not found in {build} or its bench/ or ibd/; build the project first")
        tools[name] = found[0]
    return tools


def warn_unless_release(build: Path) -> None:
    cache = build / "CMakeCache.txt"
    if not cache.is_file():
        return
    for line in cache.read_text(errors="replace").splitlines():
        if line.startswith("CMAKE_BUILD_TYPE:"):
            build_type = line.split("=", 1)[1]
            if build_type not in ("Release", ""):
                log(f"warning: {build} is a {build_type} build; the figures are meant for Release")


def temporary_root(requested: Optional[str]) -> Optional[str]:
    if requested:
        return requested
    if MEMORY_TMP.is_dir() and os.access(MEMORY_TMP, os.W_OK):
        if shutil.disk_usage(MEMORY_TMP).free >= MEMORY_TMP_NEEDED_BYTES:
            return str(MEMORY_TMP)
    return None  # the system's default


def file_digest(path: Path) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(CHUNK_BYTES):
            digest.update(chunk)
    return digest.hexdigest()


class Runner:
    """Starts the programs and measures them, one at a time."""

    def __init__(self) -> None:
        self.devnull = os.open(os.devnull, os.O_WRONLY)

    @staticmethod
    def _fed(argv: List[str], feed: Optional[Path]) -> List[List[str]]:
        """argv, with feed piped into its standard input by cat when one is
        given (a pipe of the system's default size: the program asks for a
        larger one itself)."""
        return [argv] if feed is None else [[CAT, str(feed)], argv]

    def timed(self, argv: List[str], feed: Optional[Path] = None) -> Tuple[float, int]:
        """Wall seconds and peak RSS in bytes of one run, output discarded.
        With feed, the run lasts until both cat and the program have ended."""
        usages = timing.run_pipeline(self._fed(argv, feed), stdout=self.devnull)
        return max(u.wall for u in usages), usages[-1].peak_kb * 1024

    def streamed(self, argv: List[str], consume: Callable[[bytes], None],
                 feed: Optional[Path] = None) -> None:
        """Runs argv once and hands its standard output to consume, in chunks."""
        read_fd, write_fd = os.pipe()
        try:
            fcntl.fcntl(read_fd, fcntl.F_SETPIPE_SZ, CHUNK_BYTES)
        except (AttributeError, OSError):
            pass  # a smaller pipe only means more reads
        started = timing.start_pipeline(self._fed(argv, feed), stdout=write_fd)
        os.close(write_fd)
        with os.fdopen(read_fd, "rb", buffering=0) as pipe:
            while chunk := pipe.read(CHUNK_BYTES):
                consume(chunk)
        timing.wait(started)

    def digested(self, argv: List[str], feed: Optional[Path] = None) -> Tuple[str, int, bytes]:
        """sha256 of the standard output of one run, its line feeds and its
        first bytes."""
        digest = hashlib.sha256()
        line_feeds = 0
        start = bytearray()

        def consume(chunk: bytes) -> None:
            nonlocal line_feeds
            digest.update(chunk)
            line_feeds += chunk.count(b"\n")
            if len(start) < len(SET_MAX_BANNER):
                start.extend(chunk[:len(SET_MAX_BANNER)])

        self.streamed(argv, consume, feed)
        return digest.hexdigest(), line_feeds, bytes(start)

    def captured(self, argv: List[str]) -> bytes:
        """The whole standard output of one run, for short outputs."""
        chunks: List[bytes] = []
        self.streamed(argv, chunks.append)
        return b"".join(chunks)

    def write_to(self, argv: List[str], path: Path) -> None:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            timing.run(argv, stdout=fd)
        finally:
            os.close(fd)


def unpack(source: Path, target: Path) -> str:
    digest = hashlib.sha256()
    with gzip.open(source, "rb") as packed, open(target, "wb") as out:
        while chunk := packed.read(CHUNK_BYTES):
            digest.update(chunk)
            out.write(chunk)
    return digest.hexdigest()


def first_haplotype_field_length(path: Path) -> int:
    with open(path, "rb") as f:
        for line in f:
            fields = line.rstrip(b"\n").split(b"\t")
            if fields[0] == b"SITE:" and len(fields) >= 5:
                return len(fields[4])
    raise SetupError(f"{path} holds no site line")


def prepare_panel(source: PanelSource, tools: Dict[str, Path], data: Path, workdir: Path,
                  runner: Runner) -> Panel:
    path = workdir / f"{source.key}.macs"
    if source.packed:
        packed = data / source.packed
        if not packed.is_file():
            raise SetupError(f"{packed} not found; give the data directory with --data")
        log(f"unpacking {packed}")
        digest = unpack(packed, path)
    else:
        log(f"generating {source.name}: gen_panel {' '.join(source.generate)}")
        runner.write_to([str(tools["gen_panel"])] + source.generate, path)
        digest = file_digest(path)
    floor_output = runner.captured([str(tools["parse_floor"]), str(path)])
    sites = int(floor_output.split()[1])
    return Panel(source, path, first_haplotype_field_length(path), sites,
                 path.stat().st_size, digest)


def write_gzip(source: Path, target: Path) -> None:
    with open(source, "rb") as plain, gzip.open(target, "wb", compresslevel=6) as out:
        shutil.copyfileobj(plain, out, CHUNK_BYTES)


def write_bgzip(source: Path, target: Path) -> None:
    """source as bgzip writes it: a gzip member per block of data, its header
    giving the member's size (BSIZE, in the BC extra field), then an empty
    block."""
    with open(source, "rb") as plain, open(target, "wb") as out:
        while data := plain.read(BGZF_BLOCK_DATA):
            packer = zlib.compressobj(6, zlib.DEFLATED, -15)
            body = packer.compress(data) + packer.flush()
            block_size = 18 + len(body) + 8
            out.write(struct.pack("<BBBBIBBHBBHH", 0x1F, 0x8B, 8, 4, 0, 0, 0xFF, 6,
                                  ord("B"), ord("C"), 2, block_size - 1))
            out.write(body)
            out.write(struct.pack("<II", zlib.crc32(data), len(data)))
        out.write(BGZF_END)


def compressed_copies(panel: Panel, data: Path, workdir: Path) -> Dict[str, Path]:
    """The panel as a gzip file (the data directory's own when it has one)
    and as a bgzip file."""
    source = panel.source
    gzip_path = data / source.packed if source.packed else workdir / f"{source.key}.macs.gz"
    if not source.packed:
        log(f"compressing {panel.path} with gzip")
        write_gzip(panel.path, gzip_path)
    bgzip_path = workdir / f"{source.key}.macs.bgz"
    log(f"compressing {panel.path} as bgzip")
    write_bgzip(panel.path, bgzip_path)
    return {"gzip file": gzip_path, "bgzip file": bgzip_path}


def measure_inputs(case: Case, panel: Panel, compressed: Dict[str, Path], corvan: Path,
                   runner: Runner, repeat: int) -> InputResult:
    """corvan on each input path in turn, repeat rounds; the best of each."""
    command = [str(corvan)] + case.arguments(panel)
    runs = {
        "plain file": (command + ["-i", str(panel.path)], None),
        "gzip file": (command + ["-i", str(compressed["gzip file"])], None),
        "bgzip file": (command + ["-i", str(compressed["bgzip file"])], None),
        "pipe from cat": (command + ["-i", "-"], panel.path),
    }
    rounds = timing.alternate([lambda path=path: runner.timed(*runs[path])[0] for path in INPUT_PATHS],
                              repeat)
    digests = {path: runner.digested(*runs[path])[0] for path in INPUT_PATHS}
    return InputResult(case, panel, {path: min(t) for path, t in zip(INPUT_PATHS, rounds)}, digests)


class PlainCache:
    """The plain model's time and digest per case, in one JSON file each."""

    def __init__(self, directory: Path, plain_binary: Path, enabled: bool) -> None:
        self.directory = directory
        self.enabled = enabled
        self.binary_digest = file_digest(plain_binary)

    def _path(self, case_args: List[str], panel: Panel) -> Path:
        key = json.dumps({"args": case_args, "panel": panel.digest, "plain": self.binary_digest})
        return self.directory / (hashlib.sha256(key.encode()).hexdigest()[:32] + ".json")

    def load(self, case_args: List[str], panel: Panel) -> Optional[dict]:
        path = self._path(case_args, panel)
        if not self.enabled or not path.is_file():
            return None
        return json.loads(path.read_text())

    def store(self, case_args: List[str], panel: Panel, entry: dict) -> None:
        self.directory.mkdir(parents=True, exist_ok=True)
        self._path(case_args, panel).write_text(json.dumps(dict(entry, args=case_args,
                                                                panel=panel.source.name)))


def alternate(runner: Runner, floor_argv: List[str], argv: List[str],
              repeat: int) -> Tuple[float, float, int]:
    """Runs the yardstick and the program in turn, repeat times each: the best
    time of each and the program's peak RSS."""
    floor_runs, runs = timing.alternate([lambda: runner.timed(floor_argv), lambda: runner.timed(argv)],
                                        repeat)
    return min(r[0] for r in floor_runs), min(r[0] for r in runs), max(r[1] for r in runs)


def measure(case: Case, panel: Panel, tools: Dict[str, Path], runner: Runner,
            cache: PlainCache, repeat: int) -> Result:
    args = case.arguments(panel)
    floor_argv = [str(tools["parse_floor"]), str(panel.path)]
    corvan_argv = [str(tools["corvan"])] + args + ["-i", str(panel.path)]
    floor_seconds, corvan_seconds, peak_rss = alternate(
        runner, floor_argv, corvan_argv, repeat)
    digest, line_feeds, start = runner.digested(corvan_argv)
    lines = line_feeds - (1 if start.startswith(SET_MAX_BANNER) else 0)

    plain = cache.load(args, panel)
    cached = plain is not None
    if not cached:
        plain_argv = [str(tools["plain_corvan"])] + args + ["-i", str(panel.path)]
        plain_seconds = runner.timed(plain_argv)[0]
        plain_digest = runner.digested(plain_argv)[0]
        plain = {"seconds": plain_seconds, "digest": plain_digest}
        cache.store(args, panel, plain)
    return Result(case, panel, floor_seconds, corvan_seconds, peak_rss, lines, digest,
                  plain["seconds"], plain["digest"], cached)


def log_result(r: Result) -> None:
    log(f"  floor {r.floor_seconds:.4f} s, corvan {r.corvan_seconds:.4f} s (best of runs), "
        f"{r.lines:,} lines, peak RSS {r.corvan_rss / MB:.1f} MB, "
        f"plain {r.plain_seconds:.3f} s{' (cached)' if r.plain_cached else ''}, "
        f"digest {r.digest[:16]} vs plain {r.plain_digest[:16]}")


def figure(x: float) -> str:
    """x to three significant digits, with thousands separators."""
    return f"{x:,.0f}" if x >= 1000 else f"{x:.3g}"


def markdown_table(header: List[str], rows: List[List[str]]) -> str:
    align = ["---" if i < 2 else "---:" for i in range(len(header))]  # text left, numbers right
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join(align) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def main_table(outcomes: List[Outcome]) -> str:
    header = ["case", "mode and options", "M", "sites", "t", "lines printed", "corvan ÷ floor",
              "ns / haplotype-site", "ns / line", "peak RSS (MB)", "plain ÷ corvan", "output = plain"]
    rows = []
    for r in outcomes:
        p = r.panel
        row = [p.source.name, r.case.describe(p), f"{p.haplotypes:,}", f"{p.sites:,}", str(p.source.t)]
        if isinstance(r, Failure):
            rows.append(row + ["–"] * 6 + ["FAILED"])
            continue
        ns = r.corvan_seconds * 1e9
        rss = figure(r.corvan_rss / MB)
        rows.append(row + [f"{r.lines:,}", figure(r.corvan_seconds / r.floor_seconds),
                           figure(ns / (p.haplotypes * p.sites)),
                           figure(ns / r.lines) if r.lines else "–",
                           rss,
                           figure(r.plain_seconds / r.corvan_seconds),
                           "yes" if r.matches else "NO"])
    return markdown_table(header, rows)


def throughput_table(outcomes: List[Outcome]) -> str:
    header = ["case", "mode and options", "panel (MB)", "parse floor (MB/s)", "corvan (MB/s)"]
    rows = [[r.panel.source.name, r.case.describe(r.panel), figure(r.panel.size / MB),
             figure(r.panel.size / MB / r.floor_seconds),
             figure(r.panel.size / MB / r.corvan_seconds)] for r in outcomes if isinstance(r, Result)]
    return markdown_table(header, rows)


def input_table(results: List[InputResult]) -> str:
    header = ["case", "mode and options", "plain file (MB/s)", "gzip ÷ plain", "bgzip ÷ plain",
              "pipe ÷ plain", "output = plain file"]
    rows = [[r.panel.source.name, r.case.describe(r.panel),
             figure(r.panel.size / MB / r.seconds["plain file"]),
             figure(r.ratio("gzip file")), figure(r.ratio("bgzip file")),
             figure(r.ratio("pipe from cat")), "yes" if r.matches else "NO"] for r in results]
    return markdown_table(header, rows)


# ---------------------------------------------------------------- corvan-ibd

IBD_MIN_SITES = 1000
# A panel of gen_panel carries its own command on the COMMAND: line; MaCS's
# form, with the length in bp as the second argument, replaces it.
IBD_LENGTH = "1e6"


@dataclass
class IbdResult:
    name: str        # the case
    floor_name: str  # the yardstick
    floor_seconds: float
    ibd_seconds: float
    ibd_rss: int
    digest: str
    lines: int


def with_macs_command(source: Path, target: Path, haplotypes_hint: str) -> None:
    """Copies a gen_panel panel, its first line replaced by a MaCS COMMAND line."""
    with open(source, "rb") as src, open(target, "wb") as out:
        first = src.readline()
        if first.startswith(b"COMMAND:\tmacs "):
            out.write(first)
        else:
            out.write(f"COMMAND:\tmacs {haplotypes_hint} {IBD_LENGTH}\n".encode())
        shutil.copyfileobj(src, out, CHUNK_BYTES)


def ibd_measure(name: str, floor_name: str, floor_argv: List[str], ibd_argv: List[str],
                runner: Runner, repeat: int) -> IbdResult:
    floor_seconds, ibd_seconds, peak = alternate(runner, floor_argv, ibd_argv, repeat)
    digest, lines, _ = runner.digested(ibd_argv)
    result = IbdResult(name, floor_name, floor_seconds, ibd_seconds, peak, digest, lines)
    log(f"  {name}: floor {result.floor_seconds:.4f} s, corvan-ibd {result.ibd_seconds:.4f} s, "
        f"{lines:,} lines, peak RSS {peak / MB:.1f} MB, digest {digest[:16]}")
    return result


def ibd_benchmarks(tools: Dict[str, Path], options: argparse.Namespace, tmp: Path,
                   runner: Runner) -> Tuple[str, bool]:
    """corvan-ibd on macs-m5000 as bgzipped VCF, BCF and MaCS text at
    --min-sites 1000, beside the htslib GT loop and the parse floor, and its
    peak memory at a million haplotypes. Returns the table and whether the
    three inputs gave the same output."""
    ibd, floor = str(tools["corvan-ibd"]), str(tools["hts_gt_floor"])
    if options.quick:
        log("generating the corvan-ibd panel: gen_panel --mode mosaic -m 1000 -n 5000 -t 2")
        runner.write_to([str(tools["gen_panel"]), "--mode", "mosaic", "-m", "1000", "-n", "5000",
                         "-t", "2", "--seed", "5"], tmp / "ibd-raw.macs")
        with_macs_command(tmp / "ibd-raw.macs", tmp / "ibd.macs", "1000")
        big_haplotypes = 50_000
        panel = "mosaic M=1000"
    else:
        packed = Path(options.data) / "macs-m5000.macs.gz"
        if not packed.is_file():
            raise SetupError(f"{packed} not found; give the data directory with --data")
        unpack(packed, tmp / "ibd.macs")
        big_haplotypes = 1_000_000
        panel = "macs-m5000"
    macs = tmp / "ibd.macs"
    for suffix in ("vcf.gz", "bcf"):
        log(f"converting {macs.name} to {suffix} with corvan-ibd --to-vcf")
        runner.write_to([ibd, "-i", str(macs), "--to-vcf", str(tmp / f"ibd.{suffix}")], Path(os.devnull))
    threshold = ["--min-sites", str(IBD_MIN_SITES)]
    results = [
        ibd_measure(f"{panel} as bgzipped VCF", "htslib GT loop",
                    [floor, str(tmp / "ibd.vcf.gz")], [ibd, "-i", str(tmp / "ibd.vcf.gz")] + threshold,
                    runner, options.repeat),
        ibd_measure(f"{panel} as BCF", "htslib GT loop",
                    [floor, str(tmp / "ibd.bcf")], [ibd, "-i", str(tmp / "ibd.bcf")] + threshold,
                    runner, options.repeat),
        ibd_measure(f"{panel} as MaCS text", "parse floor",
                    [str(tools["parse_floor"]), str(macs)], [ibd, "-i", str(macs)] + threshold,
                    runner, options.repeat),
    ]
    same = len({r.digest for r in results}) == 1
    log(f"generating monomorphic M={big_haplotypes} for corvan-ibd's memory")
    runner.write_to([str(tools["gen_panel"]), "--mode", "monomorphic", "-m", str(big_haplotypes),
                     "-n", "64", "-t", "64", "--carriers", "4", "--seed", "7"], tmp / "big-raw.macs")
    with_macs_command(tmp / "big-raw.macs", tmp / "big.macs", str(big_haplotypes))
    (tmp / "big-raw.macs").unlink()
    results.append(ibd_measure(f"monomorphic M={big_haplotypes:,} as MaCS text, sweep only",
                               "parse floor", [str(tools["parse_floor"]), str(tmp / "big.macs")],
                               [ibd, "-i", str(tmp / "big.macs"), "--min-sites", "65"],
                               runner, options.repeat))
    header = ["case", "yardstick", "lines written", "corvan-ibd ÷ yardstick", "peak RSS (MB)"]
    rows = [[r.name, r.floor_name, f"{r.lines:,}", figure(r.ibd_seconds / r.floor_seconds),
             figure(r.ibd_rss / MB)] for r in results]
    return markdown_table(header, rows), same


def parse_arguments() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog=__doc__.split("\n\n", 2)[2])
    parser.add_argument("--build", default="build", help="build directory (default: build)")
    parser.add_argument("--data", default=str(REPO_ROOT.parent / "shared" / "data"),
                        help="directory of the MaCS panels (default: ../shared/data beside the repository)")
    parser.add_argument("--quick", action="store_true",
                        help="small generated panels only, as a smoke test")
    parser.add_argument("--only", action="append", metavar="TEXT",
                        help="run only the cases whose panel name or mode contains TEXT (repeatable)")
    parser.add_argument("--repeat", type=int, default=3, help="timed runs per program (default: 3)")
    parser.add_argument("--input-repeat", type=int, default=7,
                        help="rounds of the input-path runs, which are short (default: 7)")
    parser.add_argument("--cache", help="cache directory of the plain model's results "
                        "(default: BUILD/bench-cache)")
    parser.add_argument("--no-cache", action="store_true", help="run the plain model again")
    parser.add_argument("--ibd", action="store_true",
                        help="run corvan-ibd's cases only (they need corvan-ibd and hts_gt_floor)")
    parser.add_argument("--tmp", help="where the temporary panels go (default: /dev/shm if it has "
                        "room, else the system's temporary directory)")
    return parser.parse_args()


def selected_cases(cases: List[Case], panels: Dict[str, PanelSource],
                   only: Optional[List[str]]) -> List[Case]:
    if not only:
        return list(cases)
    chosen = []
    for case in cases:
        label = panels[case.panel].name + " " + ("set-maximal" if case.set_max else "long-match")
        if any(text in label for text in only):
            chosen.append(case)
    return chosen


def run_ibd(options: argparse.Namespace) -> int:
    build = Path(options.build)
    tools = find_tools(build, TOOLS + ("corvan-ibd", "hts_gt_floor"))
    warn_unless_release(build)
    runner = Runner()
    with tempfile.TemporaryDirectory(prefix="corvan-bench-", dir=temporary_root(options.tmp)) as tmp:
        table, same = ibd_benchmarks(tools, options, Path(tmp), runner)
    print(table)
    print()
    print(f"corvan-ibd --min-sites {IBD_MIN_SITES}, output to /dev/null; best of {options.repeat} "
          "runs of each, alternating with its yardstick: the htslib GT loop (bench/hts_gt_floor: "
          "bcf_read and bcf_get_genotypes per record) for VCF and BCF, the parse floor for MaCS "
          "text. The three inputs give the same output: " + ("yes" if same else "NO") + ". "
          "MB = 10^6 bytes.")
    return 0 if same else 1


def run(options: argparse.Namespace) -> int:
    if options.ibd:
        return run_ibd(options)
    build = Path(options.build)
    tools = find_tools(build)
    warn_unless_release(build)
    sources = {s.key: s for s in (QUICK_PANELS if options.quick else FULL_PANELS)}
    cases = selected_cases(CASES, sources, options.only)
    input_cases = selected_cases(INPUT_CASES, sources, options.only)
    if not cases and not input_cases:
        raise SetupError("no case matches --only")
    runner = Runner()
    cache = PlainCache(Path(options.cache) if options.cache else build / "bench-cache",
                       tools["plain_corvan"], enabled=not options.no_cache)

    outcomes: List[Outcome] = []
    with tempfile.TemporaryDirectory(prefix="corvan-bench-", dir=temporary_root(options.tmp)) as tmp:
        panels: Dict[str, Panel] = {}
        for key in dict.fromkeys(case.panel for case in cases + input_cases):
            panels[key] = prepare_panel(sources[key], tools, Path(options.data), Path(tmp), runner)
        for case in cases:
            panel = panels[case.panel]
            log(f"{panel.source.name}, {case.describe(panel)}")
            try:
                result = measure(case, panel, tools, runner, cache, options.repeat)
            except RunFailed as error:
                log(f"  FAILED: {error}")
                outcomes.append(Failure(case, panel, str(error)))
                continue
            log_result(result)
            outcomes.append(result)
        input_results: List[InputResult] = []
        input_failed = False
        compressed: Dict[str, Dict[str, Path]] = {}
        for case in input_cases:
            panel = panels[case.panel]
            if case.panel not in compressed:
                compressed[case.panel] = compressed_copies(panel, Path(options.data), Path(tmp))
            log(f"{panel.source.name}, {case.describe(panel)}: {', '.join(INPUT_PATHS)}")
            try:
                result = measure_inputs(case, panel, compressed[case.panel], tools["corvan"],
                                        runner, options.input_repeat)
            except RunFailed as error:
                log(f"  FAILED: {error}")
                input_failed = True
                continue
            log("  " + ", ".join(f"{path} {result.seconds[path]:.4f} s" for path in INPUT_PATHS) +
                ("" if result.matches else ", OUTPUTS DIFFER"))
            input_results.append(result)

    if outcomes:
        print(main_table(outcomes))
        print()
        print(throughput_table(outcomes))
        print()
    if input_results:
        print(input_table(input_results))
        print()
        print(f"Input paths: best of {options.input_repeat} rounds, in each of which corvan runs "
              "on the plain file, the gzip file, the bgzip file and the plain file piped in by "
              "cat, in turn; the pipe run lasts until cat and corvan have both ended. "
              "'output = plain file': the four outputs have one sha256.")
        print()
    print(f"Best of {options.repeat} runs for the parse floor and for corvan, which alternate; "
          "corvan's output goes to /dev/null in the timed runs. "
          "'output = plain': sha256 of the whole standard output equals the plain model's. "
          "Peak RSS: the program's own (under GNU time). MB = 10^6 bytes.")
    good = all(isinstance(r, Result) and r.matches for r in outcomes)
    good = good and not input_failed and all(r.matches for r in input_results)
    return 0 if good else 1


def main() -> int:
    options = parse_arguments()
    try:
        return run(options)
    except SetupError as error:
        log(f"run.py: {error}")
        return 2


if __name__ == "__main__":
    sys.exit(main())

"""How the benchmarks time programs: every run is measured (wall time from
its start, user and system time, peak resident memory), alone,
several at once, or as a pipeline; runs of several commands go in turn,
round after round, the order reversed every other round, since a run's time
can depend on the run before it; and the figures come as the best or the
median of the rounds, or as the median of each round's ratio (paired runs
ran at most a round apart, so the machine's drift over a whole benchmark
cancels).

A child started from this process would begin with this process's peak
memory (the kernel carries a process's peak across exec, and a child's
starts from its parent's at fork), so every program runs under GNU time
(/usr/bin/time, Debian's package time), a small process of its own whose
child's peak is the program's alone: the peak comes from GNU time's report,
the times from os.wait4.
"""

from __future__ import annotations

import os
import statistics
import tempfile
import time
from dataclasses import dataclass
from typing import Callable, Dict, List, Optional, Sequence, TypeVar

T = TypeVar("T")


class RunFailed(Exception):
    """A program ended with a status other than 0."""


@dataclass(frozen=True)
class Usage:
    wall: float   # seconds, from the start of the run (of all the runs started together)
    user: float   # CPU seconds
    sys: float
    peak_kb: int  # peak resident set size

    @property
    def cpu(self) -> float:
        return self.user + self.sys


GNU_TIME = "/usr/bin/time"

# The file into which GNU time writes the peak of each process started and
# not yet waited for, by pid.
_peak_files: Dict[int, str] = {}


def start(argv: List[str], stdin: Optional[int] = None, stdout: Optional[int] = None,
          stderr: Optional[int] = None) -> int:
    """Starts argv under GNU time with the file descriptors given as its
    standard streams (the others are this process's); the pid to wait for."""
    if not os.access(GNU_TIME, os.X_OK):
        raise SystemExit(f"{GNU_TIME} (GNU time) is needed to measure peak memory")
    fd, peak_file = tempfile.mkstemp(prefix="peak-", suffix=".txt")
    os.close(fd)
    wrapped = [GNU_TIME, "--quiet", "--format=%M", f"--output={peak_file}", "--"] + argv
    actions = [(os.POSIX_SPAWN_DUP2, fd, target)
               for fd, target in ((stdin, 0), (stdout, 1), (stderr, 2)) if fd is not None]
    pid = os.posix_spawn(GNU_TIME, wrapped, os.environ, file_actions=actions)
    _peak_files[pid] = peak_file
    return pid


def _peak_kb(pid: int) -> int:
    """The peak resident set size that GNU time wrote for pid (0 if the
    program could not start)."""
    path = _peak_files.pop(pid)
    try:
        with open(path) as report:
            lines = report.read().split()
        return int(lines[-1]) if lines and lines[-1].isdigit() else 0
    finally:
        os.unlink(path)


def wait(started: Dict[int, List[str]], began: Optional[float] = None) -> Dict[int, Usage]:
    """Waits for every process started (pid: argv); the usage of each, its
    wall time from began (a time.perf_counter() reading), or from the call.
    Raises RunFailed, once all have ended, if any failed. No other child of
    this process may end meanwhile."""
    if began is None:
        began = time.perf_counter()
    usages: Dict[int, Usage] = {}
    failed = None
    waiting = dict(started)
    while waiting:
        pid, status, usage = os.wait4(-1, 0)
        argv = waiting.pop(pid)
        usages[pid] = Usage(time.perf_counter() - began, usage.ru_utime, usage.ru_stime, _peak_kb(pid))
        code = os.waitstatus_to_exitcode(status)
        if code != 0 and failed is None:
            failed = RunFailed(f"{' '.join(argv)} exited with status {code}")
    if failed:
        raise failed
    return usages


def run(argv: List[str], stdin: Optional[int] = None, stdout: Optional[int] = None,
        stderr: Optional[int] = None) -> Usage:
    """One run of argv, measured."""
    began = time.perf_counter()
    pid = start(argv, stdin, stdout, stderr)
    return wait({pid: argv}, began)[pid]


def run_together(argvs: Sequence[List[str]], stdout: Optional[int] = None,
                 stderr: Optional[int] = None) -> List[Usage]:
    """Each of argvs, all started at once; the usage of each, its wall time
    until it ended."""
    began = time.perf_counter()
    pids = [start(argv, stdout=stdout, stderr=stderr) for argv in argvs]
    usages = wait(dict(zip(pids, argvs)), began)
    return [usages[pid] for pid in pids]


def start_pipeline(argvs: Sequence[List[str]], stdout: Optional[int] = None,
                   stderr: Optional[int] = None) -> Dict[int, List[str]]:
    """Starts argvs with each one's standard output piped into the next
    one's standard input, the last one's to stdout; the processes started."""
    started: Dict[int, List[str]] = {}
    stdin = None
    for i, argv in enumerate(argvs):
        last = i + 1 == len(argvs)
        read_fd, write_fd = (None, stdout) if last else os.pipe()
        try:
            started[start(argv, stdin, write_fd, stderr)] = argv
        finally:
            if stdin is not None:
                os.close(stdin)
            if not last:
                os.close(write_fd)
        stdin = read_fd
    return started


def run_pipeline(argvs: Sequence[List[str]], stdout: Optional[int] = None,
                 stderr: Optional[int] = None) -> List[Usage]:
    """argvs as a pipeline (start_pipeline), measured: the usage of each."""
    began = time.perf_counter()
    started = start_pipeline(argvs, stdout, stderr)
    usages = wait(started, began)
    return [usages[pid] for pid in started]


def in_turn(items: Sequence[T], round_number: int) -> List[T]:
    """The items in their order in even rounds, reversed in odd ones."""
    return list(items) if round_number % 2 == 0 else list(reversed(items))


def alternate(runs: Sequence[Callable[[], T]], rounds: int) -> List[List[T]]:
    """Each of runs once per round, in turn (in_turn), rounds times; what
    each run gave, round by round."""
    results: List[List[T]] = [[] for _ in runs]
    for r in range(rounds):
        for i in in_turn(range(len(runs)), r):
            results[i].append(runs[i]())
    return results


def median(values: Sequence[float]) -> float:
    return statistics.median(values)


def paired_ratio(values: Sequence[float], bases: Sequence[float]) -> float:
    """The median of each round's value over the same round's base."""
    return statistics.median(v / b for v, b in zip(values, bases))

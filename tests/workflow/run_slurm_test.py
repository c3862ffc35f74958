#!/usr/bin/env python3
"""The workflow submitted through workflow/profiles/slurm to a one-node SLURM
cluster that this test starts on this machine and stops again:

  run_slurm_test.py PATH/TO/corvan-ibd

munged, slurmctld and slurmd run from a scratch directory with their own
key, socket and ports, so that no SLURM or munge already on the machine is
touched. Needs root (the daemons switch users) and Debian's slurm-wlm and
munge; exits 77 (skipped), saying why, when they are missing or SLURM does
not come up here.
"""

import os
import pwd
import signal
import socket
import subprocess
import sys
import tempfile
import time

from workflow_checks import (CHROMOSOMES, SKIP, SNAKEFILE, SOURCE, check, check_results,
                             hand_run_lines, main_guarded, make_chromosomes, run,
                             skip_unless_tools, write_config)

PROFILE = os.path.join(SOURCE, "workflow", "profiles", "slurm")
NODE_CPUS = 2
NODE_MEMORY_MB = 1000
START_TIMEOUT = 30
WORKFLOW_TIMEOUT = 600
RULES = ("corvan_ibd", "merge", "summary", "plots")  # genome runs on the login node


class NotStartable(Exception):
    """SLURM cannot run on this machine; the message says what failed."""


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(condition, what, timeout=START_TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.5)
    raise NotStartable(f"{what} within {timeout} s")


class Daemons:
    """munged, slurmctld and slurmd started from one scratch directory, each
    stopped through its pid file."""

    def __init__(self, scratch):
        self.scratch = scratch
        self.pid_files = []
        self.env = dict(os.environ, SLURM_CONF=os.path.join(scratch, "slurm.conf"))

    def path(self, *names):
        return os.path.join(self.scratch, *names)

    def start(self, command, pid_file, user=None):
        program = os.path.basename(command[0])
        if user is not None:
            command = ["runuser", "-u", user, "--", *command]
        self.pid_files.append(pid_file)
        result = subprocess.run(command, capture_output=True, text=True, timeout=START_TIMEOUT,
                                env=self.env)
        if result.returncode != 0:
            raise NotStartable(f"{program} did not start: "
                               f"{result.stderr.strip() or result.stdout.strip()}")

    def start_munge(self):
        munge_dir = self.path("munge")
        # munged wants its socket's directory searchable by everyone.
        os.makedirs(munge_dir, mode=0o755)
        account = pwd.getpwnam("munge")
        os.chown(munge_dir, account.pw_uid, account.pw_gid)
        key = subprocess.run(["runuser", "-u", "munge", "--", "mungekey", "--create",
                              f"--keyfile={munge_dir}/munge.key"],
                             capture_output=True, text=True, timeout=START_TIMEOUT)
        if key.returncode != 0:
            raise NotStartable(f"mungekey made no key: {key.stderr.strip()}")
        self.start(["/usr/sbin/munged", f"--socket={munge_dir}/socket",
                    f"--key-file={munge_dir}/munge.key", f"--pid-file={munge_dir}/munged.pid",
                    f"--log-file={munge_dir}/munged.log", f"--seed-file={munge_dir}/seed"],
                   os.path.join(munge_dir, "munged.pid"), user="munge")
        wait_for(lambda: os.path.exists(f"{munge_dir}/socket"), "munged made no socket")

    def write_slurm_conf(self):
        host = socket.gethostname().split(".")[0]
        for name in ("state", "spool", "log"):
            os.makedirs(self.path(name))
        settings = {
            "ClusterName": "corvantest",
            "SlurmctldHost": f"{host}(127.0.0.1)",
            "SlurmUser": "root",
            "SlurmdUser": "root",
            "AuthType": "auth/munge",
            "AuthInfo": f"socket={self.path('munge', 'socket')}",
            "SlurmctldPort": free_port(),
            "SlurmdPort": free_port(),
            "StateSaveLocation": self.path("state"),
            "SlurmdSpoolDir": self.path("spool"),
            "SlurmctldPidFile": self.path("slurmctld.pid"),
            "SlurmdPidFile": self.path("slurmd.pid"),
            "SlurmctldLogFile": self.path("log", "slurmctld.log"),
            "SlurmdLogFile": self.path("log", "slurmd.log"),
            # No cgroups, accounting or systemd: what a container allows.
            "ProctrackType": "proctrack/linuxproc",
            "TaskPlugin": "task/none",
            "JobAcctGatherType": "jobacct_gather/none",
            "AccountingStorageType": "accounting_storage/none",
            "SchedulerType": "sched/builtin",
            "SelectType": "select/cons_tres",
            "SelectTypeParameters": "CR_CPU_Memory",
            "ReturnToService": 2,
            "MpiDefault": "none",
        }
        lines = [f"{name}={value}" for name, value in settings.items()]
        lines.append(f"NodeName={host} NodeAddr=127.0.0.1 CPUs={NODE_CPUS} "
                     f"RealMemory={NODE_MEMORY_MB} State=UNKNOWN")
        lines.append(f"PartitionName=test Nodes={host} Default=YES MaxTime=INFINITE State=UP")
        with open(self.env["SLURM_CONF"], "w", encoding="utf-8") as conf:
            conf.write("\n".join(lines) + "\n")

    def node_is_idle(self):
        result = subprocess.run(["sinfo", "-h", "-o", "%t"], capture_output=True, text=True,
                                timeout=START_TIMEOUT, env=self.env)
        return result.returncode == 0 and result.stdout.strip() == "idle"

    def start_slurm(self):
        self.write_slurm_conf()
        self.start(["/usr/sbin/slurmctld", "-f", self.env["SLURM_CONF"]], self.path("slurmctld.pid"))
        self.start(["/usr/sbin/slurmd", "-f", self.env["SLURM_CONF"]], self.path("slurmd.pid"))
        try:
            wait_for(self.node_is_idle, "the node did not become idle")
        except NotStartable as failure:
            raise NotStartable(f"{failure}; {self.log_tail()}") from None

    def log_tail(self):
        tails = []
        for name in ("slurmctld.log", "slurmd.log"):
            try:
                with open(self.path("log", name), encoding="utf-8", errors="replace") as log:
                    tails.append(f"{name}: " + " | ".join(log.read().splitlines()[-3:]))
            except OSError:
                pass
        return "; ".join(tails)

    def stop(self):
        # Last started, first stopped: slurmd, slurmctld, then munged.
        for pid_file in reversed(self.pid_files):
            try:
                with open(pid_file, encoding="utf-8") as text:
                    pid = int(text.read().strip())
            except (OSError, ValueError):
                continue
            stop_process(pid)


def stop_process(pid, timeout=10):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.2)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def check_profile_run(corvan_ibd, daemons, work):
    data = os.path.join(work, "data")
    make_chromosomes(corvan_ibd, data)
    config = os.path.join(work, "config.yaml")
    write_config(config, corvan_ibd, data, "results", mem_mb=200, runtime=5)
    run(["snakemake", "-s", SNAKEFILE, "--configfile", config, "--profile", PROFILE,
         "--jobs", str(NODE_CPUS), "--latency-wait", "5"],
        cwd=work, timeout=WORKFLOW_TIMEOUT, env=daemons.env)
    check_results(os.path.join(work, "results"),
                  hand_run_lines(corvan_ibd, data, os.path.join(work, "by-hand")), data)
    # Each job went through sbatch: its SLURM log is where the profile puts it.
    for rule in RULES:
        logs = os.listdir(os.path.join(work, "logs", "slurm", rule))
        expected = len(CHROMOSOMES) if rule == "corvan_ibd" else 1
        check(len(logs) == expected, f"{rule} has the SLURM logs {logs}, not {expected}")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    corvan_ibd = os.path.abspath(sys.argv[1])
    skip_unless_tools("snakemake", "bgzip", "sbatch", "/usr/sbin/slurmctld", "/usr/sbin/slurmd",
                      "/usr/sbin/munged", "/usr/sbin/mungekey")
    if os.geteuid() != 0:
        print("SKIPPED: starting SLURM's daemons needs root")
        sys.exit(SKIP)
    with tempfile.TemporaryDirectory(prefix="corvan-slurm-") as work:
        # munged runs as the munge user, who must reach its directory inside.
        os.chmod(work, 0o755)
        daemons = Daemons(os.path.join(work, "cluster"))
        os.makedirs(daemons.scratch)
        try:
            daemons.start_munge()
            daemons.start_slurm()
        except NotStartable as failure:
            daemons.stop()
            print(f"SKIPPED: SLURM cannot start on this machine: {failure}")
            sys.exit(SKIP)
        try:
            check_profile_run(corvan_ibd, daemons, os.path.join(work, "run"))
        finally:
            subprocess.run(["scancel", "--user=root"], env=daemons.env, capture_output=True,
                           timeout=START_TIMEOUT)
            daemons.stop()


if __name__ == "__main__":
    sys.exit(main_guarded(main))

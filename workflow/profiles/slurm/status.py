#!/usr/bin/env python3
"""Snakemake cluster-status command for SLURM: prints running, success or
failed for the job id that sbatch --parsable gave.

sacct knows finished jobs where accounting is on; scontrol knows jobs still
held by the controller; a job neither knows has long ended, and Snakemake
then checks its output files itself.
"""

import subprocess
import sys

RUNNING = {"PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "SUSPENDED", "REQUEUED",
           "RESIZING", "SIGNALING", "STAGE_OUT", "REQUEUE_FED", "REQUEUE_HOLD", "RESV_DEL_HOLD"}
UNREACHABLE = "UNREACHABLE"


def run(command):
    """(exit status, standard output, standard error); 1 when it cannot run."""
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as error:
        return 1, "", str(error)
    return result.returncode, result.stdout, result.stderr


def state_from_sacct(job_id):
    status, output, _ = run(["sacct", "-j", job_id, "-X", "-n", "-P", "-o", "State"])
    # "CANCELLED by 1000" and the like: the first word is the state.
    words = output.split() if status == 0 else []
    return words[0] if words else None


def state_from_scontrol(job_id):
    """The job's state; None when the controller no longer knows the job;
    UNREACHABLE when it could not be asked."""
    status, output, error = run(["scontrol", "show", "job", "-o", job_id])
    if status != 0:
        return None if "Invalid job id" in error else UNREACHABLE
    for field in output.split():
        if field.startswith("JobState="):
            return field.split("=", 1)[1]
    return UNREACHABLE


def snakemake_status(state):
    if state is None or state == "COMPLETED":
        return "success"
    # While SLURM cannot be asked, the job is taken to run and asked about again.
    return "running" if state in RUNNING or state == UNREACHABLE else "failed"


def main():
    job_id = sys.argv[1].split(";")[0]  # --parsable may add ";cluster"
    state = state_from_sacct(job_id) or state_from_scontrol(job_id)
    print(snakemake_status(state))


if __name__ == "__main__":
    main()

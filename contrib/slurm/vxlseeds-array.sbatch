#!/bin/bash
# One shard of a vxlseeds survey per task of a Slurm job array.
#
#   sbatch --array=0-63 vxlseeds-array.sbatch DIR 64 SEEDS... [OPTIONS...]
#
# Array task K runs
#
#   vxlseeds SEEDS... OPTIONS... --jobs C --shard K/64 --output DIR/shard-K.vxs
#
# with C the task's CPUs (sbatch --cpus-per-task, 1 when not given), so the
# task uses what Slurm gave it and no more. Its log gets the survey's
# summary line (seeds surveyed and passed). DIR must be a directory every
# node can write (a shared file system) and should hold the shards of one
# request only. A shard file appears only when its survey is complete: a
# task that fails or is killed leaves no file (or the one an earlier run
# left), and a task run twice leaves one complete file.
#
# The number of shards is an argument, not SLURM_ARRAY_TASK_COUNT: that
# counts the tasks of this submission, so re-running two failed tasks
# (sbatch --array=3,17 vxlseeds-array.sbatch DIR 64 ...) would see 2. Give
# the same DIR, number and request as the first time.
#
# More shards than Slurm's MaxArraySize (1001 by default) allows as task
# numbers: submit several arrays, each with VXLSEEDS_SHARD_BASE set to its
# first shard; task K then runs shard VXLSEEDS_SHARD_BASE + K:
#
#   VXLSEEDS_SHARD_BASE=1000 sbatch --array=0-999 vxlseeds-array.sbatch DIR 4000 ...
#
# Then join the shards (vxlseeds-merge.sbatch, or by hand):
#
#   vxlseeds merge DIR/shard-*.vxs --output result
#
# which names the missing shards if any task did not finish.
# The program is `vxlseeds` on the PATH, or $VXLSEEDS (sbatch passes the
# submitting shell's environment on).
#SBATCH --job-name=vxlseeds
#SBATCH --output=vxlseeds-%A_%a.log
set -euo pipefail
if [ $# -lt 3 ] || [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "usage: sbatch --array=0-<N-1> $0 DIR N SEEDS... [OPTIONS...]" >&2
  exit 2
fi
dir=$1
shards=$2
shift 2
shard=$((${VXLSEEDS_SHARD_BASE:-0} + SLURM_ARRAY_TASK_ID))
exec "${VXLSEEDS:-vxlseeds}" "$@" --jobs "${SLURM_CPUS_PER_TASK:-1}" \
  --shard "$shard/$shards" --output "$dir/shard-$shard.vxs"

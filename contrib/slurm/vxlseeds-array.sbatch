#!/bin/bash
# One shard of a vxlseeds survey per task of a Slurm job array.
#
#   sbatch --array=0-63 vxlseeds-array.sbatch DIR 64 SEEDS... [OPTIONS...]
#
# Array task K runs
#
#   vxlseeds --memory M SEEDS... OPTIONS... --jobs C --shard K/64 --output DIR/shard-K.vxs
#
# with C the CPUs the task may really run on (its CPU affinity, as `nproc`
# reads it: with --exclusive that is the whole node, with --cpus-per-task
# those), and M half the memory the task was given (--mem or
# --mem-per-cpu; an OPTIONS --memory overrides it), which bounds --sort
# without --top. DIR must be a directory every node can write (a shared file
# system) and should hold the shards of one request only. A shard file
# appears only when its survey is complete: a task that fails or is killed
# leaves no file (or the one an earlier run left), and a task run twice
# leaves one complete file.
#
# Requests (each overridable on the sbatch command line, which wins over
# these lines): --time=01:00:00, six times the 10 minutes of one core that
# docs/clusters.md plans a shard to take (bench/plan); --mem=2G, room for
# the survey's threads (about 8 MB each with terrain) and --sort's 1 GiB;
# --requeue, so that a task whose node fails runs again; and
# --open-mode=append, so that the requeued task's log keeps the earlier
# run's lines above its own.
#
# Each task's log starts with one line naming the host, the vxlseeds
# version, the shard, the run (SLURM_RESTART_COUNT: 0, then 1 after a
# requeue) and the request, and ends with one line giving the exit code,
# the elapsed time and the shard file's counts:
#
#   vxlseeds-task: host=node17 version=vxlseeds 2.0.0 shard=3/64 run=0 jobs=8 memory=1024M request: 0-4294967295 --where towers=7
#   vxlseeds: 67108864 seeds surveyed, 1503 passed
#   vxlseeds-task: shard=3/64 exit=0 elapsed=412s end surveyed=67108864 passed=1503 records=1503
#
# The number of shards is an argument, not SLURM_ARRAY_TASK_COUNT: that
# counts the tasks of this submission, so re-running two failed tasks
# (sbatch --array=3,17 vxlseeds-array.sbatch DIR 64 ...) would see 2. Give
# the same DIR, number and request as the first time.
#
# More shards than Slurm's MaxArraySize (1001 by default) allows as task
# numbers: submit several arrays, each with VXLSEEDS_SHARD_BASE set to its
# first shard; task K then runs shard VXLSEEDS_SHARD_BASE + K. One merge
# depends on all of them:
#
#   a=$(sbatch --parsable --array=0-999 vxlseeds-array.sbatch DIR 2000 ...)
#   b=$(VXLSEEDS_SHARD_BASE=1000 sbatch --parsable --array=0-999 vxlseeds-array.sbatch DIR 2000 ...)
#   sbatch --dependency=afterany:$a:$b vxlseeds-merge.sbatch DIR result
#
# Then join the shards (vxlseeds-merge.sbatch, also as a tree of merge
# jobs for thousands of shards, or by hand):
#
#   vxlseeds merge DIR/shard-*.vxs --output result
#
# which names the missing shards if any task did not finish.
# The program is `vxlseeds` on the PATH, or $VXLSEEDS (sbatch passes the
# submitting shell's environment on).
#SBATCH --job-name=vxlseeds
#SBATCH --output=vxlseeds-%A_%a.log
#SBATCH --time=01:00:00
#SBATCH --mem=2G
#SBATCH --requeue
#SBATCH --open-mode=append
set -euo pipefail
if [ $# -lt 3 ] || [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "usage: sbatch --array=0-<N-1> $0 DIR N SEEDS... [OPTIONS...]" >&2
  exit 2
fi
dir=$1
shards=$2
shift 2
shard=$((${VXLSEEDS_SHARD_BASE:-0} + SLURM_ARRAY_TASK_ID))
vxlseeds=${VXLSEEDS:-vxlseeds}
output=$dir/shard-$shard.vxs
# The CPUs this task may run on (sched_getaffinity), whatever OMP_NUM_THREADS says.
jobs=$(OMP_NUM_THREADS='' OMP_THREAD_LIMIT='' nproc)
# Half the task's memory for --sort, in MiB: --mem gives SLURM_MEM_PER_NODE,
# --mem-per-cpu SLURM_MEM_PER_CPU.
memory_mb=${SLURM_MEM_PER_NODE:-$((${SLURM_MEM_PER_CPU:-0} * ${SLURM_CPUS_ON_NODE:-1}))}
memory=()
[ "$((memory_mb / 2))" -ge 1 ] && memory=(--memory "$((memory_mb / 2))M")
echo "vxlseeds-task: host=$(hostname) version=$("$vxlseeds" --version) shard=$shard/$shards" \
  "run=${SLURM_RESTART_COUNT:-0} jobs=$jobs memory=${memory[1]:-default} request: $*"
code=0
"$vxlseeds" "${memory[@]}" "$@" --jobs "$jobs" --shard "$shard/$shards" --output "$output" || code=$?
counts="no shard file"
[ "$code" = 0 ] && counts=$(tail -n 1 "$output")
echo "vxlseeds-task: shard=$shard/$shards exit=$code elapsed=${SECONDS}s $counts"
exit "$code"

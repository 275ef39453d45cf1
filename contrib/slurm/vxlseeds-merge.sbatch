#!/bin/bash
# The merge step after vxlseeds-array.sbatch: joins DIR's shard files into
# RESULT, the lines the unsharded survey prints.
#
#   job=$(sbatch --parsable --array=0-63 vxlseeds-array.sbatch DIR 64 SEEDS... [OPTIONS...])
#   sbatch --dependency=afterany:$job vxlseeds-merge.sbatch DIR RESULT [MERGE OPTIONS...]
#
# afterany, not afterok: the merge runs even when a task failed, and then
# fails itself with exit code 2, its log naming the missing shards in the
# form --array takes ("vxlseeds: merge: missing shards 3,17 of 64"). Re-run
# just those tasks and this step again:
#
#   job=$(sbatch --parsable --array=3,17 vxlseeds-array.sbatch DIR 64 SEEDS... [OPTIONS...])
#   sbatch --dependency=afterok:$job vxlseeds-merge.sbatch DIR RESULT
#
# RESULT is written safely: it appears only when the merge succeeded.
# MERGE OPTIONS: --where EXPR narrows the lines further.
#
# A tree of merges, for thousands of shards: with --group G, as an array,
# task K merges DIR/shard-(K*G) ... DIR/shard-(K*G+G-1) (those there) into
# one part, PARTS/shard-K.vxs (vxlseeds merge --as-shard), which the next
# level takes as a shard. 13,668 shards in three levels:
#
#   s=$(sbatch --parsable --array=0-999 ... vxlseeds-array.sbatch DIR 13668 ...)   # and the other arrays
#   a=$(sbatch --parsable --array=0-136 --dependency=afterany:$s vxlseeds-merge.sbatch --group 100 DIR L1)
#   b=$(sbatch --parsable --array=0-13 --dependency=afterany:$a vxlseeds-merge.sbatch --group 10 L1 L2)
#   sbatch --dependency=afterany:$b vxlseeds-merge.sbatch L2 RESULT
#
# Each part holds its shards' numbers, so the last merge still names every
# missing shard of the request, not the parts. The merge itself needs no
# tree: it merges any number of files within the open-file limit, in
# passes; the tree spreads the reading over jobs.
#
# The log starts with the host, the version and the files, and ends with
# the exit code and the elapsed time. The program is `vxlseeds` on the
# PATH, or $VXLSEEDS.
#SBATCH --job-name=vxlseeds-merge
#SBATCH --output=vxlseeds-merge-%j.log
#SBATCH --time=01:00:00
#SBATCH --mem=2G
#SBATCH --requeue
#SBATCH --open-mode=append
set -euo pipefail
group=0
if [ "${1:-}" = --group ]; then
  group=${2:?--group needs a number of files}
  shift 2
fi
if [ $# -lt 2 ] || { [ "$group" != 0 ] && [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; }; then
  echo "usage: sbatch $0 DIR RESULT [MERGE OPTIONS...]" >&2
  echo "       sbatch --array=0-<K> $0 --group G DIR PARTS" >&2
  exit 2
fi
dir=$1
out=$2
shift 2
vxlseeds=${VXLSEEDS:-vxlseeds}
if [ "$group" = 0 ]; then
  files=("$dir"/shard-*.vxs)
  arguments=("${files[@]}" --output "$out" "$@")
else
  files=()
  first=$((SLURM_ARRAY_TASK_ID * group))
  for k in $(seq "$first" $((first + group - 1))); do
    [ -e "$dir/shard-$k.vxs" ] && files+=("$dir/shard-$k.vxs")
  done
  mkdir -p "$out"
  arguments=("${files[@]}" --as-shard --output "$out/shard-$SLURM_ARRAY_TASK_ID.vxs" "$@")
fi
echo "vxlseeds-merge: host=$(hostname) version=$("$vxlseeds" --version) run=${SLURM_RESTART_COUNT:-0}" \
  "files=${#files[@]} from $dir into $out"
code=0
if [ "${#files[@]}" -gt 0 ] && [ -e "${files[0]}" ]; then
  "$vxlseeds" merge "${arguments[@]}" || code=$?
else
  echo "vxlseeds-merge: no shard files in $dir for this task" >&2
  code=2
fi
echo "vxlseeds-merge: exit=$code elapsed=${SECONDS}s"
exit "$code"

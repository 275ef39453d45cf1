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
#SBATCH --job-name=vxlseeds-merge
#SBATCH --output=vxlseeds-merge-%j.log
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: sbatch $0 DIR RESULT [MERGE OPTIONS...]" >&2
  exit 2
fi
dir=$1
result=$2
shift 2
exec "${VXLSEEDS:-vxlseeds}" merge "$dir"/shard-*.vxs --output "$result" "$@"

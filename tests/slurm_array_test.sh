#!/usr/bin/env bash
# The Slurm recipe end to end, on a real cluster: run inside
# contrib/slurm/one-node-cluster (which exports SLURM_CONF), as .ci/run does:
#
#   contrib/slurm/one-node-cluster tests/slurm_array_test.sh build/release/vxlseeds
#
# Submits the repository's batch scripts (contrib/slurm/) for an 8-task
# array and the dependent merge job, and compares the result with the
# unsharded survey, byte for byte; each task's log starts and ends with its
# own line. Then the faults a cluster has: a task that fails and a task that
# is killed (the merge names both missing shards, and re-running only those
# two tasks completes the result), a shard file cut short (refused), two
# runs of the same shard at once (one complete file, no temporary file left
# behind), and a task requeued while it runs (its log keeps the first run's
# lines). Then the recipes for many shards: two arrays and one merge that
# depends on both, and a tree of merge jobs over 40 shards.
set -euo pipefail

vxlseeds=$(realpath "${1:?usage: $0 PATH/TO/vxlseeds}")
here=$(cd "$(dirname "$0")/.." && pwd)
array_script=$here/contrib/slurm/vxlseeds-array.sbatch
merge_script=$here/contrib/slurm/vxlseeds-merge.sbatch
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir shards logs
export VXLSEEDS=$vxlseeds

fail() {
  echo "slurm_array_test: FAIL: $*" >&2
  for log in logs/*; do [ -s "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }; done
  exit 1
}
pass() { echo "slurm_array_test: ok: $*"; }

# Waits until job $1 has left the queue.
wait_gone() {
  for _ in $(seq 300); do [ -z "$(squeue -h -j "$1" -o %i 2>/dev/null)" ] && return 0; sleep 0.2; done
  fail "job $1 still queued after 60 s"
}

request=(1-96 --where 'towers=7' --sort -balance --top 9 --json)
"$vxlseeds" "${request[@]}" -q >whole.jsonl
[ "$(wc -l <whole.jsonl)" = 9 ] || fail "the unsharded survey printed $(wc -l <whole.jsonl) lines, not 9"

# 1. The 8-task array and the dependent merge job.
job=$(sbatch --parsable --array=0-7 -o "logs/%A_%a.out" "$array_script" shards 8 "${request[@]}")
sbatch --wait -o logs/merge.out --dependency="afterany:$job" "$merge_script" shards merged.jsonl >/dev/null ||
  fail "the merge job failed"
[ "$(ls shards | wc -l)" = 8 ] || fail "expected 8 shard files, found: $(ls shards)"
cmp whole.jsonl merged.jsonl || fail "the merged result differs from the unsharded survey"
pass "8-task array + merge job = unsharded survey"
log=$(ls logs/*_3.out)
head -n 1 "$log" | grep -q "^vxlseeds-task: host=$(hostname) version=vxlseeds [0-9.]* shard=3/8 run=0 jobs=[0-9]* memory=1024M request: 1-96 --where towers=7 " ||
  fail "task 3's log starts: $(head -n 1 "$log")"
tail -n 1 "$log" | grep -Eq '^vxlseeds-task: shard=3/8 exit=0 elapsed=[0-9]+s end surveyed=12 passed=[0-9]+ records=[0-9]+$' ||
  fail "task 3's log ends: $(tail -n 1 "$log")"
pass "a task's log: $(head -n 1 "$log" | cut -c1-60)... / $(tail -n 1 "$log")"

# 2. Task 3 fails and task 5 is killed in the middle of its survey (held
# there with SIGSTOP until scancel sends SIGCONT and SIGTERM); the merge
# names both.
rm shards/*
cat >faulty-vxlseeds <<EOF
#!/bin/bash
[ "\$SLURM_ARRAY_TASK_ID" = 3 ] && { echo "task 3 fails on purpose" >&2; exit 1; }
[ "\$SLURM_ARRAY_TASK_ID" != 5 ] && exec "$vxlseeds" "\$@"
"$vxlseeds" "\$@" &
kill -STOP \$!
wait \$!
EOF
chmod +x faulty-vxlseeds
job=$(VXLSEEDS=$work/faulty-vxlseeds sbatch --parsable --array=0-7 -o "logs/%A_%a.out" "$array_script" shards 8 "${request[@]}")
for _ in $(seq 300); do
  [ "$(ls shards | wc -l)" = 6 ] && [ "$(squeue -h -j "$job" -o %i | wc -l)" = 1 ] && break
  sleep 0.2
done
[ "$(squeue -h -j "$job" -o %i)" = "${job}_5" ] || fail "expected only task 5 to be left running: $(squeue -h -j "$job")"
scancel "${job}_5"
wait_gone "$job"
[ "$(ls -A shards)" = "$(printf 'shard-%s.vxs\n' 0 1 2 4 6 7)" ] || fail "files after the faults: $(ls -A shards)"
set +e
"$vxlseeds" merge shards/shard-*.vxs >partial.jsonl 2>merge.err
code=$?
set -e
[ "$code" = 2 ] || fail "merge with two shards missing exited $code"
grep -qx 'vxlseeds: merge: missing shards 3,5 of 8' merge.err || fail "merge said: $(cat merge.err)"
[ ! -s partial.jsonl ] || fail "merge printed lines although shards were missing"
pass "failed task 3 and killed task 5: merge names missing shards 3,5 and prints nothing"

# The re-run as two tasks numbered from a base, as for more shards than MaxArraySize.
VXLSEEDS_SHARD_BASE=3 sbatch --wait --array=0,2 -o "logs/%A_%a.out" "$array_script" shards 8 "${request[@]}" >/dev/null ||
  fail "the re-run of tasks 3 and 5 failed"
"$vxlseeds" merge -q shards/shard-*.vxs >merged.jsonl || fail "merge after the re-run failed"
cmp whole.jsonl merged.jsonl || fail "the result after the re-run differs from the unsharded survey"
pass "re-running only shards 3 and 5 (tasks 0 and 2 from base 3) completes the result"

# 3. A node writes a partial file: the merge refuses it; the shard's re-run replaces it.
cp shards/shard-6.vxs shard-6.good
head -c "$(($(stat -c %s shard-6.good) - 10))" shard-6.good >shards/shard-6.vxs
set +e
"$vxlseeds" merge shards/shard-*.vxs >/dev/null 2>merge.err
code=$?
set -e
[ "$code" = 2 ] || fail "merge of a cut file exited $code"
grep -q '^vxlseeds: merge: shards/shard-6.vxs: truncated' merge.err || fail "merge said: $(cat merge.err)"
pass "a partial shard file is refused: $(cat merge.err)"
sbatch --wait --array=6 -o "logs/%A_%a.out" "$array_script" shards 8 "${request[@]}" >/dev/null
cmp shard-6.good shards/shard-6.vxs || fail "the re-run of shard 6 wrote another file"

# 4. Two tasks of the same shard at once: one complete file, nothing else left.
rm shards/shard-2.vxs
sbatch --wait --array=2 -o "logs/%A_%a.out" "$array_script" shards 8 "${request[@]}" >/dev/null &
first=$!
sbatch --wait --array=2 -o "logs/%A_%a.out" "$array_script" shards 8 "${request[@]}" >/dev/null &
second=$!
wait "$first" || fail "the first run of shard 2 failed"
wait "$second" || fail "the second run of shard 2 failed"
[ "$(ls -A shards | wc -l)" = 8 ] || fail "expected just the 8 shard files, found: $(ls -A shards)"
"$vxlseeds" merge -q shards/shard-*.vxs >merged.jsonl || fail "merge after two runs of shard 2 failed"
cmp whole.jsonl merged.jsonl || fail "the result after two runs of shard 2 differs"
pass "two runs of shard 2 leave one complete file"

# 5. A task requeued while it runs (as after a node failure): it runs again,
# and its log keeps the first run's lines above the second's.
rm shards/shard-4.vxs
cat >slow-vxlseeds <<EOF
#!/bin/bash
[ "\${SLURM_RESTART_COUNT:-0}" = 0 ] && [ "\$1" != --version ] && { echo "first run, held" >&2; sleep 300; }
exec "$vxlseeds" "\$@"
EOF
chmod +x slow-vxlseeds
job=$(VXLSEEDS=$work/slow-vxlseeds sbatch --parsable --array=4 -o "logs/requeue-%a.out" "$array_script" shards 8 "${request[@]}")
for _ in $(seq 300); do grep -q "first run, held" logs/requeue-4.out 2>/dev/null && break; sleep 0.2; done
grep -q "first run, held" logs/requeue-4.out || fail "the task to requeue did not start"
scontrol requeue "${job}_4" || fail "scontrol requeue failed"
# A requeued job waits a while (its begin time set ahead) before it may
# start again; not here, once it is pending.
for _ in $(seq 300); do
  [ "$(squeue -h -j "${job}_4" -o %T)" = PENDING ] && scontrol update jobid="${job}_4" StartTime=now && break
  sleep 0.2
done
for _ in $(seq 900); do [ -e shards/shard-4.vxs ] && [ -z "$(squeue -h -j "$job" -o %i)" ] && break; sleep 0.2; done
[ -e shards/shard-4.vxs ] || fail "the requeued task wrote no shard: $(squeue -j "$job"; cat logs/requeue-4.out)"
[ "$(grep -c '^vxlseeds-task: host=.* shard=4/8 run=' logs/requeue-4.out)" = 2 ] || fail "log: $(cat logs/requeue-4.out)"
grep -q "shard=4/8 run=0 " logs/requeue-4.out && grep -q "shard=4/8 run=1 " logs/requeue-4.out || fail "log: $(cat logs/requeue-4.out)"
"$vxlseeds" merge -q shards/shard-*.vxs >merged.jsonl || fail "merge after the requeue failed"
cmp whole.jsonl merged.jsonl || fail "the result after the requeue differs"
pass "a requeued task runs again, its log holding both runs"

# 6. Two arrays (shards 0-3, and 4-7 from VXLSEEDS_SHARD_BASE=4) and one merge that depends on both.
rm shards/*
a=$(sbatch --parsable --array=0-3 -o "logs/%A_%a.out" "$array_script" shards 8 "${request[@]}")
b=$(VXLSEEDS_SHARD_BASE=4 sbatch --parsable --array=0-3 -o "logs/%A_%a.out" "$array_script" shards 8 "${request[@]}")
rm -f merged.jsonl
sbatch --wait -o logs/merge2.out --dependency="afterany:$a:$b" "$merge_script" shards merged.jsonl >/dev/null ||
  fail "the merge after two arrays failed"
cmp whole.jsonl merged.jsonl || fail "the merge after two arrays differs"
pass "two arrays and one merge depending on both = unsharded survey"

# 7. A tree of merge jobs: 40 shards, 5 parts of 8, then the last merge.
rm shards/*
job=$(sbatch --parsable --array=0-39 -o "logs/%A_%a.out" "$array_script" shards 40 "${request[@]}")
parts=$(sbatch --parsable --array=0-4 -o "logs/%A_%a.out" --dependency="afterany:$job" "$merge_script" --group 8 shards level1)
rm -f merged.jsonl
sbatch --wait -o logs/merge3.out --dependency="afterany:$parts" "$merge_script" level1 merged.jsonl >/dev/null ||
  fail "the last merge of the tree failed"
[ "$(ls level1)" = "$(printf 'shard-%s.vxs\n' 0 1 2 3 4)" ] || fail "parts: $(ls level1)"
head -n 1 level1/shard-2.vxs | grep -q " shard=16-23/40 " || fail "part 2: $(head -n 1 level1/shard-2.vxs)"
cmp whole.jsonl merged.jsonl || fail "the tree merge differs"
rm level1/shard-2.vxs
set +e
"$vxlseeds" merge level1/shard-*.vxs >/dev/null 2>merge.err
code=$?
set -e
[ "$code" = 2 ] && grep -qx 'vxlseeds: merge: missing shards 16-23 of 40' merge.err || fail "without part 2: $code $(cat merge.err)"
pass "a tree of merge jobs (40 shards, 5 parts) = unsharded survey; a missing part is named by its shards"

#!/usr/bin/env bash
# The GNU parallel recipe end to end (contrib/parallel/vxlseeds-parallel):
#
#   tests/parallel_recipe_test.sh build/release/vxlseeds
#
# 1. Local jobs: 8 shards, one of which fails; the merge names it, and the
#    same command run again runs that shard alone (parallel's joblog) and
#    completes the result, byte for byte the unsharded survey.
# 2. Over ssh (--sshlogin): an sshd of the test's own on 127.0.0.1 (a free
#    high port, host and user keys made for the run in a temporary
#    directory, no other configuration) stands for two hosts; every shard
#    runs in its own directory there and its file comes back with rsync.
#    As root, openssh-server and rsync are installed when missing (the
#    package's own sshd is not started); without sshd, and not root, the ssh
#    part is skipped with a note. The test's sshd is stopped at the end,
#    whatever happens.
set -euo pipefail

vxlseeds=$(realpath "${1:?usage: $0 PATH/TO/vxlseeds}")
recipe=$(cd "$(dirname "$0")/.." && pwd)/contrib/parallel/vxlseeds-parallel
work=$(mktemp -d)
sshd_pid=
cleanup() {
  if [ -n "$sshd_pid" ]; then
    kill "$sshd_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$sshd_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

fail() {
  echo "parallel_recipe_test: FAIL: $*" >&2
  exit 1
}
pass() { echo "parallel_recipe_test: ok: $*"; }

request=(1-80 --where 'water<0.05' --sort ground_mean --top 11 --csv)
"$vxlseeds" "${request[@]}" -q >whole.csv
[ "$(wc -l <whole.csv)" = 12 ] || fail "the unsharded survey printed $(wc -l <whole.csv) lines, not 12"

# 1. Local jobs, shard 5 failing the first time.
cat >faulty-vxlseeds <<EOF
#!/bin/bash
case " \$* " in *" --shard 5/8 "*) echo "shard 5 fails on purpose" >&2; exit 1 ;; esac
exec "$vxlseeds" "\$@"
EOF
chmod +x faulty-vxlseeds
set +e
VXLSEEDS=$work/faulty-vxlseeds "$recipe" -j 4 -- local 8 "${request[@]}" 2>run.err
code=$?
set -e
[ "$code" = 1 ] || fail "with one shard failing the recipe exited $code: $(cat run.err)"
set +e
"$vxlseeds" merge local/shard-*.vxs >/dev/null 2>merge.err
code=$?
set -e
[ "$code" = 2 ] && grep -qx 'vxlseeds: merge: missing shards 5 of 8' merge.err || fail "merge said ($code): $(cat merge.err)"
VXLSEEDS=$vxlseeds "$recipe" -j 4 -- local 8 "${request[@]}" || fail "the second run failed"
[ "$(grep -c -- '--shard 5/8' local/joblog)" = 2 ] && [ "$(grep -c -- '--shard 0/8' local/joblog)" = 1 ] ||
  fail "the second run did not run shard 5 alone: $(cat local/joblog)"
"$vxlseeds" merge -q local/shard-*.vxs >merged.csv
cmp whole.csv merged.csv || fail "local shards merged differ from the unsharded survey"
pass "local jobs: failed shard 5 named by merge, re-run alone, result = unsharded survey"

set +e
"$recipe" -j 4 -- local 8 1-80 --json 2>other.err
code=$?
set -e
[ "$code" = 2 ] && grep -q 'holds the shards of another request' other.err || fail "another request in the same DIR: $code $(cat other.err)"
pass "a directory of another request's shards is refused"

# 2. Over ssh, two "hosts" on a loopback sshd.
if ! command -v sshd >/dev/null && [ ! -x /usr/sbin/sshd ] || ! command -v rsync >/dev/null; then
  if [ "$(id -u)" != 0 ]; then
    echo "parallel_recipe_test: skipped the ssh part: no sshd or rsync here, and not root to install them"
    exit 0
  fi
  # Install without letting the package start its own sshd on port 22.
  made_policy=
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    made_policy=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends openssh-server openssh-client rsync >&2
  [ -n "$made_policy" ] && rm -f /usr/sbin/policy-rc.d
fi
mkdir -p ssh
chmod 700 ssh
ssh-keygen -q -t ed25519 -N '' -f ssh/host_key
ssh-keygen -q -t ed25519 -N '' -f ssh/user_key
cp ssh/user_key.pub ssh/authorized_keys
echo "recipe-test-host $(cat ssh/host_key.pub)" >ssh/known_hosts
port=22222
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
[ -d /run/sshd ] || install -d -m 755 /run/sshd  # sshd's privilege separation directory
/usr/sbin/sshd -f /dev/null -h "$work/ssh/host_key" -o ListenAddress="127.0.0.1:$port" \
  -o PidFile="$work/ssh/sshd.pid" -o AuthorizedKeysFile="$work/ssh/authorized_keys" -o StrictModes=no \
  -o PasswordAuthentication=no -o KbdInteractiveAuthentication=no -o PermitRootLogin=prohibit-password \
  -o UsePAM=no -o MaxStartups=64 -o MaxSessions=64 -E "$work/ssh/sshd.log"
for _ in $(seq 50); do [ -s ssh/sshd.pid ] && break; sleep 0.1; done
sshd_pid=$(cat ssh/sshd.pid)
cat >ssh/config <<EOF
Host node1 node2
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $work/ssh/user_key
  IdentitiesOnly yes
  HostKeyAlias recipe-test-host
  UserKnownHostsFile $work/ssh/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
EOF
ssh -F ssh/config node1 true || fail "cannot log in to the test's sshd: $(tail -5 ssh/sshd.log)"

VXLSEEDS=$vxlseeds "$recipe" --ssh "ssh -F $work/ssh/config" -S 2/node1,2/node2 -- remote 8 "${request[@]}" ||
  fail "the recipe over ssh failed"
tail -n +2 remote/joblog | cut -f 2 | sort | uniq -c | awk '{ printf "%s ran %s shards; ", $2, $1 }' >hosts.txt
grep -q 'node1 ran' hosts.txt && grep -q 'node2 ran' hosts.txt || fail "not both hosts ran shards: $(cat hosts.txt)"
[ "$(ls remote/shard-*.vxs | wc -l)" = 8 ] || fail "expected 8 shard files back, found: $(ls remote)"
"$vxlseeds" merge -q remote/shard-*.vxs >merged-remote.csv
cmp whole.csv merged-remote.csv || fail "shards from ssh hosts merged differ from the unsharded survey"
pass "over ssh (--sshlogin, files returned by rsync): $(cat hosts.txt)result = unsharded survey"

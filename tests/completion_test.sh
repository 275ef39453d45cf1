#!/usr/bin/env bash
# The bash completions in docs/bash-completion, driven as bash drives them:
# COMP_WORDS and COMP_CWORD set, the function called, COMPREPLY read.
# vxlview's subcommands, views and options are checked against its own
# usage text, so that a new subcommand, view or option without its
# completion fails here.
#
#   completion_test.sh COMPLETION_DIR VXLVIEW_BINARY
set -u
completion_dir=$1
vxlview=$2
failures=0
checks=0

source "$completion_dir/vxlview"
source "$completion_dir/vxlseeds"

# expect FUNCTION "EXPECTED REPLIES" WORD... : completes the last word.
# The expected replies are words without blanks or wildcards.
expect() {
  local function=$1 expected=$2
  shift 2
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$function"
  # Replies are compared as sets: file names come in directory order.
  local got want
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
  want=$(printf '%s\n' $expected | sort | xargs)
  checks=$((checks + 1))
  if [[ $got != "$want" ]]; then
    echo "FAIL: $* -> '$got', expected '$expected'"
    failures=$((failures + 1))
  fi
}

usage=$("$vxlview" --help)
commands=$(sed -n 's/^\(usage:\)\{0,1\} *vxlview \([a-z]\{1,\}\).*/\2/p' <<<"$usage" | tr '\n' ' ')
views=$(grep -o -- '--view [a-z|]*' <<<"$usage" | head -1 | cut -d' ' -f2 | tr '|' ' ')
# The options in the usage lines of png (up to the diff line), of diff and of info.
png_options=$(sed -n '/vxlview png/,/vxlview diff/p' <<<"$usage" | sed '$d' | grep -o -- '--[a-z-]*' | sort -u | xargs)
diff_options=$(grep -- 'vxlview diff' <<<"$usage" | grep -o -- '--[a-z-]*' | sort -u | xargs)
info_options=$(grep -- 'vxlview info' <<<"$usage" | grep -o -- '--[a-z-]*' | sort -u | xargs)
# page's options: in its paragraph of the help, from "page" to the next blank line.
page_options=$(sed -n '/^page /,/^$/p' <<<"$usage" | grep -oE -- '(^| )-{1,2}[a-z]+' | tr -d ' ' | sort -u | xargs)
[[ -n $commands && -n $views && -n $png_options && -n $diff_options && -n $info_options && -n $page_options ]] ||
  { echo "FAIL: cannot read commands, views and options from vxlview --help"; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" && touch map.vxl mine.png && mkdir gallery

expect _vxlview "${commands% } -h --help --version" vxlview ""
expect _vxlview "--help" vxlview --he
expect _vxlview "$views" vxlview png map.vxl --view ""
expect _vxlview "$views" vxlview png map.vxl --view =
expect _vxlview "iso" vxlview png --view = i
expect _vxlview "$png_options" vxlview png map.vxl --
expect _vxlview "--depth" vxlview png --view height --de
expect _vxlview "1 2 3 4 5 6 7 8" vxlview png --scale ""
expect _vxlview "8 16" vxlview png --depth ""
expect _vxlview "0,0 511,0 0,511 511,511" vxlview png --view iso --corner ""
expect _vxlview "$diff_options" vxlview diff a.vxl b.vxl --
expect _vxlview "map.vxl mine.png" vxlview diff a.vxl b.vxl --png m
expect _vxlview "$info_options" vxlview info map.vxl --
expect _vxlview "map.vxl mine.png" vxlview info m
expect _vxlview "map.vxl" vxlview diff mine.png ma
expect _vxlview "$page_options" vxlview page map.vxl -
expect _vxlview "map.vxl mine.png" vxlview page -o m
expect _vxlview "" vxlview frob m

expect _vxlseeds "--sort --start-regions --shard --seeds-from" vxlseeds 1-64 --s
expect _vxlseeds "blue.mean blue.water blue.nearest_tower blue.sd blue.towers balance" vxlseeds 1-64 --sort b
expect _vxlseeds "fairness" vxlseeds 1-64 --sort f
expect _vxlseeds "--seeds-from" vxlseeds --see
expect _vxlseeds "--progress" vxlseeds 1-64 --pro
expect _vxlseeds "water" vxlseeds 1-64 --where wa
expect _vxlseeds "seed,sites seed,sites.xy" vxlseeds 1-64 --fields seed,sit
expect _vxlseeds "--fields" vxlseeds 1-64 --fi
expect _vxlseeds "gallery" vxlseeds 1-64 --gallery g
expect _vxlseeds "" vxlseeds 1-64 --jobs ""
expect _vxlseeds "--output" vxlseeds 1-64 --ou
expect _vxlseeds "merge" vxlseeds m
expect _vxlseeds "" vxlseeds 1
expect _vxlseeds "map.vxl" vxlseeds merge ma
expect _vxlseeds "--allow-repeats" vxlseeds 1-64 --al
expect _vxlseeds "--memory --maps" vxlseeds 1-64 --m
expect _vxlseeds "--as-shard" vxlseeds merge s.vxs --as
expect _vxlseeds "" vxlseeds 1-64 --memory ""

echo "$((checks - failures)) passed, $failures failed"
[[ $failures -eq 0 ]]

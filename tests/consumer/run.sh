#!/usr/bin/env bash
# Checks that every header vxlforge installed in PREFIX compiles on its own,
# then builds and runs the consumer programs against it, once through its
# CMake package (find_package) and once through pkg-config, each against the
# shared and the static library.
#
#   tests/consumer/run.sh PREFIX
set -euo pipefail
prefix=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "+ every installed header compiles on its own"
include_dir=$(find "$prefix" -path '*/include/vxlforge' -type d | head -n 1)
headers=0
while IFS= read -r header; do
  name=${header#"$include_dir"/}
  if [ "$name" = vxlforge.h ]; then
    echo "#include <vxlforge/$name>" | cc -std=c99 -Wall -Wextra -Werror -fsyntax-only -I"$include_dir/.." -x c -
  fi
  echo "#include <vxlforge/$name>" | c++ -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$include_dir/.." -x c++ -
  headers=$((headers + 1))
done < <(find "$include_dir" -name '*.h' | sort)
echo "$headers headers"

echo "+ find_package(vxlforge) from $prefix"
cmake -S "$here" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake"
ctest --test-dir "$work/cmake" --output-on-failure

echo "+ pkg-config vxlforge from $prefix"
# lib/ under most prefixes, lib/<multiarch>/ under /usr on Debian.
pc_file=$(find "$prefix" -path '*/pkgconfig/vxlforge.pc' | head -n 1)
[ -n "$pc_file" ] || { echo "no vxlforge.pc under $prefix" >&2; exit 1; }
PKG_CONFIG_PATH=$(dirname "$pc_file")
export PKG_CONFIG_PATH
libdir=$(pkg-config --variable=libdir vxlforge)
cflags=$(pkg-config --cflags vxlforge)
libs=$(pkg-config --libs vxlforge)
static_libs=$(pkg-config --libs --static vxlforge)
mkdir -p "$work/pc"
# shellcheck disable=SC2086  # the flags are words
cc -std=c99 -Wall -Wextra -Werror $cflags "$here/seed_digest.c" $libs -o "$work/pc/seed_digest_c"
# shellcheck disable=SC2086
c++ -std=c++20 -Wall -Wextra -Werror $cflags "$here/seed_digest.cpp" $libs -o "$work/pc/seed_digest_cpp"
# The static library: -lvxlforge taken from libvxlforge.a, and what it needs.
static_libs=${static_libs/-lvxlforge/-Wl,-Bstatic -lvxlforge -Wl,-Bdynamic}
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -Werror $cflags "$here/seed_digest.c" $static_libs -o "$work/pc/seed_digest_c_static"
LD_LIBRARY_PATH="$libdir" "$work/pc/seed_digest_c"
LD_LIBRARY_PATH="$libdir" "$work/pc/seed_digest_cpp"
"$work/pc/seed_digest_c_static"
echo "consumers built by find_package and by pkg-config; every program passed"

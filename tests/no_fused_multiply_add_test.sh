#!/usr/bin/env bash
# The project's machine code holds no fused multiply-add instruction. A fused
# a * b + c rounds once where the map's arithmetic rounds the product and then
# the sum, so one such instruction in the generator can change map bytes on
# one architecture only. GCC fuses by default on arm64; -ffp-contract=off on
# every compile line stops it, and this checks the result.
#
#   no_fused_multiply_add_test.sh OBJDUMP PROCESSOR FILE...
#
# Disassembles each archive or executable with OBJDUMP and names the object
# file, the function and the instruction of every fused multiply-add found.
# So that an unreadable file or a wrong disassembler cannot pass, the
# disassembly must also contain floating-point multiplies (fused or not). Exit 77 (skipped)
# for a processor whose fused instructions are not listed here.
set -euo pipefail
objdump=$1
processor=$2
shift 2

case "$processor" in
  aarch64 | arm64)
    fused='^(fn?madd|fn?msub|fmla|fmls|fmlal2?|fmlsl2?)$'  # scalar and vector forms
    multiply='^fmul$' ;;
  x86_64 | AMD64 | amd64)
    fused='^vfn?m(add|sub)'  # FMA3 and FMA4: vfmadd231sd, vfnmsub132pd, vfmaddsubpd ...
    multiply='^v?mul[sp]d$' ;;
  *)
    echo "no list of fused multiply-add instructions for $processor: skipped"
    exit 77 ;;
esac

failures=0
multiplies=0
for file in "$@"; do
  if ! listing=$("$objdump" -d --no-show-raw-insn "$file" 2>&1); then
    echo "$objdump cannot disassemble $file: $listing" >&2
    exit 1
  fi
  report=$(awk -F'\t' -v fused="$fused" -v multiply="$multiply" -v file="$file" '
    /file format/ { object = $1; sub(/:.*/, "", object) }
    /^[0-9a-f]+ <.*>:$/ { function_name = $0; sub(/^[^<]*</, "", function_name); sub(/>:$/, "", function_name) }
    NF >= 2 && $1 ~ /^ *[0-9a-f]+: *$/ {
      mnemonic = $2; sub(/ .*/, "", mnemonic)
      if (mnemonic ~ multiply || mnemonic ~ fused) multiplies++
      if (mnemonic ~ fused) {
        instruction = $2
        for (i = 3; i <= NF; i++) instruction = instruction " " $i
        printf "fused: %s: %s: %s\n", object, function_name, instruction
      }
    }
    END { printf "multiplies: %d\n", multiplies }' <<<"$listing")
  found=$(grep -c '^fused: ' <<<"$report" || true)
  if [ "$found" -gt 0 ]; then
    grep '^fused: ' <<<"$report" | sed 's/^fused: //' >&2
    failures=$((failures + found))
  fi
  multiplies=$((multiplies + $(sed -n 's/^multiplies: //p' <<<"$report")))
done

if [ "$failures" -gt 0 ]; then
  echo "$failures fused multiply-add instructions in $processor code" >&2
  exit 1
fi
if [ "$multiplies" -eq 0 ]; then
  echo "no floating-point multiply in the disassembly of $*: wrong disassembler for $processor?" >&2
  exit 1
fi
echo "no fused multiply-add among $# files ($multiplies floating-point multiplies seen, $processor)"

#!/usr/bin/env bash
# Usage: fuzz/coverage.sh TARGET CORPUS...
# Prints the line coverage of src/ that the inputs in the CORPUS directories
# (or files) reach through the fuzz target TARGET (load_write_fuzz or
# evaluate_fuzz): the whole of src/, then each of the largest files and of
# the files the targets are meant to reach. The target's checks are built
# with clang's source-based coverage, without the fuzzer, into
# fuzz/out/cov/ (build.sh --coverage), and replay every input once (see
# replay_main.cpp).
# Installs llvm-cov and llvm-profdata (Debian's llvm-14) when they are
# missing.
set -euo pipefail

target="${1:?usage: fuzz/coverage.sh TARGET CORPUS...}"
shift
[ "$#" -gt 0 ] || { echo "usage: fuzz/coverage.sh TARGET CORPUS..." >&2; exit 2; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
out="$here/out/cov"

tool() {
  local name="$1"
  if command -v "$name" >/dev/null 2>&1; then
    echo "$name"
  elif command -v "$name-14" >/dev/null 2>&1; then
    echo "$name-14"
  fi
}
if [ -z "$(tool llvm-cov)" ] || [ -z "$(tool llvm-profdata)" ]; then
  echo "coverage.sh: installing the llvm-14 tools" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq llvm-14 >/dev/null
fi
llvm_cov="$(tool llvm-cov)"
llvm_profdata="$(tool llvm-profdata)"

"$here/build.sh" --coverage >"$here/out/build-coverage.log" 2>&1 ||
  { cat "$here/out/build-coverage.log" >&2; exit 1; }
binary="$out/$target"

rm -f "$out/$target".*.profraw
LLVM_PROFILE_FILE="$out/$target.%p.profraw" "$binary" "$@" >/dev/null
"$llvm_profdata" merge -sparse "$out/$target".*.profraw -o "$out/$target.profdata"
rm -f "$out/$target".*.profraw

# llvm-cov's report: a line per file, Lines and Missed Lines in columns 8
# and 9, and a TOTAL line.
report="$("$llvm_cov" report "$binary" -instr-profile="$out/$target.profdata" \
  -ignore-filename-regex='(/usr/|/fuzz/)')"
echo "line coverage of src/ by the $target corpus:"
awk '$1 == "TOTAL" { printf "  %-28s %6d lines %6.1f %%\n", "all of src/", $8, 100 * ($8 - $9) / ($8 ? $8 : 1) }' \
  <<<"$report"
# The twelve largest files, and the files the fuzz targets are meant to reach.
# Its file names are relative to src/, or absolute when not all lie there.
awk -v root="$root/src/" '$1 ~ /\.(cpp|h)$/ { name = $1; sub(root, "", name); print name, $8, $9 }' \
  <<<"$report" | sort -k2,2nr | awk '
  BEGIN {
    n = split("driver/loader.cpp driver/block_lines.h eval/shared_scan.cpp driver/result_writer.cpp base/output_buffer.cpp", f, " ")
    for (i = 1; i <= n; i++) wanted[f[i]] = 1
  }
  NR <= 12 || ($1 in wanted) { printf "  %-28s %6d lines %6.1f %%\n", $1, $2, 100 * ($2 - $3) / ($2 ? $2 : 1) }'

#!/usr/bin/env bash
# Runs relrule on four large inputs and prints, for each, the input size, the
# wall time and the peak resident memory, so that memory can be checked
# against the size of the data:
#   line      one row holding a single 64 MiB value, copied by one rule
#   rows      10,000,000 rows of two integer columns, filtered by one rule
#   rules     100,000 rules over 100 relations of 1,000 rows
#   relations 10,000 relations of 10 rows, each read by one rule
# Usage: bench/large_inputs.sh [WORKDIR]   (default bench/out/large)
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-bench/out/large}
mkdir -p "$work"

if [ ! -x /usr/bin/time ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time >/dev/null
fi
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target relrule >/dev/null
bin=build/release/src/relrule

gen_line() {
  { printf 'c(X)<-t(X)\n\nt(v)\n'; head -c $((64 << 20)) /dev/zero | tr '\0' 'x'; printf '\n'; } >"$1"
}
gen_rows() {
  { printf 'small(A,B)<-t(A,B),B<100\n\nt(a,b)\n'
    awk 'BEGIN { for (i = 0; i < 10000000; i++) printf "%d,%d\n", i, (i * 7919) % 100000 }'; } >"$1"
}
gen_rules() {
  awk 'BEGIN {
    for (i = 0; i < 100000; i++) printf "h%d(X,Y)<-r%d(X,Y),Y<%d\n", i % 500, i % 100, i % 10
    printf "\n"
    for (r = 0; r < 100; r++) {
      printf "r%d(a,b)\n", r
      for (i = 0; i < 1000; i++) printf "%d,%d\n", i, (i * 31 + r) % 1000
      printf "\n"
    }
  }' >"$1"
}
gen_relations() {
  awk 'BEGIN {
    for (r = 0; r < 10000; r++) printf "h%d(X)<-r%d(X,'"'"'k'"'"')\n", r, r
    printf "\n"
    for (r = 0; r < 10000; r++) {
      printf "r%d(a,b)\n", r
      for (i = 0; i < 10; i++) printf "%d,'"'"'%s'"'"'\n", i, (i % 2 ? "k" : "z")
      printf "\n"
    }
  }' >"$1"
}

printf '%-10s %12s %10s %12s %10s\n' workload input_MiB wall_s peak_MiB peak/input
for w in line rows rules relations; do
  in="$work/$w.txt"
  [ -s "$in" ] || "gen_$w" "$in"
  stats=$( { /usr/bin/time -f '%e %M' "$bin" "$in" "$work/$w.result" >/dev/null; } 2>&1 | tail -n 1)
  size=$(stat -c %s "$in")
  read -r wall kb <<<"$stats"
  awk -v w="$w" -v s="$size" -v t="$wall" -v k="$kb" \
    'BEGIN { printf "%-10s %12.1f %10.2f %12.1f %10.2f\n", w, s / 1048576, t, k / 1024, k * 1024 / s }'
done

#!/usr/bin/env bash
# Measures what each speed trick of the tuning table (src/base/tuning.cpp)
# still buys: bench/run.sh's workloads run with all tricks on and with one
# trick off (RELRULE_TRICKS_OFF=name), side by side in alternating pairs, at
# two threads (taskset -c 0,1, -j 2) and at all cores (the default thread
# count). Prints, per trick and workload, the median over the pairs of the
# time with it off over the time with all on, less one, as a percentage: how
# much slower the run is without the trick. A pair's two runs follow each
# other, so that the load of the machine weighs on both alike. The row
# "none" turns nothing off: its figures are the noise of the measurement.
# The results of every run are checked equal.
#
#   bench/tricks.sh [TRICK...]      the tricks named (default: all of them)
#   bench/tricks.sh --against BIN   instead of tricks, BIN (another build of
#                                   relrule) against this one: how much slower
#                                   BIN is, for a before/after comparison
#
# Environment:
#   SCALE      multiplies the workload sizes (default 0.5)
#   RUNS       pairs of runs per trick, workload and thread setting, medians
#              taken (default 3)
#   SEED       data seed (default 1)
#   WORKLOADS  the workloads (default: io join2 chain many filter)
#   SETTINGS   the thread settings (default: "two all")
# Generated files go to bench/out/ (git-ignored), the build to build/bench.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT=$ROOT/bench/out
BUILD=$ROOT/build/bench
SCALE=${SCALE:-0.5}
RUNS=${RUNS:-3}
SEED=${SEED:-1}
read -r -a workloads <<<"${WORKLOADS:-io join2 chain many filter}"
read -r -a settings <<<"${SETTINGS:-two all}"
export LC_ALL=C

die() {
  echo "tricks.sh: $*" >&2
  exit 1
}

against=""
tricks=()
while [ $# -gt 0 ]; do
  case $1 in
    --against)
      [ $# -ge 2 ] || die "--against needs a program"
      against=$2
      shift
      ;;
    -h | --help)
      sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
      exit 0
      ;;
    *) tricks+=("$1") ;;
  esac
  shift
done
if [ -n "$against" ]; then
  [ -x "$against" ] || die "$against is not a program"
fi
command -v taskset >/dev/null || die "taskset (util-linux) is missing"

echo "machine load: $(uptime)"
echo "cores: $(nproc)  SCALE=$SCALE  RUNS=$RUNS  SEED=$SEED"

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DRELRULE_BUILD_BENCHMARKS=ON -DRELRULE_BUILD_TESTS=OFF \
  >"$BUILD.configure.log" 2>&1 || {
  cat "$BUILD.configure.log" >&2
  die "configure failed"
}
cmake --build "$BUILD" -j "$(nproc)" --target relrule relrule_gen >"$BUILD.build.log" 2>&1 || {
  tail -40 "$BUILD.build.log" >&2
  die "build failed"
}
RELRULE=$BUILD/src/relrule
GEN=$BUILD/bench/relrule_gen

all_tricks=$(sed -n 's/^ *{Trick::k[A-Za-z]*, "\([a-z-]*\)".*/\1/p' "$ROOT/src/base/tuning.cpp")
[ -n "$all_tricks" ] || die "no tricks found in src/base/tuning.cpp"
if [ -n "$against" ]; then
  tricks=(against)
elif [ ${#tricks[@]} -eq 0 ]; then
  read -r -a tricks <<<"none $(echo $all_tricks)"
else
  for t in "${tricks[@]}"; do
    [ "$t" = none ] || grep -qx "$t" <<<"$all_tricks" ||
      die "no trick named $t (known: $(echo $all_tricks))"
  done
fi

generate() { # workload -> prints the directory
  local w=$1 dir=$OUT/$1-s$SCALE-seed$SEED
  if [ ! -f "$dir/.done" ] || [ "$GEN" -nt "$dir/.done" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    "$GEN" "$w" "$dir" "$SCALE" "$SEED" >/dev/null || die "generating $w failed"
    touch "$dir/.done"
  fi
  echo "$dir"
}

# Runs relrule once in dir; prints its wall milliseconds. $1: the thread
# setting, $2: the trick to turn off ("" for none), $3: the result file, $4:
# the program.
timed() { # dir setting off result program
  local dir=$1 setting=$2 off=$3 result=$4 program=$5 t0 t1
  local run=("$program" input.txt "$result")
  [ "$setting" = two ] && run=(taskset -c 0,1 "$program" -j 2 input.txt "$result")
  sync
  t0=$(date +%s%N)
  (cd "$dir" && RELRULE_TRICKS_OFF=$off "${run[@]}" >/dev/null 2>"$dir/tricks-stderr.txt") ||
    { cat "$dir/tricks-stderr.txt" >&2; die "failed in $dir: $off ${run[*]}"; }
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}

median() {
  printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

declare -A gain=()
for w in "${workloads[@]}"; do
  dir=$(generate "$w")
  for s in "${settings[@]}"; do
    for t in "${tricks[@]}"; do
      on=() off=() ratios=()
      program=$RELRULE off_name=$t
      [ -n "$against" ] && program=$against && off_name=""
      [ "$t" = none ] && off_name=""
      for ((i = 0; i < RUNS; i++)); do
        # Alternating, the first of each pair in turn.
        if ((i % 2 == 0)); then
          a=$(timed "$dir" "$s" "" on.txt "$RELRULE")
          b=$(timed "$dir" "$s" "$off_name" off.txt "$program")
        else
          b=$(timed "$dir" "$s" "$off_name" off.txt "$program")
          a=$(timed "$dir" "$s" "" on.txt "$RELRULE")
        fi
        on+=("$a")
        off+=("$b")
        ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", b / (a > 0 ? a : 1) }')")
        cmp -s "$dir/on.txt" "$dir/off.txt" || die "$w: the result with $t off differs"
      done
      gain[$t,$w,$s]=$(awk -v r="$(median "${ratios[@]}")" 'BEGIN { printf "%+.1f", (r - 1) * 100 }')
      echo "$w $s $t: all on $(median "${on[@]}") ms, off $(median "${off[@]}") ms," \
        "pairs ${ratios[*]} (${gain[$t,$w,$s]} %)" >&2
    done
  done
done

echo
if [ -n "$against" ]; then
  echo "how much slower $against is than this build, % (median of $RUNS alternating pairs)"
else
  echo "gain of each trick: time with it off over all on, less one, % (median of $RUNS alternating pairs)"
fi
header=$(printf '%-24s' trick)
for s in "${settings[@]}"; do
  for w in "${workloads[@]}"; do header+=$(printf ' %9s' "$w/$s"); done
done
echo "$header"
for t in "${tricks[@]}"; do
  line=$(printf '%-24s' "$t")
  for s in "${settings[@]}"; do
    for w in "${workloads[@]}"; do line+=$(printf ' %9s' "${gain[$t,$w,$s]}"); done
  done
  echo "$line"
done
echo "(two: taskset -c 0,1 with -j 2; all: the default thread count on $(nproc) cores)"
echo "machine load at the end: $(uptime)"

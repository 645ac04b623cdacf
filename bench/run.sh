#!/usr/bin/env bash
# Times relrule against sqlite3 (and DuckDB, when it can be had) doing the same
# work end to end, and against the floor program (relrule's file input and
# output alone), on generated workloads.
#
#   bench/run.sh [WORKLOAD...]    time the workloads (default: all five)
#   bench/run.sh --linear         join2 and many at SCALE and 2xSCALE, with the
#                                 time ratio of the larger to the smaller
#   bench/run.sh --micro          also run the in-memory join_bench at the end
#   bench/run.sh --large          join2, chain and filter at 10xSCALE
#                                 (10,000,000, 9,000,000 and 20,000,000 rows at
#                                 SCALE=1), checked against DuckDB (sqlite3
#                                 takes too long there), with the time per
#                                 input row against the run at SCALE
#   bench/run.sh --keys           join2's key-length variants at SCALE and
#                                 10xSCALE, checked against DuckDB, with the
#                                 time per row against all-short keys of the
#                                 same size and DuckDB's time on the same input
#
# relrule runs twice per round: with its default thread count (the processors
# it may use) and with -j 1; the -j 1 / default column is the speed-up. The
# B/cell column is relrule's peak memory divided by the cells its result
# holds (input and derived).
#
# Environment:
#   SCALE   multiplies the workload sizes (default 1.0)
#   RUNS    timed runs per program and workload, median taken (default 3)
#   SEED    data seed (default 1)
#   DUCKDB  0 leaves DuckDB out (default: used when node and npm's
#           @duckdb/node-api install quickly)
#   KEEP_GOING=1  time a workload even when the derived rows differ
#
# Workloads (sizes at SCALE=1):
#   io      no rules; one relation of 1,000,000 rows x 4 columns
#   join2   grandparent(X,Z)<-parent(X,Y),parent(Y,Z) over 1,000,000 rows
#           of a random forest with text ids
#   chain   r(A,D)<-e(A,B),f(B,C),g(C,D),A<500000 over three 300,000-row
#           integer relations whose keys appear about once each
#   many    2,000 small rules over 50 relations of 20,000 rows; SCALE
#           multiplies the number of rules and of relations
#   filter  four selections with quoted constants and comparisons over one
#           relation of 2,000,000 rows x 3 columns
#   join2-short, join2-long1, join2-long10, join2-long100, join2-wide
#           join2 with ids that all fit eight bytes at any scale, with 1 %,
#           10 % or 100 % of them 9 to 16 bytes long, or all 20 bytes long
#
# Before timing a workload the script checks that every relation of relrule's
# result file holds the same rows, as a multiset, as sqlite3's export of it
# (relrule's single quotes stripped), and stops on a difference.
# Generated files go to bench/out/ (git-ignored); the build to build/bench.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH=$ROOT/bench
OUT=$BENCH/out
BUILD=$ROOT/build/bench
SCALE=${SCALE:-1.0}
RUNS=${RUNS:-3}
SEED=${SEED:-1}
DUCKDB=${DUCKDB:-1}
KEEP_GOING=${KEEP_GOING:-0}
export LC_ALL=C

linear=0
micro=0
large=0
keys=0
workloads=()
for arg in "$@"; do
  case $arg in
    --linear) linear=1 ;;
    --micro) micro=1 ;;
    --large) large=1 ;;
    --keys) keys=1 ;;
    io | join2 | chain | many | filter | join2-short | join2-long1 | join2-long10 | join2-long100 | \
      join2-wide) workloads+=("$arg") ;;
    -h | --help)
      sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "run.sh: unknown argument $arg" >&2
      exit 2
      ;;
  esac
done
[ ${#workloads[@]} -gt 0 ] || workloads=(io join2 chain many filter)

die() {
  echo "run.sh: $*" >&2
  exit 1
}

# --- tools ---------------------------------------------------------------------
missing=()
command -v sqlite3 >/dev/null || missing+=(sqlite3)
[ -x /usr/bin/time ] || missing+=(time)
[ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
command -v cmake >/dev/null || missing+=(cmake)
command -v c++ >/dev/null || missing+=(g++)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get update -qq >/dev/null || die "apt-get update failed"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null ||
    die "could not install ${missing[*]}"
fi

echo "machine load: $(uptime)"
echo "cores: $(nproc)  SCALE=$SCALE  RUNS=$RUNS  SEED=$SEED"
echo "sqlite3 $(sqlite3 --version | cut -d' ' -f1)"

# --- build -----------------------------------------------------------------------
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DRELRULE_BUILD_BENCHMARKS=ON \
  -DRELRULE_BUILD_TESTS=OFF >"$BUILD.configure.log" 2>&1 || {
  cat "$BUILD.configure.log" >&2
  die "configure failed"
}
cmake --build "$BUILD" -j "$(nproc)" >"$BUILD.build.log" 2>&1 || {
  tail -40 "$BUILD.build.log" >&2
  die "build failed"
}
RELRULE=$BUILD/src/relrule
GEN=$BUILD/bench/relrule_gen
FLOOR=$BUILD/bench/relrule_floor
for program in "$RELRULE" "$GEN" "$FLOOR"; do [ -x "$program" ] || die "missing $program"; done
mkdir -p "$OUT"

# --- optional DuckDB ---------------------------------------------------------------
duck=0
if [ $linear = 0 ] && [ "$DUCKDB" != 0 ] && command -v node >/dev/null && command -v npm >/dev/null; then
  if [ ! -d "$OUT/node_modules/@duckdb/node-api" ]; then
    timeout 180 npm install --prefix "$OUT" --no-audit --no-fund --loglevel=error \
      @duckdb/node-api >/dev/null 2>&1 || true
  fi
  cp "$BENCH/duck.mjs" "$OUT/duck.mjs"
  if (cd "$OUT" && timeout 60 node --input-type=module \
    -e "import {DuckDBInstance} from '@duckdb/node-api'; await DuckDBInstance.create(':memory:');") \
    >/dev/null 2>&1; then
    duck=1
    echo "duckdb via node $(node --version) and @duckdb/node-api (its default thread count)"
  fi
fi

# --- helpers ---------------------------------------------------------------------
# Generates a workload into its own directory unless it is there already.
generate() { # workload scale -> prints the directory
  local w=$1 scale=$2
  local dir=$OUT/$w-s$scale-seed$SEED
  if [ ! -f "$dir/.done" ] || [ "$GEN" -nt "$dir/.done" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    "$GEN" "$w" "$dir" "$scale" "$SEED" || die "generating $w failed"
    touch "$dir/.done"
  fi
  mkdir -p "$dir/sqlite_out" "$dir/duck_out" "$dir/cmp"
  echo "$dir"
}

# Runs one program in the workload directory under /usr/bin/time; prints
# "milliseconds peak-RSS-kB user-seconds system-seconds". Fails loudly when
# the program fails. The results earlier runs left in the page cache are
# written back first, untimed: otherwise the kernel flushes them while this
# run goes on, on one of the cores it is timed on.
timed() { # dir command...
  local dir=$1
  shift
  local tf=$dir/time.txt
  local t0 t1
  sync
  t0=$(date +%s%N)
  if ! (cd "$dir" && /usr/bin/time -v -o "$tf" "$@" >/dev/null 2>"$dir/stderr.txt"); then
    cat "$dir/stderr.txt" >&2
    die "failed in $dir: $*"
  fi
  t1=$(date +%s%N)
  if [ -s "$dir/stderr.txt" ]; then
    cat "$dir/stderr.txt" >&2
    die "unexpected error output in $dir: $*"
  fi
  local usage
  usage=$(awk -F': ' '/Maximum resident set size/ {rss = $2}
    /User time/ {user = $2} /System time/ {sys = $2} END {print rss, user, sys}' "$tf")
  echo "$(((t1 - t0) / 1000000)) $usage"
}

run_relrule() { timed "$1" "$RELRULE" input.txt relrule_result.txt; }
run_relrule1() { timed "$1" "$RELRULE" -j 1 input.txt relrule1_result.txt; }
run_sqlite() { timed "$1" sqlite3 -batch :memory: ".read sqlite.sql"; }
run_floor() { timed "$1" "$FLOOR" input.txt floor_result.txt; }
run_duckdb() { timed "$1" node "$OUT/duck.mjs" duckdb.sql; }

# Compares every relation of relrule's result with sqlite3's export of it, as
# sorted multisets of rows. Prints the derived row count (all head relations).
check() { # dir workload [engine]
  local dir=$1 w=$2 engine=${3:-sqlite}
  run_relrule "$dir" >/dev/null
  run_relrule1 "$dir" >/dev/null
  cmp -s "$dir/relrule_result.txt" "$dir/relrule1_result.txt" ||
    die "relrule's result on $w differs between -j 1 and the default thread count"
  "run_$engine" "$dir" >/dev/null
  local out_dir=$dir/sqlite_out
  [ "$engine" = duckdb ] && out_dir=$dir/duck_out
  rm -f "$dir"/cmp/*
  # Split relrule's result into one file of rows per relation, quotes stripped.
  awk -v d="$dir/cmp" '
    phase == 0 { if ($0 == "") phase = 1; next }
    phase == 1 { if ($0 == "") next
                 name = $0; sub(/\(.*/, "", name); f = d "/relrule_" name ".txt"
                 printf "" > f; phase = 2; next }
    phase == 2 { if ($0 == "") { close(f); phase = 1; next }
                 gsub("\047", ""); print > f }
  ' "$dir/relrule_result.txt"
  local bad=0 name derived=0 n
  while read -r name; do
    local mine=$dir/cmp/relrule_$name.txt theirs=$out_dir/$name.csv
    [ -f "$mine" ] || {
      echo "MISMATCH $w: relation $name missing from relrule's result" >&2
      bad=1
      continue
    }
    sort -S 256M "$mine" >"$dir/cmp/a.txt"
    tr -d '\r' <"$theirs" | sort -S 256M >"$dir/cmp/b.txt"
    if ! cmp -s "$dir/cmp/a.txt" "$dir/cmp/b.txt"; then
      bad=1
      echo "MISMATCH $w: relation $name: relrule $(wc -l <"$dir/cmp/a.txt") rows," \
        "$engine $(wc -l <"$dir/cmp/b.txt") rows; first differences (< relrule only, > $engine only):" >&2
      diff "$dir/cmp/a.txt" "$dir/cmp/b.txt" | grep '^[<>]' | head -10 >&2 || true
    fi
    if grep -qx "$name" "$dir/heads.txt"; then
      n=$(wc -l <"$dir/cmp/a.txt")
      derived=$((derived + n))
    fi
  done <"$dir/relations.txt"
  rm -f "$dir"/cmp/a.txt "$dir"/cmp/b.txt
  if [ $bad -ne 0 ]; then
    echo "run.sh: relrule and $engine disagree on $w (files in $dir)" >&2
    [ "$KEEP_GOING" = 1 ] || exit 1
  fi
  if [ "$w" = io ] && ! cmp -s "$dir/relrule_result.txt" <(cd "$dir" && "$FLOOR" input.txt /dev/stdout); then
    echo "note: floor's result differs from relrule's on io" >&2
  fi
  # Cells the result holds: values of the row lines of every relation.
  CELLS=$(awk -F, 'phase == 0 { if ($0 == "") phase = 1; next }
    phase == 1 { if ($0 != "") phase = 2; next }
    phase == 2 { if ($0 == "") { phase = 1; next } cells += NF }
    END { print cells + 0 }' "$dir/relrule_result.txt")
  echo "$derived $CELLS"
}

median() { # numbers... -> median
  printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Measures one workload at one scale; sets the globals M_<program> (median
# milliseconds), R_<program> (median peak RSS kB), U_<program> and S_<program>
# (median user and system CPU seconds) and DERIVED.
M_relrule=0 M_relrule1=0 M_sqlite=0 M_floor=0 M_duckdb=0
R_relrule=0 R_relrule1=0 R_sqlite=0 R_floor=0 R_duckdb=0
U_relrule=0 U_relrule1=0 S_relrule=0 S_relrule1=0
DERIVED=0 CELLS=0 ROWS=0
measure() { # workload scale with_duck [with_sqlite]
  local w=$1 scale=$2 with_duck=$3 with_sqlite=${4:-1} dir engine=sqlite counts
  dir=$(generate "$w" "$scale")
  [ "$with_sqlite" = 0 ] && engine=duckdb
  counts=$(check "$dir" "$w" "$engine") || exit 1
  DERIVED=${counts% *}
  CELLS=${counts#* }
  # Input rows: the row lines of the input's relations.
  ROWS=$(awk 'phase == 0 { if ($0 == "") phase = 1; next }
    phase == 1 { if ($0 != "") phase = 2; next }
    phase == 2 { if ($0 == "") { phase = 1; next } rows++ }
    END { print rows + 0 }' "$dir/input.txt")
  local programs=(relrule relrule1)
  [ "$with_sqlite" = 1 ] && programs+=(sqlite)
  programs+=(floor)
  [ "$with_duck" = 1 ] && programs+=(duckdb)
  declare -A times=() rss=() user=() sys=()
  local i p result fields
  for ((i = 0; i < RUNS; i++)); do
    for p in "${programs[@]}"; do
      result=$("run_$p" "$dir") || exit 1
      read -r -a fields <<<"$result"
      times[$p]+="${fields[0]} "
      rss[$p]+="${fields[1]} "
      user[$p]+="${fields[2]} "
      sys[$p]+="${fields[3]} "
    done
  done
  for p in "${programs[@]}"; do
    # shellcheck disable=SC2086
    printf -v "M_$p" '%s' "$(median ${times[$p]})"
    # shellcheck disable=SC2086
    printf -v "R_$p" '%s' "$(median ${rss[$p]})"
    # shellcheck disable=SC2086
    printf -v "U_$p" '%s' "$(median ${user[$p]})"
    # shellcheck disable=SC2086
    printf -v "S_$p" '%s' "$(median ${sys[$p]})"
  done
}

secs() { awk -v ms="$1" 'BEGIN { printf "%.3f", ms / 1000 }'; }
per_cell() { awk -v kb="$1" -v c="$2" 'BEGIN { if (c > 0) printf "%.1f", kb * 1024 / c; else print "-" }'; }
ns_per_row() { awk -v ms="$1" -v r="$2" 'BEGIN { if (r > 0) printf "%.0f", ms * 1e6 / r; else print "-" }'; }
mib() { awk -v kb="$1" 'BEGIN { printf "%.0f", kb / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# --- the runs ----------------------------------------------------------------------
if [ $linear = 1 ]; then
  double=$(awk -v s="$SCALE" 'BEGIN { print s * 2 }')
  echo
  echo "linearity: wall seconds (median of $RUNS) at SCALE=$SCALE and SCALE=$double"
  printf '%-8s %10s %10s %8s   %10s %10s %8s   %10s %10s %8s\n' workload \
    "relrule" "relrule2x" "ratio" "sqlite3" "sqlite2x" "ratio" "floor" "floor2x" "ratio"
  for w in join2 many; do
    measure "$w" "$SCALE" 0
    a_r=$M_relrule a_s=$M_sqlite a_f=$M_floor
    measure "$w" "$double" 0
    printf '%-8s %10s %10s %8s   %10s %10s %8s   %10s %10s %8s\n' "$w" \
      "$(secs "$a_r")" "$(secs "$M_relrule")" "$(ratio "$M_relrule" "$a_r")" \
      "$(secs "$a_s")" "$(secs "$M_sqlite")" "$(ratio "$M_sqlite" "$a_s")" \
      "$(secs "$a_f")" "$(secs "$M_floor")" "$(ratio "$M_floor" "$a_f")"
  done
  echo "(a ratio near 2.0 is linear growth)"
elif [ $keys = 1 ]; then
  [ $duck = 1 ] || die "--keys checks relrule against DuckDB, which could not be had"
  big=$(awk -v s="$SCALE" 'BEGIN { print s * 10 }')
  echo
  echo "key lengths: wall seconds, peak RSS (MiB) and ns per input row, medians of $RUNS alternating runs"
  printf '%-13s %6s %10s | %8s %6s %6s %6s %8s | %8s %6s | %8s %6s | %7s\n' workload scale rows \
    relrule_s MiB ns/row B/cell vs_short j1_s MiB duckdb_s MiB rr/duck
  for sc in "$SCALE" "$big"; do
    short_ns=0
    for w in join2-short join2-long1 join2-long10 join2-long100 join2-wide; do
      measure "$w" "$sc" 1 0
      ns=$(ns_per_row "$M_relrule" "$ROWS")
      [ "$w" = join2-short ] && short_ns=$ns
      printf '%-13s %6s %10s | %8s %6s %6s %6s %8s | %8s %6s | %8s %6s | %7s\n' "$w" "$sc" "$ROWS" \
        "$(secs "$M_relrule")" "$(mib "$R_relrule")" "$ns" "$(per_cell "$R_relrule" "$CELLS")" \
        "$(ratio "$ns" "$short_ns")" "$(secs "$M_relrule1")" "$(mib "$R_relrule1")" \
        "$(secs "$M_duckdb")" "$(mib "$R_duckdb")" "$(ratio "$M_relrule" "$M_duckdb")"
    done
  done
  echo "(checked equal to DuckDB's rows and between -j 1 and the default; vs_short is the time per"
  echo " row against join2-short of the same scale; duckdb RSS includes node)"
elif [ $large = 1 ]; then
  [ $duck = 1 ] || die "--large checks relrule against DuckDB, which could not be had"
  big=$(awk -v s="$SCALE" 'BEGIN { print s * 10 }')
  echo
  echo "scale: wall seconds, peak RSS (MiB) and ns per input row, medians of $RUNS alternating runs"
  printf '%-7s %6s %10s | %8s %6s %6s %6s | %8s %6s | %8s %6s | %8s %6s | %7s %7s %8s\n' \
    workload scale rows relrule_s MiB ns/row B/cell j1_s MiB floor_s MiB duckdb_s MiB \
    rr/duck rr/floor j1/rr
  cpu_lines=()
  for w in join2 chain filter; do
    for sc in "$SCALE" "$big"; do
      measure "$w" "$sc" 1 0
      cpu_lines+=("$(printf '%-7s %6s | %8s %8s | %8s %8s' "$w" "$sc" \
        "$U_relrule" "$S_relrule" "$U_relrule1" "$S_relrule1")")
      printf '%-7s %6s %10s | %8s %6s %6s %6s | %8s %6s | %8s %6s | %8s %6s | %7s %7s %8s\n' \
        "$w" "$sc" "$ROWS" "$(secs "$M_relrule")" "$(mib "$R_relrule")" \
        "$(ns_per_row "$M_relrule" "$ROWS")" "$(per_cell "$R_relrule" "$CELLS")" \
        "$(secs "$M_relrule1")" "$(mib "$R_relrule1")" "$(secs "$M_floor")" "$(mib "$R_floor")" \
        "$(secs "$M_duckdb")" "$(mib "$R_duckdb")" "$(ratio "$M_relrule" "$M_duckdb")" \
        "$(ratio "$M_relrule" "$M_floor")" "$(ratio "$M_relrule1" "$M_relrule")"
    done
  done
  echo "(checked equal to DuckDB's rows and between -j 1 and the default; duckdb RSS includes node)"
  echo
  echo "CPU seconds of the same runs, medians: where the default thread count gains little"
  echo "over -j 1, these show whether the threads waited or the kernel's page work grew"
  printf '%-7s %6s | %8s %8s | %8s %8s\n' workload scale rr_user rr_sys j1_user j1_sys
  printf '%s\n' "${cpu_lines[@]}"
else
  echo
  echo "wall seconds and peak RSS (MiB), medians of $RUNS alternating runs"
  header=$(printf '%-7s %9s | %8s %6s %6s | %8s %6s | %8s %6s | %8s %6s' workload derived \
    relrule_s MiB B/cell j1_s MiB sqlite_s MiB floor_s MiB)
  [ $duck = 1 ] && header+=$(printf ' | %8s %6s' duckdb_s MiB)
  header+=$(printf ' | %9s %9s' rr/sqlite rr/floor)
  [ $duck = 1 ] && header+=$(printf ' %8s' rr/duck)
  header+=$(printf ' %7s' j1/rr)
  echo "$header"
  for w in "${workloads[@]}"; do
    measure "$w" "$SCALE" "$duck"
    line=$(printf '%-7s %9s | %8s %6s %6s | %8s %6s | %8s %6s | %8s %6s' "$w" "$DERIVED" \
      "$(secs "$M_relrule")" "$(mib "$R_relrule")" "$(per_cell "$R_relrule" "$CELLS")" \
      "$(secs "$M_relrule1")" "$(mib "$R_relrule1")" \
      "$(secs "$M_sqlite")" "$(mib "$R_sqlite")" "$(secs "$M_floor")" "$(mib "$R_floor")")
    [ $duck = 1 ] && line+=$(printf ' | %8s %6s' "$(secs "$M_duckdb")" "$(mib "$R_duckdb")")
    line+=$(printf ' | %9s %9s' "$(ratio "$M_relrule" "$M_sqlite")" "$(ratio "$M_relrule" "$M_floor")")
    [ $duck = 1 ] && line+=$(printf ' %8s' "$(ratio "$M_relrule" "$M_duckdb")")
    line+=$(printf ' %7s' "$(ratio "$M_relrule1" "$M_relrule")")
    echo "$line"
  done
  echo "(derived = rows the rules added, checked equal to sqlite3's; relrule uses its default thread"
  echo " count, j1 is relrule -j 1; duckdb RSS includes node)"
fi

if [ $micro = 1 ]; then
  if [ -x "$BUILD/bench/join_bench" ]; then
    echo
    "$BUILD/bench/join_bench"
  else
    echo "join_bench was not built (Google Benchmark missing)"
  fi
fi
echo
echo "machine load at the end: $(uptime)"

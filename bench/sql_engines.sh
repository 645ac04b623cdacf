#!/usr/bin/env bash
# Runs benchmark workloads through relrule's SQL translation on SQLite,
# DuckDB and PostgreSQL, checks that each engine's result file equals
# relrule's byte for byte, and prints the times next to relrule's own.
#
#   bench/sql_engines.sh [WORKLOAD...]      (default: join2 many)
#   bench/sql_engines.sh --beyond-memory    join2 at SCALE=10 on DuckDB held to a
#                                           memory limit below what relrule needs
#
# Environment: SCALE (default 1.0), SEED (default 1), DIALECTS (default
# "sqlite duckdb postgres"), MEMORY_LIMIT (for --beyond-memory, default 1GB).
# PostgreSQL runs on a throwaway server (tests/sql/with_postgres.sh); DuckDB
# through node and @duckdb/node-api, installed as the tests install it.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT=$ROOT/bench/out
BUILD=$ROOT/build/bench
SCALE=${SCALE:-1.0}
SEED=${SEED:-1}
DIALECTS=${DIALECTS:-sqlite duckdb postgres}
MEMORY_LIMIT=${MEMORY_LIMIT:-1GB}
DUCKDB_DIR=${RELRULE_DUCKDB_DIR:-${HOME:-$ROOT/build}/.cache/relrule/duckdb-node}
export LC_ALL=C

beyond=0
workloads=()
for arg in "$@"; do
  case $arg in
    --beyond-memory) beyond=1 ;;
    io | join2 | chain | many | filter) workloads+=("$arg") ;;
    *)
      sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
      exit 2
      ;;
  esac
done
[ ${#workloads[@]} -gt 0 ] || workloads=(join2 many)

[ -x /usr/bin/time ] || { apt-get update -qq && apt-get install -y -qq time >/dev/null; }
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DRELRULE_BUILD_BENCHMARKS=ON \
  -DRELRULE_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" >/dev/null
RELRULE=$BUILD/src/relrule
GEN=$BUILD/bench/relrule_gen
"$ROOT/tests/sql/duckdb_setup.sh" "$DUCKDB_DIR"
export NODE_PATH=$DUCKDB_DIR/node_modules RELRULE_DUCKDB=node

echo "machine load: $(uptime)"
echo "cores: $(nproc)  SCALE=$SCALE  SEED=$SEED"

generate() { # workload scale -> directory
  local dir=$OUT/$1-s$2-seed$SEED
  if [ ! -f "$dir/.done" ] || [ "$GEN" -nt "$dir/.done" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    "$GEN" "$1" "$dir" "$2" "$SEED" >/dev/null
    touch "$dir/.done"
  fi
  echo "$dir"
}

# Runs a command; prints "seconds peak-MiB" (the peak of the largest process).
timed() {
  local tf
  tf=$(mktemp)
  /usr/bin/time -f '%e %M' -o "$tf" "$@" >/dev/null
  awk '{ printf "%s %.0f\n", $1, $2 / 1024 }' "$tf"
  rm -f "$tf"
}

# Translates and runs the workload in dir for one dialect; prints seconds
# (translation + run.sh) and peak MiB, after checking the result.
engine() { # dir dialect
  local dir=$1 dialect=$2 sql=$1/sql-$2
  rm -rf "$sql"
  local t r
  t=$(timed "$RELRULE" --sql="$dialect" "$dir/input.txt" "$sql")
  if [ "$dialect" = postgres ]; then
    r=$(timed "$ROOT/tests/sql/with_postgres.sh" "$sql/run.sh" "$dir/result-$dialect.txt")
  else
    r=$(timed "$sql/run.sh" "$dir/result-$dialect.txt")
  fi
  cmp -s "$dir/result-$dialect.txt" "$dir/relrule.txt" ||
    { echo "MISMATCH: $dialect's result differs from relrule's in $dir" >&2; exit 1; }
  awk -v a="${t% *}" -v b="${r% *}" -v m="${r#* }" 'BEGIN { printf "%.2f %s\n", a + b, m }'
  rm -rf "$sql" "$dir/result-$dialect.txt"
}

if [ $beyond = 1 ]; then
  dir=$(generate join2 10)
  echo
  echo "join2 at SCALE=10 ($(du -m "$dir/input.txt" | cut -f1) MiB of input)"
  read -r s m < <(timed "$RELRULE" "$dir/input.txt" "$dir/relrule.txt")
  echo "relrule (no limit):            ${s} s, peak ${m} MiB"
  tmp=$(mktemp -d "$OUT/duckdb-spill-XXXXXX")
  read -r s m < <(RELRULE_DUCKDB_MEMORY_LIMIT=$MEMORY_LIMIT RELRULE_DUCKDB_TEMP_DIRECTORY=$tmp \
    engine "$dir" duckdb)
  echo "DuckDB, memory_limit=$MEMORY_LIMIT: ${s} s, peak ${m} MiB (node process), result identical"
  rm -rf "$tmp"
  exit 0
fi

echo
printf '%-8s %12s' workload "relrule"
for d in $DIALECTS; do printf ' %16s' "$d"; done
echo "   (seconds, peak MiB of the largest process; SQL times include the translation)"
for w in "${workloads[@]}"; do
  dir=$(generate "$w" "$SCALE")
  read -r s m < <(timed "$RELRULE" "$dir/input.txt" "$dir/relrule.txt")
  printf '%-8s %12s' "$w" "$s s ${m}M"
  for d in $DIALECTS; do
    read -r s m < <(engine "$dir" "$d")
    printf ' %16s' "$s s ${m}M"
  done
  echo
done
echo "(PostgreSQL's peak is psql's; the server's memory is not counted)"
echo "machine load at the end: $(uptime)"

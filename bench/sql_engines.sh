#!/usr/bin/env bash
# Runs benchmark workloads through relrule's SQL translation on SQLite,
# DuckDB and PostgreSQL, checks that each engine's result file equals
# relrule's byte for byte, and prints, for each engine, the emitted program's
# time (translation + run.sh) beside the time of the same rules written by
# hand for that engine (gen's scripts: import, one INSERT per rule, export),
# from paired runs that alternate the two.
#
#   bench/sql_engines.sh [WORKLOAD...]      (default: join2 many debian)
#   bench/sql_engines.sh --beyond-memory    join2 at SCALE=10 on DuckDB held to a
#                                           memory limit below what relrule needs
#
# Workloads: gen's io, join2, chain, many and filter, and debian: the rules of
# DEBIAN_DATA/rules.txt over its pkg.csv and dep.csv (Debian's package index).
# Environment: SCALE (default 1.0), SEED (default 1), RUNS (paired runs,
# median taken, default 3), DIALECTS (default "sqlite duckdb postgres"),
# CPUS (a taskset list such as 0,1 that every timed program is held to;
# default: all), RELRULE (the relrule binary; default: this tree's),
# DEBIAN_DATA (default /work/shared/data/debian-packages), MEMORY_LIMIT (for
# --beyond-memory, default 1GB). PostgreSQL runs on one throwaway server for
# the whole run (tests/sql/with_postgres.sh); DuckDB through node and
# @duckdb/node-api, installed from the lockfile as the tests install it.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT=$ROOT/bench/out
BUILD=$ROOT/build/bench
SCALE=${SCALE:-1.0}
SEED=${SEED:-1}
RUNS=${RUNS:-3}
DIALECTS=${DIALECTS:-sqlite duckdb postgres}
MEMORY_LIMIT=${MEMORY_LIMIT:-1GB}
CPUS=${CPUS:-}
DEBIAN_DATA=${DEBIAN_DATA:-/work/shared/data/debian-packages}
DUCKDB_DIR=${RELRULE_DUCKDB_DIR:-${HOME:-$ROOT/build}/.cache/relrule/duckdb-node}
export LC_ALL=C

beyond=0
workloads=()
for arg in "$@"; do
  case $arg in
    --beyond-memory) beyond=1 ;;
    io | join2 | chain | many | filter | debian) workloads+=("$arg") ;;
    *)
      sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
      exit 2
      ;;
  esac
done
[ ${#workloads[@]} -gt 0 ] || workloads=(join2 many debian)

# PostgreSQL: the whole run inside one throwaway server, so that neither side
# pays for starting one.
if [ $beyond = 0 ] && [[ " $DIALECTS " == *" postgres "* ]] && [ -z "${RELRULE_BENCH_SERVER:-}" ]; then
  RELRULE_BENCH_SERVER=1 exec "$ROOT/tests/sql/with_postgres.sh" "$0" "$@"
fi

[ -x /usr/bin/time ] || { apt-get update -qq && apt-get install -y -qq time >/dev/null; }
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DRELRULE_BUILD_BENCHMARKS=ON \
  -DRELRULE_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j 6 >/dev/null
RELRULE=${RELRULE:-$BUILD/src/relrule}
GEN=$BUILD/bench/relrule_gen
"$ROOT/tests/sql/duckdb_setup.sh" "$DUCKDB_DIR"
export NODE_PATH=$DUCKDB_DIR/node_modules RELRULE_DUCKDB=node
cp "$ROOT/bench/duck.mjs" "$DUCKDB_DIR/duck.mjs" # ESM finds its imports beside itself
pin=()
[ -z "$CPUS" ] || pin=(taskset -c "$CPUS")

echo "machine load: $(uptime)"
echo "cores: $(nproc)  CPUS=${CPUS:-all}  SCALE=$SCALE  SEED=$SEED  RUNS=$RUNS"
echo "engines: sqlite3 $(sqlite3 --version | cut -d' ' -f1)," \
  "DuckDB $(node -p "require('@duckdb/node-api/package.json').version" 2>/dev/null || echo '?')," \
  "$(command -v psql >/dev/null && psql --version || echo 'no psql')"

# The Debian package index as a relrule input and as gen's files: the two
# CSV files (header rows dropped, values quoted for relrule) and the rules.
debian() { # dir
  local dir=$1 data=$DEBIAN_DATA
  {
    cat "$data/rules.txt"
    echo
    echo "pkg(name,section,size)"
    tail -n +2 "$data/pkg.csv" | tr -d '\r' |
      awk -F, '{ printf "'\''%s'\'','\''%s'\'',%s\n", $1, $2, $3 }'
    echo
    echo "dep(pkg,dep)"
    tail -n +2 "$data/dep.csv" | tr -d '\r' | awk -F, '{ printf "'\''%s'\'','\''%s'\''\n", $1, $2 }'
  } >"$dir/input.txt"
  # The files' lines end in CR LF; the engines get them with LF alone.
  tail -n +2 "$data/pkg.csv" | tr -d '\r' >"$dir/pkg.csv"
  tail -n +2 "$data/dep.csv" | tr -d '\r' >"$dir/dep.csv"
  # Each rule by hand, in the rules' order; a head that two rules share gets both.
  local -a q=(
    "rdeplibc|P TEXT|SELECT pkg FROM dep WHERE dep = 'libc6'"
    "dep2|P TEXT, E TEXT|SELECT a.pkg, b.dep FROM dep a JOIN dep b ON b.pkg = a.dep"
    "bigc|P TEXT, S INTEGER|SELECT a.pkg, p.size FROM dep a JOIN pkg p ON p.name = a.pkg WHERE a.dep = 'libc6' AND p.size > 50000"
    "mid1|P TEXT, S INTEGER|SELECT name, size FROM pkg WHERE size > 1000"
    "mid|P TEXT, S INTEGER|SELECT P, S FROM mid1 WHERE S < 5000"
    "rdep2py|P TEXT|SELECT a.pkg FROM dep a JOIN dep b ON b.pkg = a.dep WHERE b.dep = 'python3'"
    "games|P TEXT|SELECT a.pkg FROM dep a JOIN pkg p ON p.name = a.pkg WHERE a.dep = 'libsdl2-2.0-0' AND p.section = 'games'"
    "dep3|P TEXT, F TEXT|SELECT a.pkg, c.dep FROM dep a JOIN dep b ON b.pkg = a.dep JOIN dep c ON c.pkg = b.dep"
  )
  local s d r head cols query
  s=".bail on\n.mode csv\n.separator \",\" \"\\\\n\"\nCREATE TABLE pkg(name TEXT, section TEXT, size INTEGER);\n.import pkg.csv pkg\nCREATE TABLE dep(pkg TEXT, dep TEXT);\n.import dep.csv dep\n"
  d="CREATE TABLE pkg(name VARCHAR, section VARCHAR, size BIGINT);\nCOPY pkg FROM 'pkg.csv' (HEADER false);\nCREATE TABLE dep(pkg VARCHAR, dep VARCHAR);\nCOPY dep FROM 'dep.csv' (HEADER false);\n"
  r="pkg\ndep\n"
  for x in "${q[@]}"; do
    IFS='|' read -r head cols query <<<"$x"
    s+="CREATE TABLE $head($cols);\n"
    d+="CREATE TABLE $head(${cols//TEXT/VARCHAR});\n"
    r+="$head\n"
  done
  s+="BEGIN;\n"
  for x in "${q[@]}"; do
    IFS='|' read -r head cols query <<<"$x"
    s+="INSERT INTO $head $query;\n"
    d+="INSERT INTO $head $query;\n"
  done
  s+="COMMIT;\n"
  for n in $(printf "$r"); do
    s+=".output sqlite_out/$n.csv\nSELECT * FROM $n;\n"
    d+="COPY $n TO 'duck_out/$n.csv' (HEADER false);\n"
  done
  printf "$s.output stdout\n" >"$dir/sqlite.sql"
  printf "$d" >"$dir/duckdb.sql"
}

generate() { # workload scale -> directory
  local dir=$OUT/$1-s$2-seed$SEED
  if [ "$1" = debian ]; then dir=$OUT/debian; fi
  if [ ! -f "$dir/.done" ] || [ "$GEN" -nt "$dir/.done" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    if [ "$1" = debian ]; then debian "$dir"; else "$GEN" "$1" "$dir" "$2" "$SEED" >/dev/null; fi
    # PostgreSQL by hand: sqlite3's script with \copy for .import and .output,
    # and ANALYZE once the tables are filled, as a hand would write it: else
    # the plans depend on whether autovacuum has analyzed them yet (many took
    # 14 s or 42 s by that alone).
    awk '/^\.(bail|mode|separator)/ { next }
      /^\.import / { printf "\\copy %s FROM '\''%s'\'' WITH (FORMAT csv)\n", $3, $2; next }
      /^BEGIN;$/ { print "ANALYZE;" }
      /^\.output stdout/ { next }
      /^\.output / { out = $2; sub(/^sqlite_out/, "pg_out", out); getline
        sub(/^SELECT \* FROM /, ""); sub(/;$/, "")
        printf "\\copy %s TO '\''%s'\'' WITH (FORMAT csv)\n", $0, out; next }
      { print }' "$dir/sqlite.sql" >"$dir/postgres.sql"
    touch "$dir/.done"
  fi
  echo "$dir"
}

# Runs a command; prints "seconds peak-MiB" (the peak of the largest process).
timed() {
  local tf
  tf=$(mktemp)
  /usr/bin/time -f '%e %M' -o "$tf" "${pin[@]}" "$@" >/dev/null
  awk '{ printf "%s %.0f\n", $1, $2 / 1024 }' "$tf"
  rm -f "$tf"
}

# Translates and runs the workload in dir for one dialect; prints seconds
# (translation + run.sh) and peak MiB, after checking the result.
emitted() { # dir dialect
  local dir=$1 dialect=$2 sql=$1/sql-$2
  rm -rf "$sql"
  local t r
  t=$(timed "$RELRULE" --sql="$dialect" "$dir/input.txt" "$sql")
  r=$(timed "$sql/run.sh" "$dir/result-$dialect.txt")
  cmp -s "$dir/result-$dialect.txt" "$dir/relrule.txt" ||
    { echo "MISMATCH: $dialect's result differs from relrule's in $dir" >&2; exit 1; }
  awk -v a="${t% *}" -v b="${r% *}" -v m="${r#* }" 'BEGIN { printf "%.2f %s\n", a + b, m }'
  rm -rf "$sql" "$dir/result-$dialect.txt"
}

# Runs gen's hand-written script for the dialect in dir; prints seconds and
# peak MiB.
by_hand() { # dir dialect
  local dir=$1
  rm -rf "$dir/sqlite_out" "$dir/duck_out" "$dir/pg_out"
  mkdir -p "$dir/sqlite_out" "$dir/duck_out" "$dir/pg_out"
  case $2 in
    sqlite) (cd "$dir" && timed sqlite3 -batch :memory: ".read sqlite.sql") ;;
    duckdb) (cd "$dir" && timed node "$DUCKDB_DIR/duck.mjs" duckdb.sql) ;;
    postgres)
      PGOPTIONS='-c client_min_messages=warning' psql -X -q -c 'DROP DATABASE IF EXISTS relrule_by_hand' -c 'CREATE DATABASE relrule_by_hand'
      (cd "$dir" && PGDATABASE=relrule_by_hand timed psql -X -q -v ON_ERROR_STOP=1 -f postgres.sql)
      psql -X -q -c 'DROP DATABASE relrule_by_hand'
      ;;
  esac
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

if [ $beyond = 1 ]; then
  dir=$(generate join2 10)
  echo
  echo "join2 at SCALE=10 ($(du -m "$dir/input.txt" | cut -f1) MiB of input)"
  r=$(timed "$RELRULE" "$dir/input.txt" "$dir/relrule.txt")
  read -r s m <<<"$r"
  echo "relrule (no limit):            ${s} s, peak ${m} MiB"
  tmp=$(mktemp -d "$OUT/duckdb-spill-XXXXXX")
  r=$(RELRULE_DUCKDB_MEMORY_LIMIT=$MEMORY_LIMIT RELRULE_DUCKDB_TEMP_DIRECTORY=$tmp \
    emitted "$dir" duckdb)
  read -r s m <<<"$r"
  echo "DuckDB, memory_limit=$MEMORY_LIMIT: ${s} s, peak ${m} MiB (node process), result identical"
  rm -rf "$tmp"
  exit 0
fi

echo
printf '%-8s %-9s %10s %16s %16s %7s\n' workload engine relrule "emitted" "by hand" ratio
echo "(seconds, median of $RUNS paired runs; peak MiB of the largest process; emitted = translation + run.sh)"
for w in "${workloads[@]}"; do
  dir=$(generate "$w" "$SCALE")
  r=$(timed "$RELRULE" "$dir/input.txt" "$dir/relrule.txt")
  read -r s m <<<"$r"
  for d in $DIALECTS; do
    es=() hs=() em=0 hm=0
    for ((i = 0; i < RUNS; ++i)); do
      # Each run is over before the next begins (no process substitution).
      r=$(emitted "$dir" "$d")
      read -r t e_m <<<"$r"
      es+=("$t")
      r=$(by_hand "$dir" "$d")
      read -r t h_m <<<"$r"
      hs+=("$t")
      em=$((e_m > em ? e_m : em)) hm=$((h_m > hm ? h_m : hm))
    done
    e=$(printf '%s\n' "${es[@]}" | median)
    h=$(printf '%s\n' "${hs[@]}" | median)
    printf '%-8s %-9s %10s %16s %16s %7s\n' "$w" "$d" "$s s" "$e s ${em}M" "$h s ${hm}M" \
      "$(awk -v e="$e" -v h="$h" 'BEGIN { printf "%.2f", (h > 0 ? e / h : 0) }')"
  done
done
echo "(PostgreSQL's peak is psql's; the server's memory is not counted)"
echo "machine load at the end: $(uptime)"

#!/usr/bin/env bash
# Times loading one relation of ROWS rows x 4 columns (default 1,000,000):
# relrule from the input file format, from a CSV file and from a TSV file of
# the same rows (unquoted text, and every text field quoted), beside
# DuckDB's read_csv and sqlite3's .import of the same CSV files.
#
#   bench/csv_load.sh [RELRULE]     (default: build/release/src/relrule)
#
# relrule's figure is the load time its --profile reports; DuckDB's the
# time of CREATE TABLE ... AS SELECT * FROM read_csv(...) measured inside
# node; sqlite3's the wall time of an .import into :memory: less that of an
# empty run. Runs alternate between the programs, RUNS rounds (default 9),
# medians shown, with the ratio of each to relrule's input-format load.
# CPUS (e.g. 0,1) pins every program to those processors with taskset.
# DuckDB is used when node finds @duckdb/node-api in DUCKDB_NODE_MODULES
# (default: ~/.cache/relrule/duckdb-node/node_modules, where the tests
# install it). Files go to bench/out/csv (git-ignored).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
RELRULE=$(realpath "${1:-$ROOT/build/release/src/relrule}")
ROWS=${ROWS:-1000000}
RUNS=${RUNS:-9}
OUT=$ROOT/bench/out/csv
MODULES=${DUCKDB_NODE_MODULES:-$HOME/.cache/relrule/duckdb-node/node_modules}
pin=()
[ -n "${CPUS:-}" ] && pin=(taskset -c "$CPUS")
export LC_ALL=C
mkdir -p "$OUT"
cd "$OUT"

# The same rows in every format: an id, two words and a number.
if [ ! -s plain.csv ] || [ "$(head -c 12 rows.count 2>/dev/null)" != "$ROWS" ]; then
  awk -v n="$ROWS" 'BEGIN {
    for (i = 0; i < n; i++) printf "%d,w%d,%d,x%d\n", i, (i * 7919) % 100003, (i * 31) % 1000, i % 977
  }' >rows.txt
  awk -F, '{ printf "%s,\"%s\",%s,\"%s y\"\n", $1, $2, $3, $4 }' rows.txt >qrows.txt
  { printf '\nt(a,b,c,d)\n'; cat rows.txt; } >plain.txt
  { printf 'a,b,c,d\n'; cat rows.txt; } >plain.csv
  tr ',' '\t' <plain.csv >plain.tsv
  { printf '\nt(a,b,c,d)\n'; tr '"' "'" <qrows.txt; } >quoted.txt
  { printf 'a,b,c,d\n'; cat qrows.txt; } >quoted.csv
  rm -f rows.txt qrows.txt
  printf '\n' >rules.txt
  echo "$ROWS" >rows.count
fi

duck=0
if [ -d "$MODULES/@duckdb/node-api" ] && command -v node >/dev/null; then
  ln -sfn "$MODULES" node_modules
  cat >duck_load.mjs <<'EOF'
import { DuckDBInstance } from '@duckdb/node-api';
const instance = await DuckDBInstance.create(':memory:');
const connection = await instance.connect();
const start = performance.now();
await connection.run(`CREATE TABLE t AS SELECT * FROM read_csv('${process.argv[2]}', header = true)`);
console.log((performance.now() - start).toFixed(3));
connection.closeSync();
EOF
  duck=1
fi

relrule_ms() {
  "${pin[@]}" "$RELRULE" --profile --format=json "$@" /dev/null 2>&1 >/dev/null |
    sed -n 's/.*"load_milliseconds":\([0-9.]*\).*/\1/p'
}
wall_ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000))e-3
}
sqlite_ms() {
  local full empty
  full=$(wall_ms "${pin[@]}" sqlite3 :memory: ".import --csv $1 t")
  empty=$(wall_ms "${pin[@]}" sqlite3 :memory: "select 1")
  awk -v a="$full" -v b="$empty" 'BEGIN { printf "%.3f\n", a - b }'
}

names=(input csv tsv input_quoted csv_quoted)
[ $duck = 1 ] && names+=(duckdb duckdb_quoted)
names+=(sqlite3 sqlite3_quoted)
declare -A times
for _ in $(seq "$RUNS"); do
  times[input]+="$(relrule_ms plain.txt) "
  times[csv]+="$(relrule_ms -d plain.csv rules.txt) "
  times[tsv]+="$(relrule_ms -d plain.tsv rules.txt) "
  times[input_quoted]+="$(relrule_ms quoted.txt) "
  times[csv_quoted]+="$(relrule_ms -d quoted.csv rules.txt) "
  if [ $duck = 1 ]; then
    times[duckdb]+="$("${pin[@]}" node duck_load.mjs plain.csv) "
    times[duckdb_quoted]+="$("${pin[@]}" node duck_load.mjs quoted.csv) "
  fi
  times[sqlite3]+="$(sqlite_ms plain.csv) "
  times[sqlite3_quoted]+="$(sqlite_ms quoted.csv) "
done

median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
echo "load of $ROWS rows x 4 columns, median of $RUNS paired runs${CPUS:+ on processors $CPUS}; $(uptime | sed 's/.*load/load/')"
base=$(median "${times[input]}")
baseq=$(median "${times[input_quoted]}")
for name in "${names[@]}"; do
  m=$(median "${times[$name]}")
  ref=$base
  [[ $name == *quoted ]] && ref=$baseq
  awk -v n="$name" -v m="$m" -v r="$ref" 'BEGIN { printf "  %-16s %9.1f ms  %6.2f x relrule input format\n", n, m, m / r }'
done

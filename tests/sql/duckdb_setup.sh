#!/usr/bin/env bash
# Makes sure the npm package @duckdb/node-api is installed in DIR (outside
# the source tree), for the DuckDB tests: installs it with npm when missing.
# Never fails: the tests skip, saying why, when it could not be had.
#   tests/sql/duckdb_setup.sh DIR
dir=$1
if [ -d "$dir/node_modules/@duckdb/node-api" ]; then exit 0; fi
if ! command -v npm >/dev/null; then
  echo "npm is not installed: the DuckDB tests will be skipped" >&2
  exit 0
fi
mkdir -p "$dir"
if ! timeout 300 npm install --prefix "$dir" --no-audit --no-fund --loglevel=error \
  @duckdb/node-api >"$dir/npm.log" 2>&1; then
  echo "npm could not install @duckdb/node-api: the DuckDB tests will be skipped" >&2
  tail -n 20 "$dir/npm.log" >&2
fi
exit 0

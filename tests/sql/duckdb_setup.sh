#!/usr/bin/env bash
# Makes sure DIR (outside the source tree) holds the npm package
# @duckdb/node-api at the version src/sql/duckdb/package-lock.json pins, for
# the DuckDB tests: installs it from that lockfile with npm ci when another
# version or none is there. Never fails: the tests skip, saying why, when it
# could not be had.
#   tests/sql/duckdb_setup.sh DIR
dir=$1
package=$(cd "$(dirname "$0")/../../src/sql/duckdb" && pwd)
pinned=$(sed -n 's/.*"@duckdb\/node-api": *"\([^"]*\)".*/\1/p' "$package/package.json")
installed=$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' \
  "$dir/node_modules/@duckdb/node-api/package.json" 2>/dev/null | head -n 1)
if [ -n "$pinned" ] && [ "$installed" = "$pinned" ]; then exit 0; fi
if ! command -v npm >/dev/null; then
  echo "npm is not installed: the DuckDB tests will be skipped" >&2
  exit 0
fi
mkdir -p "$dir"
cp "$package/package.json" "$package/package-lock.json" "$dir/"
if ! timeout 300 npm ci --prefix "$dir" --no-audit --no-fund --loglevel=error >"$dir/npm.log" 2>&1; then
  echo "npm could not install @duckdb/node-api $pinned: the DuckDB tests will be skipped" >&2
  tail -n 20 "$dir/npm.log" >&2
fi
exit 0

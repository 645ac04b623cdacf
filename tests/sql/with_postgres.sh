#!/usr/bin/env bash
# Runs a command against a throwaway PostgreSQL server: creates a cluster in
# a temporary directory (SQL_ASCII, C locale, reachable only through a socket
# in that directory), starts it, runs the command with PGHOST, PGUSER and
# PGDATABASE set, then stops the server and removes the directory, also when
# the command fails. As root, the server runs as the user nobody.
# Exits 77 (a skip) when PostgreSQL is not installed.
#   tests/sql/with_postgres.sh COMMAND [ARG...]
set -u
bindir=$(pg_config --bindir 2>/dev/null || true)
if [ ! -x "$bindir/initdb" ]; then
  bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
fi
if [ ! -x "${bindir:-}/initdb" ]; then
  echo "SKIPPED: PostgreSQL is not installed (apt-get install postgresql):" \
    "the PostgreSQL results were NOT compared" >&2
  exit 77
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/relrule-pg-XXXXXX")
as=()
if [ "$(id -u)" = 0 ]; then
  chown nobody "$dir"
  as=(runuser -u nobody --)
fi
stop() {
  "${as[@]}" "$bindir/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 1' INT TERM
if ! (cd / && "${as[@]}" "$bindir/initdb" -D "$dir/data" -E SQL_ASCII --locale=C -A trust \
  -U relrule >"$dir/initdb.log" 2>&1); then
  cat "$dir/initdb.log" >&2
  exit 1
fi
if ! (cd / && "${as[@]}" "$bindir/pg_ctl" -D "$dir/data" -o "-k $dir -h ''" -l "$dir/server.log" \
  -w start >/dev/null); then
  cat "$dir/server.log" >&2
  exit 1
fi
PGHOST=$dir PGUSER=relrule PGDATABASE=postgres "$@"

#!/usr/bin/env bash
# What the tests need beyond a C++ compiler and CMake: GoogleTest to build
# them, and the real programs they run against: sqlite3 and perl, PostgreSQL,
# node and npm (for DuckDB), Graphviz. As root, installs what is missing with
# apt-get, and changes no system setting: the PostgreSQL tests run a
# throwaway server of their own (tests/sql/with_postgres.sh). Otherwise it
# names what to install; it fails only when GoogleTest is missing, since the
# other tests skip, saying why, without their program.
set -euo pipefail

missing=()
have_gtest() {
  [ -f /usr/include/gtest/gtest.h ] || [ -f /usr/local/include/gtest/gtest.h ]
}
have_gtest || missing+=(libgtest-dev)
optional=()
command -v sqlite3 >/dev/null || optional+=(sqlite3)
command -v perl >/dev/null || optional+=(perl)
ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1 || optional+=(postgresql)
command -v node >/dev/null || optional+=(nodejs)
command -v npm >/dev/null || optional+=(npm)
command -v dot >/dev/null || optional+=(graphviz)

all=("${missing[@]}" "${optional[@]}")
[ ${#all[@]} -eq 0 ] && exit 0

# The PostgreSQL clusters the system knows, as VERSION/NAME lines (none when
# PostgreSQL's cluster tools are not installed).
clusters() {
  if command -v pg_lsclusters >/dev/null; then
    { pg_lsclusters --no-header 2>/dev/null || true; } | awk '{ print $1 "/" $2 }'
  fi
}

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  # Earlier versions of this script turned off the default cluster of every
  # later PostgreSQL install with this file (and made its directory); it is
  # removed when it holds exactly what they wrote, and the directory with it
  # when nothing else is in it and no package owns it.
  old_setting=/etc/postgresql-common/createcluster.d/relrule.conf
  if [ -f "$old_setting" ] && [ "$(cat "$old_setting")" = 'create_main_cluster = false' ]; then
    echo "removing $old_setting, which an earlier make test wrote"
    rm -f "$old_setting"
    if ! dpkg -S "${old_setting%/*}" >/dev/null 2>&1; then
      rmdir --ignore-fail-on-non-empty "${old_setting%/*}"
    fi
  fi
  before=$(clusters)
  echo "installing: ${all[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${all[@]}" >/dev/null
  # Installing PostgreSQL's server for the first time creates a default
  # cluster 'main'. The tests run a throwaway server of their own in a
  # temporary directory, so a default cluster that this install created is
  # dropped again; no system setting is changed, and a later PostgreSQL
  # install creates its default cluster as usual.
  for cluster in $(clusters); do
    if [ "${cluster#*/}" = main ] && ! grep -qxF "$cluster" <<<"$before"; then
      echo "dropping the default PostgreSQL cluster $cluster that this install created"
      pg_dropcluster --stop "${cluster%/*}" main
    fi
  done
  exit 0
fi

if [ ${#missing[@]} -ne 0 ]; then
  echo "make test needs GoogleTest: install it (Debian: sudo apt-get install ${missing[*]})" >&2
  exit 1
fi
echo "note: without ${optional[*]}, some tests are skipped (Debian: sudo apt-get install" \
  "${optional[*]})" >&2

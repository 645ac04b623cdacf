#!/usr/bin/env bash
# What the tests need beyond a C++ compiler and CMake: GoogleTest to build
# them, and the real programs they run against: sqlite3 and perl, PostgreSQL,
# node and npm (for DuckDB), Graphviz. As root, installs what is missing with
# apt-get. Otherwise it names what to install; it fails only when GoogleTest
# is missing, since the other tests skip, saying why, without their program.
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

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  echo "installing: ${all[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # The PostgreSQL tests start a server of their own; the package need not
  # create and start one.
  mkdir -p /etc/postgresql-common/createcluster.d
  echo 'create_main_cluster = false' >/etc/postgresql-common/createcluster.d/relrule.conf
  apt-get update -qq
  apt-get install -y -qq "${all[@]}" >/dev/null
  exit 0
fi

if [ ${#missing[@]} -ne 0 ]; then
  echo "make test needs GoogleTest: install it (Debian: sudo apt-get install ${missing[*]})" >&2
  exit 1
fi
echo "note: without ${optional[*]}, some tests are skipped (Debian: sudo apt-get install" \
  "${optional[*]})" >&2

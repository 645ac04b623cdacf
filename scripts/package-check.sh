#!/usr/bin/env bash
# Checks the Debian package that `make package` built with lintian (when it
# is installed: CI installs it), then installs it, runs the installed relrule
# on the bundled example, checks its man page, README, copyright file and
# changelog, and removes the package again, also when a step fails. Needs
# root; leaves a relrule package that was installed before alone (and then
# checks nothing).
#   scripts/package-check.sh [BUILD_DIR]      (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
deb=$(ls "$build"/relrule_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { echo "package-check: no .deb in $build (run make package)" >&2; exit 1; }
if command -v lintian >/dev/null; then
  echo "+ lintian $deb"
  # An error or a warning fails the check.
  tags=$(lintian --tag-display-limit 0 "$deb" 2>/dev/null || true)
  if [ -n "$tags" ]; then
    echo "$tags" >&2
    echo "package-check: lintian found fault with the package" >&2
    exit 1
  fi
  echo "  no error or warning"
else
  echo "package-check: lintian is not installed: the package's metadata is not checked" >&2
fi
if [ "$(id -u)" != 0 ]; then
  echo "package-check: SKIPPED: installing a package needs root" >&2
  exit 0
fi
if dpkg -s relrule >/dev/null 2>&1; then
  echo "package-check: SKIPPED: a relrule package is installed already; it is left alone" >&2
  exit 0
fi
work=$(mktemp -d)
trap 'dpkg -r relrule >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

echo "+ dpkg -i $deb"
dpkg -i "$deb"
echo "+ dpkg -L relrule"
dpkg -L relrule | grep -E 'bin/relrule$|man1/relrule.1.gz$|doc/relrule/(README.md|copyright|changelog.gz)$'
echo "+ relrule examples/family.txt RESULT"
/usr/bin/relrule examples/family.txt "$work/result.txt" >/dev/null
cmp "$work/result.txt" tests/cases/family_example/expected.txt
echo "  result identical to the golden case"
/usr/bin/relrule --version
zcat /usr/share/man/man1/relrule.1.gz | grep -q '^\.TH RELRULE 1'
head -n 1 /usr/share/doc/relrule/copyright |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'
echo "+ dpkg -r relrule"
dpkg -r relrule
if [ -e /usr/bin/relrule ] || [ -e /usr/share/man/man1/relrule.1.gz ] ||
  [ -e /usr/share/doc/relrule ]; then
  echo "package-check: files are left behind after removal" >&2
  exit 1
fi
echo "  removed cleanly"

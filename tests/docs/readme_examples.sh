#!/usr/bin/env bash
# Runs every command shown in the README's ```console blocks and compares
# its output, stdout and stderr together, with the lines shown under it, so
# that the README cannot drift from what relrule does. A `$ ` line is a
# command, run by bash in a scratch directory holding a copy of examples/,
# with relrule found on PATH; the lines up to the next `$ ` line or the
# block's end are its expected output. A last expected line of `…` means
# the output goes on and only its first lines are compared.
#   tests/docs/readme_examples.sh README RELRULE_BINARY
set -u
readme=$1
binary=$2
source_dir=$(cd "$(dirname "$readme")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/relrule-readme-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -R "$source_dir/examples" "$work/examples"
mkdir "$work/bin"
ln -s "$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")" "$work/bin/relrule"

commands=0
failures=0
command=""
command_line=0
expected="$work/expected"
actual="$work/actual"

# Runs the pending command, if any, and compares its output with the lines
# gathered in $expected.
finish() {
  [ -n "$command" ] || return 0
  commands=$((commands + 1))
  (cd "$work" && PATH="$work/bin:$PATH" bash -c "$command") >"$actual" 2>&1
  local want=$expected
  if [ "$(tail -n 1 "$expected")" = "…" ]; then
    head -n -1 "$expected" >"$work/prefix"
    head -c "$(wc -c <"$work/prefix")" "$actual" >"$work/actual-prefix"
    want=$work/prefix
    cp "$work/actual-prefix" "$actual"
  fi
  if ! cmp -s "$want" "$actual"; then
    failures=$((failures + 1))
    echo "$readme:$command_line: the output of '$command' differs from the README's:"
    diff -u --label README "$want" --label relrule "$actual" | head -n 40
  fi
  command=""
}

line_number=0
in_block=0
while IFS= read -r line || [ -n "$line" ]; do
  line_number=$((line_number + 1))
  if [ $in_block = 0 ]; then
    [ "$line" = '```console' ] && in_block=1
    continue
  fi
  if [ "$line" = '```' ]; then
    finish
    in_block=0
  elif [ "${line:0:2}" = '$ ' ]; then
    finish
    command=${line:2}
    command_line=$line_number
    : >"$expected"
  elif [ -n "$command" ]; then
    printf '%s\n' "$line" >>"$expected"
  fi
done <"$readme"

if [ $commands = 0 ]; then
  echo "$readme: no command found in a console block" >&2
  exit 1
fi
echo "$commands commands of $readme run, $failures with other output"
[ $failures = 0 ]

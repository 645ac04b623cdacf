#!/usr/bin/env bash
# Fails on an include that points upward in the room order of src/: each
# room may include itself and the rooms listed before it, nothing else.
# explain/ and sql/ stand side by side and include neither the other.
set -euo pipefail
cd "$(dirname "$0")/../src"

rank() {
  case "$1" in
    base) echo 0 ;; store) echo 1 ;; exec) echo 2 ;; rules) echo 3 ;; eval) echo 4 ;;
    explain | sql) echo 5 ;; driver) echo 6 ;; *) echo 99 ;;
  esac
}

bad=0
checked=0
while IFS= read -r file; do
  room=${file%%/*}
  from=$(rank "$room")
  while IFS= read -r line; do
    target=$(sed -E 's/^#include "([^"]+)".*/\1/' <<<"$line")
    [[ $target == */* ]] || continue
    to_room=${target%%/*}
    to=$(rank "$to_room")
    checked=$((checked + 1))
    if [[ $to_room != "$room" ]] && ((to >= from)); then
      echo "src/$file: includes $target, which is not below $room/"
      bad=1
    fi
  done < <(grep -E '^#include "' "$file" || true)
done < <(find . -name '*.h' -o -name '*.cpp' | sed 's#^\./##' | sort)

if ((bad)); then exit 1; fi
echo "includes: $checked checked, every one points downward"

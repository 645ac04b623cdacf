#!/usr/bin/env bash
# Builds the libFuzzer targets into fuzz/out/: each target links the library
# sources listed in src/CMakeLists.txt, compiled with ASan, UBSan and the
# fuzzer instrumentation.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
out="$here/out"
CXX="${CXX:-clang++}"

have_fuzzer_runtime() {
  command -v "$CXX" >/dev/null 2>&1 || return 1
  local probe
  probe="$(mktemp -d)"
  printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' >"$probe/p.cpp"
  local ok=0
  "$CXX" -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1 || ok=1
  rm -rf "$probe"
  return $ok
}

if ! have_fuzzer_runtime; then
  echo "build.sh: installing clang and the fuzzer runtime" >&2
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y clang libclang-rt-14-dev
  if ! command -v "$CXX" >/dev/null 2>&1 && command -v clang++-14 >/dev/null 2>&1; then
    CXX=clang++-14
  fi
  have_fuzzer_runtime || { echo "build.sh: $CXX cannot link -fsanitize=fuzzer" >&2; exit 1; }
fi

# The library sources, as the build lists them.
mapfile -t sources < <(sed -n '/add_library(relrule_core/,/)/p' "$root/src/CMakeLists.txt" |
  grep -oE '[A-Za-z0-9_/]+\.cpp' | sed "s|^|$root/src/|")
if [ "${#sources[@]}" -eq 0 ]; then
  echo "build.sh: no library sources found in src/CMakeLists.txt" >&2
  exit 1
fi

version="$(sed -nE 's/^project\(relrule VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -pthread
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
  -I"$root/src" -DRELRULE_VERSION="\"${version:-0}\"")
# FUZZ_EXTRA_CXXFLAGS adds flags, e.g. -fno-sanitize=... to look past a known
# report while it awaits its fix.
if [ -n "${FUZZ_EXTRA_CXXFLAGS:-}" ]; then
  read -r -a extra <<<"$FUZZ_EXTRA_CXXFLAGS"
  flags+=("${extra[@]}")
fi
stamp="$out/obj/flags"
mkdir -p "$out/obj"
if [ "$(cat "$stamp" 2>/dev/null)" != "${flags[*]}" ]; then
  rm -f "$out"/obj/*.o
  printf '%s' "${flags[*]}" >"$stamp"
fi

mkdir -p "$out/obj"
objects=()
for src in "${sources[@]}"; do
  rel="${src#"$root/src/"}"
  obj="$out/obj/${rel//\//_}.o"
  # Library objects carry the fuzzer's coverage instrumentation but no main.
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ "$here/build.sh" -nt "$obj" ] ||
    [ -n "$(find "$root/src" -name '*.h' -newer "$obj" -print -quit)" ]; then
    echo "  CXX $rel"
    "$CXX" "${flags[@]/-fsanitize=fuzzer,/-fsanitize=fuzzer-no-link,}" -c "$src" -o "$obj"
  fi
  objects+=("$obj")
done

for target in load_write_fuzz evaluate_fuzz; do
  echo "  LINK $target"
  "$CXX" "${flags[@]}" "$here/$target.cpp" "${objects[@]}" -o "$out/$target"
done
echo "built: $out/load_write_fuzz $out/evaluate_fuzz"

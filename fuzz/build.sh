#!/usr/bin/env bash
# Usage: fuzz/build.sh [--coverage]
# Builds the libFuzzer targets into fuzz/out/: each target links the library
# sources listed in src/CMakeLists.txt, compiled with ASan, UBSan and the
# fuzzer instrumentation. With --coverage, builds instead each target's
# checks with clang's source-based coverage and the replay driver (no
# fuzzer) into fuzz/out/cov/, for coverage.sh.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
out="$here/out"
CXX="${CXX:-clang++}"
coverage=0
[ "${1:-}" = "--coverage" ] && coverage=1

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

# The headers the build generates (the pinned DuckDB package files), from
# a configure of the project's own CMake files.
mkdir -p "$out"
cmake -S "$root" -B "$out/cmake" -DCMAKE_BUILD_TYPE=Release >"$out/cmake.log" 2>&1 ||
  { cat "$out/cmake.log" >&2; exit 1; }

version="$(sed -nE 's/^project\(relrule VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")"
includes=(-I"$root/src" -I"$out/cmake/src/generated" -DRELRULE_VERSION="\"${version:-0}\"")
if [ "$coverage" = 1 ]; then
  out="$out/cov"
  flags=(-std=c++20 -O1 -g -pthread -fprofile-instr-generate -fcoverage-mapping "${includes[@]}")
else
  flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -pthread
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all "${includes[@]}")
fi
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
# Compiles FUZZ_BUILD_JOBS (4) sources at a time; a failed one ends the
# script when it is waited for.
pids=()
for src in "${sources[@]}"; do
  rel="${src#"$root/src/"}"
  obj="$out/obj/${rel//\//_}.o"
  # Library objects carry the fuzzer's coverage instrumentation but no main.
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ "$here/build.sh" -nt "$obj" ] ||
    [ -n "$(find "$root/src" -name '*.h' -newer "$obj" -print -quit)" ]; then
    echo "  CXX $rel"
    "$CXX" "${flags[@]/-fsanitize=fuzzer,/-fsanitize=fuzzer-no-link,}" -c "$src" -o "$obj" &
    pids+=("$!")
    if ((${#pids[@]} >= ${FUZZ_BUILD_JOBS:-4})); then
      wait "${pids[0]}"
      pids=("${pids[@]:1}")
    fi
  fi
  objects+=("$obj")
done
for pid in "${pids[@]}"; do wait "$pid"; done

for target in load_write_fuzz evaluate_fuzz; do
  echo "  LINK $target"
  if [ "$coverage" = 1 ]; then
    "$CXX" "${flags[@]}" "$here/$target.cpp" "$here/replay_main.cpp" "${objects[@]}" \
      -o "$out/$target"
  else
    "$CXX" "${flags[@]}" "$here/$target.cpp" "${objects[@]}" -o "$out/$target"
  fi
done
echo "built: $out/load_write_fuzz $out/evaluate_fuzz"

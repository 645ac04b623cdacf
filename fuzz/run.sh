#!/usr/bin/env bash
# Usage: fuzz/run.sh SECONDS
# Builds the fuzz targets when needed, then runs each for SECONDS on one core,
# starting from the seed corpus (fuzz/corpus/, the examples and the
# test case inputs) copied into a scratch corpus under fuzz/out/, so that the
# committed seeds do not grow. Extra flags for the build can be given in
# FUZZ_EXTRA_CXXFLAGS (see build.sh). Prints the executions each target ran
# and the line coverage of src/ that its corpus reaches (coverage.sh); exits
# non-zero when a target found a crash, a leak or a failed check (the input
# is kept in fuzz/out/work-<target>/artifacts/).
set -uo pipefail

seconds="${1:?usage: fuzz/run.sh SECONDS}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
out="$here/out"
targets=(load_write_fuzz evaluate_fuzz)

# The build is incremental: it recompiles only what changed.
mkdir -p "$out"
"$here/build.sh" >"$out/build.log" 2>&1 || { cat "$out/build.log" >&2; exit 1; }


status=0
for t in "${targets[@]}"; do
  work="$out/work-$t"
  # The scratch corpus keeps what earlier runs found; remove fuzz/out/ to
  # start again from the seeds alone.
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$here/corpus/"* "$work/corpus/" 2>/dev/null || true
  for f in "$root"/examples/*.txt; do
    [ -f "$f" ] && cp "$f" "$work/corpus/example_$(basename "$f")"
  done
  if [ -d "$root/tests/cases" ]; then
    for f in "$root"/tests/cases/*/input.txt; do
      [ -f "$f" ] && cp "$f" "$work/corpus/case_$(basename "$(dirname "$f")").txt"
    done
  fi
  log="$work/fuzz.log"
  echo "== $t: ${seconds}s"
  (cd "$work" && "$out/$t" corpus -max_total_time="$seconds" -max_len=4096 -timeout=20 \
    -rss_limit_mb=2048 -workers=1 -jobs=1 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" >"$log" 2>&1)
  rc=$?
  # With -jobs the output lands in fuzz-0.log beside the log.
  [ -f "$work/fuzz-0.log" ] && cat "$work/fuzz-0.log" >>"$log" && rm -f "$work/fuzz-0.log"
  execs="$(grep -E '^stat::number_of_executed_units:' "$log" | tail -n1 | awk '{print $2}')"
  echo "$t: ${execs:-unknown} executions (log: $log)"
  if [ "$rc" -ne 0 ] || grep -qE '^(==[0-9]+==ERROR|SUMMARY: |\*\*\* fuzz check failed)' "$log"; then
    echo "$t: FOUND A PROBLEM (exit $rc); inputs in $work/artifacts/" >&2
    grep -E 'ERROR|SUMMARY|fuzz check failed|Test unit written' "$log" | head -n 10 >&2
    status=1
  else
    "$here/coverage.sh" "$t" "$work/corpus" || status=1
  fi
done
exit "$status"

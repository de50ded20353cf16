#!/usr/bin/env bash
# Runs every fuzz target at once, for as long as one wishes (default 10
# minutes each). Inputs it finds go to build/host/corpus/; a crash leaves
# its input in build/host/fuzz-crashes/, to be made a case of the unit tests.
# Usage: scripts/fuzz.sh [SECONDS]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-600}
scripts/install-deps.sh
cmake --preset host >/dev/null
cmake --build --preset host --target fuzz_scanner fuzz_block_scan fuzz_text fuzz_command_line fuzz_movie_check
mkdir -p build/host/fuzz-crashes
pids=()
for target in fuzz_scanner fuzz_block_scan fuzz_text fuzz_command_line fuzz_movie_check; do
  mkdir -p "build/host/corpus/$target"
  build/host/tests/$target -max_total_time="$seconds" -max_len=65536 -malloc_limit_mb=32 -print_final_stats=1 \
    -artifact_prefix=build/host/fuzz-crashes/$target- \
    "build/host/corpus/$target" "tests/fuzz/corpus/$target" >"build/host/$target.log" 2>&1 &
  pids+=($!)
done
status=0
for i in 0 1 2 3 4; do wait "${pids[$i]}" || status=1; done
for target in fuzz_scanner fuzz_block_scan fuzz_text fuzz_command_line fuzz_movie_check; do
  echo "$target: $(grep -E 'stat::number_of_executed_units' "build/host/$target.log" | awk '{print $2}') runs"
done
[ $status -eq 0 ] && echo "no crash" || { echo "a target failed: see build/host/*.log"; exit 1; }

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan, the tests beside them)
# in build/fuzz and runs each target in turn from its seed corpus in
# fuzz/corpus/<target>/ for FUZZ_SECONDS (default 30). New inputs go to
# build/fuzz/corpus/<target>/, never into the checked-in corpus; a crash, a
# leak or a sanitizer report keeps its input in build/fuzz/crashes/ and makes
# the script exit 1 once every target has run.
set -eu
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
jobs=${JOBS:-$(nproc)}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON -DWERROR=ON
cmake --build build/fuzz -j "$jobs"
mkdir -p build/fuzz/crashes
failed=()
for src in fuzz/fuzz_*.cpp; do
  target=$(basename "$src" .cpp)
  seeds=fuzz/corpus/$target
  if [ ! -d "$seeds" ]; then
    echo "Error! $target has no seed corpus in $seeds" >&2
    failed+=("$target"); continue
  fi
  found=build/fuzz/corpus/$target
  mkdir -p "$found"
  log=build/fuzz/$target.log
  if UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 "build/fuzz/$target" \
       -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 \
       -artifact_prefix="build/fuzz/crashes/$target-" "$found" "$seeds" >"$log" 2>&1; then
    echo "$target: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') inputs in ${seconds} s, no fault"
  else
    echo "Error! $target failed; its log is $log:" >&2
    tail -n 40 "$log" >&2
    failed+=("$target")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Error! fuzz targets that failed: ${failed[*]}" >&2
  exit 1
fi

#!/usr/bin/env bash
# Times the whole mzXML benchmark run with .ms2 outputs against the same run
# with mzML outputs, one series per thread count: each run pinned to as many
# cores as it has threads, warm file cache, best of RUNS (default 3) by wall
# time. Prints wall and CPU seconds, the mzML/.ms2 ratio and the SHA-1 of the
# mzML outputs (the same for every thread count).
#
#   bench/mzml-out-run.sh [BUILD_DIR]   CORES="8 9 10 11"  cores to pin to (the first n for -T n)
#                                       THREADS="1 2 4"    thread counts
#                                       RUNS=n             runs per case
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/release}
data=bench-data
work=$data/mzml-out-run
read -r -a cores <<< "${CORES:-8 9 10 11}"
threads=${THREADS:-"1 2 4"}
runs=${RUNS:-3}
mkdir -p "$work"
input=$data/bsa126.mzXML
qv=$data/bsa126-seconds.qv
for f in "$input" "$qv"; do
  [ -f "$f" ] || { echo "Error! $f is missing: run bench/make-bsa-bench.sh" >&2; exit 1; }
  cat "$f" >/dev/null
done

now() { date +%s%N; }
# best <cpulist> <command...>: best wall time in $best_s, the CPU seconds of that run in $best_cpu.
best() {
  local list=$1 t0 t1 ns bestns=
  shift
  for ((i = 0; i < runs; i++)); do
    t0=$(now)
    /usr/bin/time -f "%U %S" -o "$work/time" taskset -c "$list" "$@" >/dev/null 2>"$work/stderr" ||
      { echo "Error! failed: $* (see $work/stderr)" >&2; exit 1; }
    t1=$(now)
    ns=$(( t1 - t0 ))
    if [ -z "$bestns" ] || [ "$ns" -lt "$bestns" ]; then
      bestns=$ns
      read -r user sys < "$work/time"
      best_cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
    fi
  done
  best_s=$(awk -v ns="$bestns" 'BEGIN { printf "%.3f", ns / 1e9 }')
}

echo "best of $runs, $(date -u +%FT%TZ), $(git rev-parse --short HEAD), load $(cut -d' ' -f1 /proc/loadavg)"
printf '%-3s %-12s %8s %7s %8s %7s %6s  %-40s  %-40s\n' T cores ".ms2 s" "CPU s" "mzML s" "CPU s" ratio "SHA-1 Pos mzML" "SHA-1 Neg mzML"
for t in $threads; do
  list=$(IFS=,; echo "${cores[*]:0:$t}")
  rm -f "$work"/pos.* "$work"/neg.*
  best "$list" "$build/tarvex" -T "$t" -t 30 -c 1800 "$qv" "$input" "$work/pos.ms2" "$work/neg.ms2"
  ms2=$best_s ms2cpu=$best_cpu
  best "$list" "$build/tarvex" -T "$t" -t 30 -c 1800 "$qv" "$input" "$work/pos.mzML" "$work/neg.mzML"
  ratio=$(awk -v a="$best_s" -v b="$ms2" 'BEGIN { printf "%.2f", a / b }')
  printf '%-3s %-12s %7ss %7s %7ss %7s %5sx  %s  %s\n' "$t" "$list" "$ms2" "$ms2cpu" "$best_s" "$best_cpu" "$ratio" \
    "$(sha1sum < "$work/pos.mzML" | cut -d' ' -f1)" "$(sha1sum < "$work/neg.mzML" | cut -d' ' -f1)"
done

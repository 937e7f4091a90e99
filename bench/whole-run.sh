#!/usr/bin/env bash
# Times tarvex against msconvert converting the same file to .ms2, on the benchmark
# runs of bench/make-bsa-bench.sh: each program pinned to one core, warm file cache,
# best of RUNS (default 3). Prints both times, the ratio, tarvex's peak RSS and the
# SHA-1 of the Pos and Neg files it wrote.
#
#   bench/whole-run.sh [BUILD_DIR]     CORE=n  pins to core n (default: one of 8-14)
#                                      RUNS=n  runs per program (default 3)
#                                      PEER=0  skips msconvert (tarvex times only)
#                                      CASES="mzXML ms2 mzML"  the runs to time
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/release}
data=bench-data
work=$data/whole-run
core=${CORE:-$(( 8 + RANDOM % 7 ))}
runs=${RUNS:-3}
peer=${PEER:-1}
cases=${CASES:-"mzXML ms2 mzML"}
mkdir -p "$work"
[ -x "$build/tarvex" ] || { echo "Error! $build/tarvex is missing: build it first" >&2; exit 1; }

now() { date +%s%N; }
# best <runs> <command...>: best wall time in seconds over the runs in $best_s; the
# peak RSS in kB and the CPU seconds (user + system) of the best run are left in
# $best_rss and $best_cpu (on a busy machine the CPU time is the steadier figure).
best() {
  local n=$1 t0 t1 ns bestns= rssfile=$work/rss
  shift
  for ((i = 0; i < n; i++)); do
    t0=$(now)
    /usr/bin/time -f "%M %U %S" -o "$rssfile" taskset -c "$core" "$@" >/dev/null 2>"$work/stderr" ||
      { echo "Error! failed: $* (see $work/stderr)" >&2; exit 1; }
    t1=$(now)
    ns=$(( t1 - t0 ))
    if [ -z "$bestns" ] || [ "$ns" -lt "$bestns" ]; then
      bestns=$ns
      read -r best_rss user sys < "$rssfile"
      best_cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
    fi
  done
  best_s=$(awk -v ns="$bestns" 'BEGIN { printf "%.3f", ns / 1e9 }')
}

echo "core $core, best of $runs, $(date -u +%FT%TZ), $(git rev-parse --short HEAD)"
printf '%-6s %9s %10s %7s %8s %8s  %-40s  %-40s\n' run tarvex msconvert ratio "CPU s" "RSS MB" "SHA-1 Pos" "SHA-1 Neg"
for c in $cases; do
  case $c in
    mzXML) input=$data/bsa126.mzXML; qv=$data/bsa126-seconds.qv; opts=(-t 30 -c 1800) ;;
    ms2)   input=$data/bsa126.ms2; qv=$data/bsa126.qv; opts=() ;;
    mzML)  input=$data/bsa126-indexed.mzML; qv=$data/bsa126-seconds.qv; opts=(-t 30 -c 1800) ;;
    *) echo "Error! unknown run $c" >&2; exit 1 ;;
  esac
  for f in "$input" "$qv"; do
    [ -f "$f" ] || { echo "Error! $f is missing: run bench/make-bsa-bench.sh" >&2; exit 1; }
    cat "$f" >/dev/null   # warm the file cache
  done
  rm -f "$work/pos.ms2" "$work/neg.ms2"
  best "$runs" "$build/tarvex" "${opts[@]}" "$qv" "$input" "$work/pos.ms2" "$work/neg.ms2"
  ours=$best_s
  cpu=$best_cpu
  rss=$(( best_rss / 1000 ))
  pos=$(sha1sum < "$work/pos.ms2" | cut -d' ' -f1)
  neg=$(sha1sum < "$work/neg.ms2" | cut -d' ' -f1)
  if [ "$peer" = 1 ]; then
    best "$runs" msconvert "$input" --ms2 -o "$work" --outfile peer.ms2
    theirs=$best_s
    ratio=$(awk -v a="$theirs" -v b="$ours" 'BEGIN { printf "%.1f", a / b }')
    rm -f "$work/peer.ms2"
  else
    theirs=-; ratio=-
  fi
  printf '%-6s %8ss %9ss %6sx %8s %8s  %s  %s\n' "$c" "$ours" "$theirs" "$ratio" "$cpu" "$rss" "$pos" "$neg"
done

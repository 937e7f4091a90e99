#!/usr/bin/env bash
# Runs every benchmark of BUILD on small inputs so that their result checks
# run with the tests: each prints "check: ... ok" lines and exits 1 on a wrong
# result. Figures printed here mean nothing; run the benchmarks by hand on
# bench-data/ for those.
#
#   tools/bench-checks.sh BUILD SCRATCH
set -eu
build=$1
scratch=$2
src=$(cd "$(dirname "$0")/.." && pwd)
rm -rf "$scratch"
mkdir -p "$scratch"
failed=()
run() {
  local name=$1
  shift
  if ! "$@" >"$scratch/$name.log" 2>&1; then
    echo "Error! $name failed ($*):" >&2
    cat "$scratch/$name.log" >&2
    failed+=("$name")
  elif ! grep -q '^check: .* ok$' "$scratch/$name.log"; then
    echo "Error! $name printed no result check ($*)" >&2
    failed+=("$name")
  else
    grep '^check: ' "$scratch/$name.log" | sed "s/^/$name: /"
  fi
}
"$build/ms2gen" --spectra 300 --out "$scratch" --name run --formats ms2,bms2,cms2,ms1,bms1 >/dev/null 2>&1
"$build/qvgen" 200 15 7 "$scratch/run.qv" >/dev/null 2>&1
run bench_flat "$build/bench_flat" "$scratch/run"
run bench_flat_read "$build/bench_flat" --read "$scratch/run.ms2" 2
run bench_binary "$build/bench_binary" 300 "$scratch/binary"
run bench_binary_read "$build/bench_binary" --read "$scratch/binary/bench.cms2" 1
run bench_assign "$build/bench_assign" "$scratch/run.qv"
run bench_match "$build/bench_match" "$src/examples/bsa-seconds.qv" "$src/examples/bsa.mzXML" -t 30 -c 1800 --repeat 1
run bench_mzml "$build/bench_mzml" "$src/tests/data/mzml/bsa_64.mzML"
run bench_mzml_all "$build/bench_mzml" "$src/tests/data/mzml/bsa_noindex.mzML.gz" all
run bench_mzml_gzread "$build/bench_mzml" "$src/tests/data/mzml/bsa_noindex.mzML.gz" gzread
run bench_finder "$build/bench_finder" "$src/tests/data/mzml/bsa_64.mzML" 2
run bench_mzml_write "$build/bench_mzml_write" "$scratch/write.mzML.gz" 200 20
run bench_xml "$build/bench_xml" --repeat 1 --base64-mb 1 "$src/tests/data/xmlrun/msconvert_64bit_zlib_indexed.mzXML" \
  "$src/tests/data/xmlrun/fileconverter.mzData"
for src_file in "$src"/bench/bench_*.cpp; do
  name=$(basename "$src_file" .cpp)
  [ -f "$scratch/$name.log" ] || { echo "Error! $name is not run here: add it to tools/bench-checks.sh" >&2; failed+=("$name"); }
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Error! benchmarks whose checks failed: ${failed[*]}" >&2
  exit 1
fi

#!/usr/bin/env bash
# Makes the whole-run benchmark: the real BSA1 run (python-pymzml-doc) copied 126
# times into one run of 212,184 scans (141,120 MS/MS spectra), in the formats a lab
# feeds to tarvex, plus the QV files of that run and a large synthetic QV file.
#
#   bench/make-bsa-bench.sh [BUILD_DIR]      (default build/release; needs msconvert)
#
# Writes into bench-data/ (git-ignored), skipping files already made:
#   bsa126.mzML            the replicated run (bench/bsa-replicate.py), plain mzML,
#                          removed once converted
#   bsa126.mzXML           msconvert --mzXML, default options (uncompressed, 64-bit)
#   bsa126.ms2             msconvert --ms2 (retention times in minutes)
#   bsa126-indexed.mzML    msconvert --mzML, default options (indexed, uncompressed,
#                          64-bit m/z and 32-bit intensities)
#   bsa126-seconds.qv      tarvex-qv bsa126.mzXML: the QV file of the run, seconds
#   bsa126.qv              tarvex-qv -m bsa126.mzXML: the same in minutes (for .ms2)
#   large.qv               qvgen 25000 750 1: 18.75 million hits, about 1.25 GB
# Everything is made from fixed inputs and seeds: the same bytes on every run.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/release}
source_gz=/usr/share/doc/python3-pymzml/tests/data/BSA1.mzML.gz
copies=126
out=bench-data
mkdir -p "$out"
[ -f "$source_gz" ] || { echo "Error! $source_gz is missing (apt-get install python-pymzml-doc)" >&2; exit 1; }
command -v msconvert >/dev/null || { echo "Error! msconvert is missing (apt-get install libpwiz-tools)" >&2; exit 1; }
for tool in tarvex-qv qvgen; do
  [ -x "$build/$tool" ] || { echo "Error! $build/$tool is missing: build it first" >&2; exit 1; }
done

step() { echo "$(date +%T) $*" >&2; }

converted() { [ -f "$out/bsa126.mzXML" ] && [ -f "$out/bsa126.ms2" ] && [ -f "$out/bsa126-indexed.mzML" ]; }
if [ ! -f "$out/bsa126.mzML" ] && ! converted; then
  step "replicating BSA1 $copies times"
  zcat "$source_gz" > "$out/bsa1.mzML"
  python3 bench/bsa-replicate.py "$out/bsa1.mzML" "$copies" "$out/bsa126.mzML.part"
  mv "$out/bsa126.mzML.part" "$out/bsa126.mzML"
  rm -f "$out/bsa1.mzML"
fi
convert() {  # convert <msconvert format flag> <output name>
  if [ ! -f "$out/$2" ]; then
    step "msconvert $1 -> $2"
    # msconvert keeps a name that ends in the format's extension
    msconvert "$out/bsa126.mzML" "$1" -o "$out" --outfile "part-$2" >/dev/null
    mv "$out/part-$2" "$out/$2"
  fi
}
convert --mzXML bsa126.mzXML
convert --ms2 bsa126.ms2
convert --mzML bsa126-indexed.mzML
rm -f "$out/bsa126.mzML"  # 1.7 GB that only the conversions read
if [ ! -f "$out/bsa126-seconds.qv" ]; then
  step "tarvex-qv (seconds)"
  "$build/tarvex-qv" "$out/bsa126.mzXML" "$out/bsa126-seconds.qv.part" >/dev/null
  mv "$out/bsa126-seconds.qv.part" "$out/bsa126-seconds.qv"
fi
if [ ! -f "$out/bsa126.qv" ]; then
  step "tarvex-qv -m (minutes)"
  "$build/tarvex-qv" -m "$out/bsa126.mzXML" "$out/bsa126.qv.part" >/dev/null
  mv "$out/bsa126.qv.part" "$out/bsa126.qv"
fi
if [ ! -f "$out/large.qv" ]; then
  step "qvgen 25000 750 1"
  "$build/qvgen" 25000 750 1 "$out/large.qv.part" >/dev/null
  mv "$out/large.qv.part.peptides" "$out/large.qv.peptides"
  mv "$out/large.qv.part" "$out/large.qv"
fi
for f in bsa126.mzXML bsa126.ms2 bsa126-indexed.mzML bsa126-seconds.qv bsa126.qv large.qv; do
  printf '%-22s %6d MB  %s\n' "$f" $(( $(stat -c %s "$out/$f") / 1000000 )) \
    "$(case $f in *.qv) echo "$(grep -c '^P' "$out/$f") hits";; *) echo "$(grep -c -m 100000000 -E '^S|<scan num|<spectrum ' "$out/$f") scan records";; esac)"
done

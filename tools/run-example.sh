#!/usr/bin/env bash
# Builds the tools (installing what is missing, as root) and runs both on the
# BSA example run in examples/: tarvex-qv finds the isotope distributions of
# the MS1 scans, tarvex gives the MS/MS spectra their precursors. The QV file
# and the Pos and Neg files go to out/.
set -eu
cd "$(dirname "$0")/.."
# Not being root is no stop here: the build says what it lacks.
bash tools/install-missing.sh cmake ninja-build g++ zlib1g-dev libisal-dev libgtest-dev || true
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target tarvex tarvex-qv
mkdir -p out
# Retention times of mzXML files are in seconds, so the time options are too.
build/release/tarvex-qv examples/bsa.mzXML out/bsa.qv
build/release/tarvex -t 30 -c 1800 out/bsa.qv examples/bsa.mzXML out/pos.ms2 out/neg.ms2

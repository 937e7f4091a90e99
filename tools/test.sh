#!/usr/bin/env bash
# Installs what is missing (Debian, as root), builds a release build and an
# AddressSanitizer+UndefinedBehaviorSanitizer build, and runs every test in both;
# then each fuzz target for FUZZ_SECONDS (tools/fuzz.sh, clang), the peers'
# reading of our outputs and the workflow tests.
set -eu
cd "$(dirname "$0")/.."
# The peers read our mzML, MGF and JSON outputs in tools/peer_check.py.
peers="libpwiz-tools topp python3-pymzml python3-jsonschema tandem-mass"
# mzXML 2.1 files of other software that an XML reader test reads.
fixtures="r-cran-readmzxmldata"
# The fuzz targets are built with clang's libFuzzer.
fuzzing="clang libclang-rt-dev"
bash tools/install-missing.sh cmake ninja-build g++ zlib1g-dev libgtest-dev libisal-dev python3 $peers $fixtures $fuzzing
jobs=$(nproc)
# Each skipped test and why (gtest prints the reason on the line after "Skipped").
skips() {
  grep -h -A1 ': Skipped$' "$1/Testing/Temporary/LastTest.log" 2>/dev/null | grep -v '^--$' | paste - - |
    sed "s|^|Warning: skipped in $1: |" >&2 || true
}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DWERROR=ON
cmake --build build/release -j "$jobs"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON -DWERROR=ON
cmake --build build/asan -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"
skips build/release
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"
skips build/asan
FUZZ_SECONDS=${FUZZ_SECONDS:-30} JOBS=$jobs bash tools/fuzz.sh
/usr/bin/python3 tools/peer_check.py build/release/tarvex build/peers
bash tools/test-workflow.sh

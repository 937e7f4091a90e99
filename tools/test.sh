#!/usr/bin/env bash
# Installs what is missing (Debian, as root), builds a release build and an
# AddressSanitizer+UndefinedBehaviorSanitizer build, and runs every test in both.
set -eu
cd "$(dirname "$0")/.."
# The peers read our mzML, MGF and JSON outputs in tools/peer_check.py.
peers="libpwiz-tools topp python3-pymzml python3-jsonschema tandem-mass"
bash tools/install-missing.sh cmake ninja-build g++ zlib1g-dev libgtest-dev libisal-dev $peers
jobs=$(nproc)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DWERROR=ON
cmake --build build/release -j "$jobs"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON -DWERROR=ON
cmake --build build/asan -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"
/usr/bin/python3 tools/peer_check.py build/release/tarvex build/peers
bash tools/test-workflow.sh

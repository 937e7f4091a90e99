#!/usr/bin/env bash
# Builds the tool (installing what is missing, as root) and runs it on the BSA
# example run in examples/; the Pos and Neg files go to out/.
set -eu
cd "$(dirname "$0")/.."
need=()
for pkg in cmake ninja-build g++ zlib1g-dev libisal-dev; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ] && [ "$(id -u)" = 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target tarvex
mkdir -p out
build/release/tarvex examples/bsa.qv examples/bsa.ms2 out/pos.ms2 out/neg.ms2

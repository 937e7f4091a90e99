#!/usr/bin/env bash
# The many-runs workflow (workflow/): Snakemake on small runs, the project
# report, the CWL descriptions and the report page in headless Chromium.
# Installs what is missing (Debian, as root); needs the release build that
# tools/test.sh makes (build/release/tarvex and tarvex-qv).
set -eu
cd "$(dirname "$0")/.."
need=()
for pkg in snakemake cwltool nodejs python3-matplotlib chromium; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
  else
    echo "Missing packages: ${need[*]} (run as root to install them)" >&2; exit 1
  fi
fi
/usr/bin/python3 workflow/tests/test_workflow.py --bin build/release

#!/usr/bin/env bash
# The many-runs workflow (workflow/): Snakemake on small runs, the project
# report, the CWL descriptions and the report page in headless Chromium.
# Installs what is missing (Debian, as root); needs the release build that
# tools/test.sh makes (build/release/tarvex and tarvex-qv).
set -eu
cd "$(dirname "$0")/.."
bash tools/install-missing.sh snakemake cwltool nodejs python3-matplotlib chromium
/usr/bin/python3 workflow/tests/test_workflow.py --bin build/release

#!/usr/bin/env bash
# Draws the README's pictures from the sample data with `kelvane quicklook`:
#
#   scripts/docs-pictures.sh [KELVANE] [SAMPLE_DIR] [OUT_DIR]
#
# KELVANE defaults to build/cli/kelvane, SAMPLE_DIR (holding sample_grid.nc) to
# build/examples/data, OUT_DIR to docs. `make docs-pictures` runs it; a test runs it into a
# scratch directory and compares the pixels with the committed pictures.
set -euo pipefail
cd "$(dirname "$0")/.."
kelvane=${1:-build/cli/kelvane}
samples=${2:-build/examples/data}
out=${3:-docs}
mkdir -p "$out"
"$kelvane" quicklook "$samples/sample_grid.nc" --var sst --width 640 -o "$out/quicklook_sst.png"

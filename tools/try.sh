#!/usr/bin/env bash
# Builds sendword and sends a word to the simulated device, which shows
# what it received. Installs what the build needs when it is missing.
#     bash tools/try.sh [WORD]
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/packages.sh
install_missing $build_packages
cmake --preset default > /dev/null
cmake --build --preset default -j"$(nproc)" > /dev/null
echo "${1:-hello}" | SENDWORD_SIM_RECORD=- LD_LIBRARY_PATH=build/default/sim build/default/sendword

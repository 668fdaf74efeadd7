#!/usr/bin/env bash
# Renders the two windows of Test to docs/screenshots/main.png and results.png on Qt's offscreen
# platform (no display needed), with the component built and registered into a throwaway
# registry. Usage: client/screenshots.sh [build folder, default build/dev]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
cmake --build "$build" --target client_screenshots
QT_QPA_PLATFORM=offscreen "$build/client/tests/client_screenshots" docs/screenshots

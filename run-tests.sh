#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
#   ./run-tests.sh [extra CMake options]      e.g. ./run-tests.sh -DTRIVANE_SANITIZE=ON
# BUILD_DIR (default: build) chooses the build folder, JOBS the parallel jobs (default: all CPUs).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")"
.ci/install-packages.sh
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

cmake -S . -B "$build" -G Ninja "$@"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

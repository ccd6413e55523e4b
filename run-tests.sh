#!/usr/bin/env bash
# Installs what the tests need (the build and tests groups of .ci/packages.txt), configures
# with the tests and benchmarks on, builds everything and runs every test. A run that finds no
# tests fails.
#   ./run-tests.sh [extra CMake options]      e.g. ./run-tests.sh -DTRIVANE_SANITIZE=ON
# BUILD_DIR (default: build-tests) chooses the build folder, JOBS the parallel jobs (default:
# all CPUs). A folder configured without the tests (as run-example.sh does) is reconfigured.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")"
.ci/install-packages.sh build tests
build=${BUILD_DIR:-build-tests}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

cmake -S . -B "$build" -G Ninja -DTRIVANE_TESTS=ON -DTRIVANE_BENCH=ON "$@"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"

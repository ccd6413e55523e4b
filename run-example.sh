#!/usr/bin/env bash
# Installs what the program needs (the build group of .ci/packages.txt), builds trivane alone
# and simplifies the bundled sample model: 90% of the faces of examples/human.fhv are removed,
# and the result is written beside the build.
# BUILD_DIR (default: build) chooses the build folder; the tests build in their own.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")"
.ci/install-packages.sh build
build=${BUILD_DIR:-build}

cmake -S . -B "$build" -G Ninja -DTRIVANE_TESTS=OFF -DTRIVANE_BENCH=OFF
cmake --build "$build" --target trivane -j "$(nproc 2>/dev/null || echo 2)"

out="$build/human-simplified.fhv"
"$build/app/trivane" --batch --goal 90% --output "$out" examples/human.fhv
echo "The simplified model is in $out; examples/human.fhv is unchanged."

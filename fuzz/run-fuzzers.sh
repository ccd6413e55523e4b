#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, under the address and undefined-behaviour sanitizers,
# makes their seed corpora and runs the four targets side by side for a bounded time.
#
#   fuzz/run-fuzzers.sh [SECONDS]          each target runs this long (default 60)
#
# BUILD_DIR (default build-fuzz) is the build folder; SHARED_DIR (default ../shared) may hold
# models/ and cases/, whose files are cut down into seeds (their OBJ files seed the formats
# target as they are). The corpora grow in
# $BUILD_DIR/fuzz-corpus/ from run to run.
#
# A crash, a hang or a failed check ends with a non-zero status and leaves the input in
# $BUILD_DIR/fuzz-artifacts/. Minimise it with
#   $BUILD_DIR/fuzz/<target>_fuzzer -minimize_crash=1 -runs=20000 -exact_artifact_path=min FILE
# and commit the result under tests/hardening/corpus/TARGET/, where the
# hardening tests replay it in every build.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds=${1:-60}
build=${BUILD_DIR:-build-fuzz}
shared=${SHARED_DIR:-../shared}

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DTRIVANE_FUZZ=ON \
  -DTRIVANE_SANITIZE=ON -DTRIVANE_WERROR=ON -DTRIVANE_TESTS=OFF -DTRIVANE_BENCH=OFF >/dev/null
cmake --build "$build" --target read_fuzzer pipeline_fuzzer mesh_fuzzer formats_fuzzer make_seeds

seeds=$build/fuzz-seeds
rm -rf "$seeds"
inputs=(examples/*.fhv)
for f in "$shared"/models/*.fhv "$shared"/cases/*.fhv "$shared"/models/*.obj "$shared"/cases/*.obj; do
  [[ -f $f ]] && inputs+=("$f")
done
"$build/fuzz/make_seeds" "$seeds/read" "$seeds/pipeline" "$seeds/formats" 150 "${inputs[@]}"
mkdir -p "$seeds/mesh"
for t in read pipeline mesh formats; do
  for f in tests/hardening/corpus/$t/*; do
    [[ -f $f ]] && cp "$f" "$seeds/$t/"
  done
done

mkdir -p "$build/fuzz-artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
targets=(read pipeline mesh formats)
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/fuzz-corpus/$t"
  "$build/fuzz/${t}_fuzzer" -max_total_time="$seconds" -max_len=32768 -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$t-" \
    "$build/fuzz-corpus/$t" "$seeds/$t" >"$build/fuzz-$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "$t fuzzer: $(grep -E '^Done [0-9]+ runs' "$build/fuzz-$t.log" || echo done)"
  else
    status=1
    echo "$t fuzzer FAILED; the end of its log ($build/fuzz-$t.log):"
    grep -v '^#' "$build/fuzz-$t.log" | tail -n 40
  fi
done
exit $status

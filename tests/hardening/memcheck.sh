#!/usr/bin/env bash
# The whole pipeline on the bundled sample under valgrind's memcheck: once in place (read,
# simplify, write, backup and replacement), once into another file with other settings, once
# with two files at once into a folder, and once with --report where the build has it. Any
# memory error, and any definite or indirect leak, fails.
#   tests/hardening/memcheck.sh BUILD_DIR
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build=${1:?usage: tests/hardening/memcheck.sh BUILD_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp examples/human.fhv "$work/human.fhv"
memcheck=(valgrind --quiet --error-exitcode=1 --leak-check=full
  --errors-for-leak-kinds=definite,indirect)
"${memcheck[@]}" "$build/app/trivane" --batch --goal 90% "$work/human.fhv"
"${memcheck[@]}" "$build/app/trivane" --batch --goal 50% --placement end-or-mid \
  --preserve-quality --area-weighting --pair-tolerance 0.002 --output "$work/out.fhv" \
  examples/human.fhv
"${memcheck[@]}" "$build/app/trivane" --batch --goal 75% --jobs 3 --output-dir "$work/lod" \
  examples/human.fhv examples/trefoil-knot.obj
# The spatial library's own threads leave blocks "possibly lost", which are not counted.
if ! "$build/app/trivane" --help | grep -q 'not available in this build'; then
  "${memcheck[@]}" --show-possibly-lost=no "$build/app/trivane" --batch --goal 90% --report \
    --output "$work/rep.fhv" examples/human.fhv
fi
echo "memcheck: no errors, no leaks"

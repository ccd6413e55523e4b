#!/usr/bin/env bash
# Builds and runs the example under examples/library against an installed library, never the
# build tree: through its CMake package and through its pkg-config file; and imports the Python
# module from the same installation.
#   .ci/check-library.sh WORK_DIR [PREFIX]
# With PREFIX, the installation under it (a staging folder of `cmake --install --prefix`);
# without, the system's (the Debian packages).
# PYTHON (default: the system's python3) names the interpreter the module is for.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
work=${1:?usage: .ci/check-library.sh WORK_DIR [PREFIX]}
prefix=${2:-}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
rm -rf "$work"
mkdir -p "$work"
cmake_args=()
env_args=()
if [[ -n "$prefix" ]]; then
  prefix=$(cd "$prefix" && pwd)
  cmake_args=(-DCMAKE_PREFIX_PATH="$prefix")
  env_args=(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" PYTHONPATH="$prefix/lib/python3/dist-packages")
fi
for how in cmake-package pkg-config; do
  pkg=OFF
  [[ $how == pkg-config ]] && pkg=ON
  env "${env_args[@]}" cmake -S examples/library -B "$work/$how" -G Ninja "${cmake_args[@]}" \
    -DTRIVANE_EXAMPLE_PKG_CONFIG=$pkg -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" \
    >"$work/$how.log" 2>&1 || { cat "$work/$how.log"; fail "configuring the example ($how)"; }
  cmake --build "$work/$how" >>"$work/$how.log" 2>&1 ||
    { cat "$work/$how.log"; fail "building the example ($how)"; }
  # Linked against the installed library, not the build tree's.
  lib=$(ldd "$work/$how/simplify_mesh" | awk '/libtrivane\.so/ { print $3 }')
  [[ -n "$prefix" && "$lib" == "$prefix"/* ]] || [[ -z "$prefix" && "$lib" == /usr/* ]] ||
    fail "the example ($how) links $lib"
  said=$("$work/$how/simplify_mesh" "$work/$how/grid.ply") || fail "the example ($how) failed"
  echo "$said"
  grep -q "7938 -> 794 faces (target reached)" <<<"$said" || fail "the example ($how) says: $said"
  [[ -s "$work/$how/grid.ply" ]] || fail "the example ($how) wrote no grid.ply"
done
said=$(cd "$work" && env "${env_args[@]}" "${PYTHON:-/usr/bin/python3}" -c '
import numpy as np, trivane
d = trivane.load("cmake-package/grid.ply")
r = trivane.simplify(d.objects[0].vertices, d.objects[0].faces, keep="50%")
print(trivane.__file__, r.summary["objects"][0]["faces_after"])') ||
  fail "the installed Python module failed"
echo "$said"
[[ -z "$prefix" || "$said" == "$prefix"/* ]] || fail "the module imported is not the installed one"
echo "library: the example builds and runs against the installed files, and the module imports"

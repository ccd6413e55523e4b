#!/usr/bin/env bash
# `cmake --install` of the build into a fresh prefix: exactly the program, its manual page
# (compressed, and the page itself), the README and the notes on third-party terms (also as the
# copyright file of each package), the library with its header, CMake package and pkg-config
# file, and the Python module where it was built; the installed program runs and tells the
# project's version.
#   install_test.sh CMAKE BUILD_DIR WORK_DIR VERSION
set -euo pipefail

cmake=$1
build=$2
work=$3
version=$4
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  fail "cmake --install failed: $(cat "$work/install.log")"

module=()
for m in "$build"/python/trivane.*.so; do
  [[ -e "$m" ]] && module=("lib/python3/dist-packages/$(basename "$m")")
done
expected=$(printf '%s\n' bin/trivane share/doc/trivane/NOTICE share/doc/trivane/README.md \
  share/doc/trivane/copyright share/man/man1/trivane.1.gz include/trivane/trivane.h \
  lib/cmake/Trivane/TrivaneConfig.cmake lib/cmake/Trivane/TrivaneConfigVersion.cmake \
  lib/cmake/Trivane/TrivaneTargets-release.cmake lib/cmake/Trivane/TrivaneTargets.cmake \
  "lib/libtrivane.so.$version" lib/pkgconfig/trivane.pc share/doc/libtrivane0/copyright \
  share/doc/libtrivane-dev/copyright "${module[@]}" \
  ${module:+share/doc/python3-trivane/copyright} | LC_ALL=C sort)
installed=$(cd "$prefix" && find . -type f -printf '%P\n' | LC_ALL=C sort)
[[ "$installed" == "$expected" ]] ||
  fail "installed files differ: $(diff <(echo "$expected") <(echo "$installed") | grep '^[<>]')"
[[ -x "$prefix/bin/trivane" ]] || fail "bin/trivane is not executable"
[[ "$(readlink "$prefix/lib/libtrivane.so.0")" == "libtrivane.so.$version" &&
  "$(readlink "$prefix/lib/libtrivane.so")" == libtrivane.so.0 ]] ||
  fail "the library's links are not libtrivane.so -> libtrivane.so.0 -> libtrivane.so.$version"

said=$("$prefix/bin/trivane" --version) || fail "the installed trivane --version failed"
[[ "$said" == "trivane $version" ]] ||
  fail "the installed trivane says \"$said\", the project's version is $version"
cmp -s "$prefix/share/doc/trivane/README.md" "$(dirname "$0")/../../README.md" ||
  fail "the installed README.md is not the repository's"
cmp -s "$prefix/share/doc/trivane/copyright" "$(dirname "$0")/../../NOTICE" ||
  fail "the installed copyright file is not the repository's NOTICE"
gzip -dc "$prefix/share/man/man1/trivane.1.gz" | cmp -s - "$build/doc/trivane.1" ||
  fail "the installed manual page is not the build's, compressed"
echo "installed: $(echo $installed)"

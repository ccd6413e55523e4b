#!/usr/bin/env bash
# Makes the packages with cpack and checks what they hold: the Debian packages of the Linux
# build (trivane, libtrivane0, libtrivane-dev, python3-trivane: their files and control fields;
# then they are installed with apt-get, the program run, the library example built against
# them and the Python module imported, and purged) and the zip of the Windows build (its
# files; its program is run under wine).
#   .ci/check-archives.sh LINUX_BUILD_DIR WIN32_BUILD_DIR
# Run as root: it installs and removes those packages.
set -euo pipefail

linux=$(cd "${1:?usage: .ci/check-archives.sh LINUX_BUILD_DIR WIN32_BUILD_DIR}" && pwd)
win32=$(cd "${2:?usage: .ci/check-archives.sh LINUX_BUILD_DIR WIN32_BUILD_DIR}" && pwd)
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
project_version() { sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt"; }
make_package() {  # BUILD_DIR GENERATOR
  (cd "$1" && cpack -G "$2") >"$1/cpack-$2.log" 2>&1 || {
    cat "$1/cpack-$2.log"
    fail "cpack -G $2 failed in $1"
  }
}
# Each expected line must be in the list.
expect_lines() {  # WHAT LIST EXPECTED...
  local what=$1 list=$2
  shift 2
  for line in "$@"; do
    grep -qxF -- "$line" <<<"$list" || fail "$what lacks $line; it holds: $(echo $list)"
  done
}

echo "== The Debian packages"
version=$(project_version "$linux")
rm -f "$linux"/*_*_amd64.deb
make_package "$linux" DEB
packages=(trivane libtrivane0 libtrivane-dev)
[[ -e $(echo "$linux"/python/trivane.*.so) ]] && packages+=(python3-trivane)
debs=()
for p in "${packages[@]}"; do
  debs+=("$linux/${p}_${version}_amd64.deb")
  [[ -f "${debs[-1]}" ]] || fail "cpack made no ${debs[-1]}: $(ls "$linux"/*.deb 2>/dev/null)"
done
deb=$linux/trivane_${version}_amd64.deb
contents() { dpkg-deb -c "$1" | awk '{ print $6 }'; }
expect_lines "$deb" "$(contents "$deb")" ./usr/bin/trivane ./usr/share/man/man1/trivane.1.gz \
  ./usr/share/doc/trivane/README.md ./usr/share/doc/trivane/NOTICE \
  ./usr/share/doc/trivane/copyright
lib=$linux/libtrivane0_${version}_amd64.deb
expect_lines "$lib" "$(contents "$lib")" ./usr/lib/libtrivane.so.0 "./usr/lib/libtrivane.so.$version" \
  ./usr/share/doc/libtrivane0/copyright
dev=$linux/libtrivane-dev_${version}_amd64.deb
expect_lines "$dev" "$(contents "$dev")" ./usr/lib/libtrivane.so ./usr/include/trivane/trivane.h \
  ./usr/lib/cmake/Trivane/TrivaneConfig.cmake ./usr/lib/cmake/Trivane/TrivaneTargets.cmake \
  ./usr/lib/pkgconfig/trivane.pc ./usr/share/doc/libtrivane-dev/copyright
# No file in two packages.
dups=$(for d in "${debs[@]}"; do contents "$d" | grep -v '/$'; done | sort | uniq -d)
[[ -z "$dups" ]] || fail "files in more than one package: $dups"
field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == trivane ]] || fail "Package: $(field Package)"
[[ "$(field Version)" == "$version" ]] || fail "Version: $(field Version), not $version"
[[ "$(field Architecture)" == amd64 ]] || fail "Architecture: $(field Architecture)"
[[ "$(field Section)" == graphics ]] || fail "Section: $(field Section)"
[[ "$(field Maintainer)" == *@* ]] || fail "Maintainer: $(field Maintainer)"
[[ $(field Description | wc -l) -ge 3 ]] || fail "no long description: $(field Description)"
# Worked out from the program's libraries.
depends=$(field Depends)
for lib in libc6 libstdc++6 libfltk1.3 libtinyobjloader libtinygltf; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
dpkg-deb -f "$deb"
# The library needs nothing of the dialog's, and what links it depends on its package.
[[ "$(dpkg-deb -f "$linux/libtrivane0_${version}_amd64.deb" Depends)" != *fltk* ]] ||
  fail "libtrivane0 depends on FLTK"
dpkg-deb --ctrl-tarfile "$linux/libtrivane0_${version}_amd64.deb" | tar -xO ./shlibs |
  grep -q "^libtrivane 0 libtrivane0" || fail "libtrivane0 has no shlibs entry"
for p in libtrivane-dev python3-trivane; do
  [[ -f "$linux/${p}_${version}_amd64.deb" ]] || continue
  [[ "$(dpkg-deb -f "$linux/${p}_${version}_amd64.deb" Depends)" == *"libtrivane0 (= $version)"* ]] ||
    fail "$p does not depend on libtrivane0 (= $version)"
done

echo "== Installing them with apt-get, running the program, building the example, purging"
export DEBIAN_FRONTEND=noninteractive
trap 'apt-get purge -y -q "${packages[@]}" >/dev/null 2>&1 || true' EXIT
apt-get install -y -q "${debs[@]}" >"$linux/apt-install.log" 2>&1 || {
  cat "$linux/apt-install.log"
  fail "apt-get install ${debs[*]} failed"
}
said=$(/usr/bin/trivane --version) || fail "the installed trivane --version failed"
[[ "$said" == "trivane $version" ]] || fail "the installed trivane says \"$said\""
echo "installed /usr/bin/trivane: $said"
if command -v man >/dev/null; then
  [[ "$(man -w trivane)" == /usr/share/man/man1/trivane.1* ]] || fail "man finds no trivane(1)"
fi
"$(dirname "${BASH_SOURCE[0]}")/check-library.sh" "$linux/library-from-packages"
apt-get purge -y -q "${packages[@]}" >/dev/null
trap - EXIT
[[ ! -e /usr/bin/trivane ]] || fail "/usr/bin/trivane is still there after the purge"
[[ ! -e /usr/lib/libtrivane.so.0 ]] || fail "/usr/lib/libtrivane.so.0 is still there after the purge"

echo "== The Windows zip"
version=$(project_version "$win32")
rm -f "$win32"/trivane-*-win64.zip
make_package "$win32" ZIP
zip=$win32/trivane-${version}-win64.zip
[[ -f "$zip" ]] || fail "cpack made no $zip: $(ls "$win32"/*.zip 2>/dev/null)"
top=trivane-${version}-win64
files=$(unzip -Z1 "$zip")
expect_lines "$zip" "$files" "$top/trivane.exe" "$top/README.md" "$top/NOTICE.txt"
echo "$files"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"
said=$(WINEPREFIX=$work/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= \
  timeout 300 wine "$work/$top/trivane.exe" --version 2>/dev/null | tr -d '\r') ||
  fail "trivane.exe --version failed under wine"
[[ "$said" == "trivane $version" ]] || fail "the zip's trivane.exe says \"$said\""
echo "the zip's trivane.exe under wine: $said"
timeout 120 env WINEPREFIX="$work/wine-prefix" wineserver -w || true
echo "packages: both hold what they should"

#!/usr/bin/env bash
# Installs the packages of the named groups of .ci/packages.txt that are missing (every group
# when none is named). As root it runs apt-get itself; otherwise it prints the command to run
# and fails.
#   .ci/install-packages.sh [GROUP...]        e.g. .ci/install-packages.sh build tests
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
list=$here/packages.txt
# "group package" for every package, from the [group] headings.
mapfile -t entries < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$list" |
  awk '/^\[.*\]$/ { group = substr($0, 2, length($0) - 2); next }
       { print (group == "" ? "?" : group) " " $0 }')
mapfile -t groups < <(printf '%s\n' "${entries[@]}" | awk '{ print $1 }' | uniq)
[[ $# -gt 0 ]] || set -- "${groups[@]}"

wanted=()
for g in "$@"; do
  found=0
  for e in "${entries[@]}"; do
    if [[ "${e%% *}" == "$g" ]]; then
      wanted+=("${e#* }")
      found=1
    fi
  done
  if [[ $found -eq 0 ]]; then
    echo "install-packages.sh: no group \"$g\" in $list (groups: ${groups[*]})" >&2
    exit 2
  fi
done

missing=()
for p in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  # With recommends, as the machines the tests were written on have them (fonts, X data).
  apt-get install -y "${missing[@]}"
else
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

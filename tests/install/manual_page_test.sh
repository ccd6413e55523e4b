#!/usr/bin/env bash
# Holds the manual page to the program's --help: the page renders without warnings, its
# OPTIONS name every option that --help lists, with that option's default and choices, and it
# names no option that the program does not have.
#   manual_page_test.sh TRIVANE MANUAL_PAGE
set -euo pipefail

trivane=$1
page=$2
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v groff >/dev/null || fail "groff is needed to render the manual page (groff-base)"

help=$("$trivane" --help) || fail "$trivane --help failed"

warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff cannot render $page"
[[ -z "$warnings" ]] || fail "groff warns about $page: $warnings"
# Plain text, wide enough that no option is broken across lines, with roff's hyphen and minus
# signs as ASCII hyphens.
rendered=$(groff -man -Tutf8 -P-cbou -rLL=200n "$page" | sed -e 's/\xe2\x80\x90/-/g' \
  -e 's/\xe2\x88\x92/-/g')
# The OPTIONS section, and in it each entry: a line indented as the tags are, up to the next.
options=$(awk '/^[A-Z]/ { on = ($0 == "OPTIONS"); next } on' <<<"$rendered")
[[ -n "$options" ]] || fail "the manual page has no OPTIONS section"
entry() {
  awk -v opt="$1" '
    /^       -/ {
      tag = $0
      sub(/^ +/, "", tag)
      on = 0
      n = split(tag, words, /[ ,]+/)
      for (i = 1; i <= n && words[i] ~ /^-/; ++i) if (words[i] == opt) on = 1
    }
    /^   [^ ]/ { on = 0 }
    on' <<<"$options"
}

# The options --help lists, one line each: "-h,--help", "--goal TEXT=2000",
# "--quadrics TEXT:{plane,vertex}=plane", ...
mapfile -t listed < <(awk '/^Options:/ { on = 1; next } /^[^ ]/ { on = 0 }
  on && /^  +-/ { sub(/^ +/, ""); sub(/  .*/, ""); print }' <<<"$help")
[[ ${#listed[@]} -gt 3 ]] || fail "cannot find the options in the output of --help"

checked=0
for line in "${listed[@]}"; do
  names=${line%% *}
  rest=${line#"$names"}
  for name in ${names//,/ }; do
    text=$(entry "$name" | tr '\n' ' ' | tr -s ' ')
    [[ -n "$text" ]] || fail "the manual page's OPTIONS do not describe $name"
    checked=$((checked + 1))
    if [[ "$rest" == *=* ]]; then
      default=${rest##*=}
      grep -qF -- "Default: $default" <<<"$text" ||
        fail "the manual page does not give $name's default as $default"
    fi
    if [[ "$rest" =~ \{([^}]*)\} ]]; then
      for choice in ${BASH_REMATCH[1]//,/ }; do
        grep -qwF -- "$choice" <<<"$text" || fail "the manual page does not name $name $choice"
      done
    fi
  done
done

# The positional arguments --help lists (MODEL) appear in the synopsis.
synopsis=$(awk '/^[A-Z]/ { on = ($0 == "SYNOPSIS"); next } on' <<<"$rendered")
while read -r positional _; do
  grep -qw -- "$positional" <<<"$synopsis" || fail "the synopsis does not name $positional"
done < <(awk '/^Positionals:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF' <<<"$help")

# And the page names no option that the program does not have.
known=" $(printf '%s\n' "${listed[@]}" | awk '{ print $1 }' | tr ',\n' '  ') "
for name in $(grep -oE -- '(^|[^[:alnum:]-])--?[a-z][a-z-]*' <<<"$rendered" |
  grep -oE -- '--?[a-z][a-z-]*' | sort -u); do
  [[ "$known" == *" $name "* ]] || fail "the manual page names $name, which --help does not list"
done

echo "the manual page describes all $checked options of --help"

#!/usr/bin/env bash
# The man page names every option fmtprobe --help lists, and renders
# without warnings.
# man_page_test.sh FMTPROBE MAN-PAGE
set -u
probe="$1"
page="$2"
failures=0
help="$("$probe" --help 2>&1)" || { echo "FAIL: fmtprobe --help failed"; exit 1; }
options="$(printf '%s\n' "$help" | grep -o -E '(^|[ ,])--[a-z][a-z-]*' | sed 's/^[ ,]*//' | sort -u)"
[ -n "$options" ] || { echo "FAIL: no option found in fmtprobe --help"; exit 1; }
# In the page's source a "-" of an option is written "\-".
for option in $options; do
  grep -q -F -- "$(printf '%s' "$option" | sed 's/-/\\-/g')" "$page" ||
    { echo "FAIL: the man page does not name $option"; failures=$((failures + 1)); }
done
if command -v man >/dev/null 2>&1; then
  warnings="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || { echo "FAIL: the man page renders with warnings:"; echo "$warnings"; failures=$((failures + 1)); }
fi
echo "man page: $(printf '%s\n' "$options" | wc -l) options, $failures failed"
[ "$failures" -eq 0 ]

#!/usr/bin/env bash
# libformat.so exports only the names of its interface.
# exported_symbols_test.sh LIBRARY ALLOWED-PATTERNS [NM]
set -u
lib="$1"
allowed="$2"
nm="${3:-nm}"
patterns="$(grep -v '^#' "$allowed" | grep -v '^$')"
# What the dynamic table makes visible: global, weak and unique symbols.
# Symbols of local binding are left out (lowercase letters other than u, v,
# w): MIPS linkers keep some of them in the dynamic table for the GOT,
# where no other object can bind to them.
exported() {
  "$nm" -D --defined-only "$lib" | awk '$2 !~ /^[abdgnrst]$/ {print $3}'
}
names="$(exported)"
if [ -z "$names" ]; then
  echo "FAIL: $nm finds nothing exported in $lib"
  exit 1
fi
unexpected="$(printf '%s\n' "$names" | grep -v -E -f <(printf '%s\n' "$patterns") || true)"
if [ -n "$unexpected" ]; then
  echo "FAIL: unexpected exported symbols:"
  printf '  %s\n' $unexpected
  exit 1
fi
for required in g_stFormat_entry g_stFile_protocol SVR_DEMUXER_Open PLAYER_Printf; do
  if ! printf '%s\n' "$names" | grep -qx "$required"; then
    echo "FAIL: $required is not exported"
    exit 1
  fi
done
echo "exported symbols: all expected"

#!/usr/bin/env bash
# libformat.so exports only the names of its interface.
set -u
lib="$1"
allowed="$2"
patterns="$(grep -v '^#' "$allowed" | grep -v '^$')"
# What the dynamic table makes visible, read with the target's nm (NM): the
# symbols of global, weak or unique binding.  Those of local binding
# (lowercase letters other than u, v, w) are left out: MIPS linkers keep
# some in the dynamic table for the GOT, where nothing can bind to them.
exported() {
  "${NM:-nm}" -D --defined-only "$lib" | awk '$2 !~ /^[abdgnrst]$/ {print $3}'
}
unexpected="$(exported | grep -v -E -f <(printf '%s\n' "$patterns") || true)"
if [ -n "$unexpected" ]; then
  echo "FAIL: unexpected exported symbols:"
  printf '  %s\n' $unexpected
  exit 1
fi
for required in g_stFormat_entry g_stFile_protocol SVR_DEMUXER_Open PLAYER_Printf; do
  if ! exported | grep -qx "$required"; then
    echo "FAIL: $required is not exported"
    exit 1
  fi
done
echo "exported symbols: all expected"

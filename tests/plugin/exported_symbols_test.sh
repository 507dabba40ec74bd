#!/usr/bin/env bash
# libformat.so exports only the names of its interface.
set -u
lib="$1"
allowed="$2"
patterns="$(grep -v '^#' "$allowed" | grep -v '^$')"
unexpected="$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v -E -f <(printf '%s\n' "$patterns") || true)"
if [ -n "$unexpected" ]; then
  echo "FAIL: unexpected exported symbols:"
  printf '  %s\n' $unexpected
  exit 1
fi
for required in g_stFormat_entry g_stFile_protocol SVR_DEMUXER_Open PLAYER_Printf; do
  if ! nm -D --defined-only "$lib" | awk '{print $3}' | grep -qx "$required"; then
    echo "FAIL: $required is not exported"
    exit 1
  fi
done
echo "exported symbols: all expected"

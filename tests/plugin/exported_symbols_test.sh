#!/usr/bin/env bash
# libformat.so exports only the names of its interface, and exactly the
# demuxer descriptors its public header declares.
# exported_symbols_test.sh LIB ALLOWED HEADER CC: CC preprocesses HEADER as
# a host's compiler does, so the declarations expanded from the list of
# demuxers are those compared.
set -u
lib="$1"
allowed="$2"
header="$3"
cc="$4"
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
# The demuxer descriptors exported are exactly those the header declares.
exported_demuxers="$(exported | grep -E '^g_st[A-Za-z0-9]+_demuxer$' | sort)"
# One expanded line may hold several declarations.
declared_demuxers="$("$cc" -E -P -x c -I "$(dirname "$header")/.." "$header" |
  grep -o -E 'extern[[:space:]]+FmtDescriptor[[:space:]]+g_st[A-Za-z0-9]+_demuxer[[:space:]]*;' |
  sed -E 's/.*(g_st[A-Za-z0-9]+_demuxer).*/\1/' | sort)"
if [ -z "$declared_demuxers" ] || [ "$exported_demuxers" != "$declared_demuxers" ]; then
  echo "FAIL: exported demuxer descriptors differ from those $header declares:"
  diff <(printf '%s\n' "$declared_demuxers") <(printf '%s\n' "$exported_demuxers")
  exit 1
fi
echo "exported symbols: all expected"

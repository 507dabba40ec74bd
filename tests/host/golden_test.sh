#!/usr/bin/env bash
# Every sample with a golden dump in tests/golden/ must still probe to exactly
# that dump (fmtprobe --json --frames, paths made relative to the samples).
# scripts/update-golden rewrites the dumps after a deliberate change.
set -u
probe="$1"
lib="$2"
root="$3"
failures=0
checked=0
shopt -s nullglob
for golden in "$root"/tests/golden/*.json; do
  name="$(basename "$golden" .json)"
  sample="$root/samples/$name"
  if [ ! -e "$sample" ]; then
    echo "FAIL: $golden has no sample $sample"; failures=$((failures + 1)); continue
  fi
  actual="$(cd "$root/samples" && "$probe" --lib "$lib" --json "$name" --frames 2>/dev/null)"
  if ! diff -u "$golden" <(printf '%s\n' "$actual") >/tmp/golden_diff_$$ 2>&1; then
    echo "FAIL: $name differs from its golden dump"; head -40 /tmp/golden_diff_$$
    failures=$((failures + 1))
  fi
  checked=$((checked + 1))
done
rm -f /tmp/golden_diff_$$
echo "golden dumps: $checked checked, $failures failed"
[ "$failures" -eq 0 ]

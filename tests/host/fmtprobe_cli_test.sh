#!/usr/bin/env bash
# fmtprobe's exit codes and reasons: 0 described, 1 not described (with a
# one-line reason), 2 usage.
set -u
probe="$1"
lib="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

expect() {  # expect STATUS PATTERN -- ARGS...
  local want="$1" pattern="$2"
  shift 3
  local libargs=(--lib "$lib")
  case " $* " in *" --lib "*) libargs=() ;; esac
  "$probe" "${libargs[@]}" "$@" >"$work/out" 2>"$work/err"
  local got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: fmtprobe $* exited $got, expected $want"; cat "$work/err"; failures=$((failures + 1))
  elif [ -n "$pattern" ] && ! grep -q -- "$pattern" "$work/out" "$work/err"; then
    echo "FAIL: fmtprobe $* did not say '$pattern'"; cat "$work/out" "$work/err"; failures=$((failures + 1))
  fi
}

printf 'junk' >"$work/file.zzz"
expect 1 "no demuxer accepts the URL" -- --json "$work/file.zzz"
expect 1 '"error"' -- --json "$work/file.zzz"
expect 1 "" -- "$work/missing.srt" --frames
expect 2 "" -- --no-such-option
expect 2 "" -- --seek notanumber "$work/file.zzz"
expect 2 "" -- --demuxer avi "$work/file.zzz"
expect 2 "unknown character set" -- --charset NOPE "$work/file.zzz"
expect 1 "cannot load the library" -- --lib /nonexistent/libformat.so "$work/file.zzz"

# The MP3 descriptor is asked after the dispatcher, with the entry's protocol table.
mp3="$(cd "$(dirname "$0")/../.." && pwd)/samples/tone.mp3"
expect 0 '"demuxer": "mp3"' -- "$mp3" --json
expect 0 '"key": "Title"' -- "$mp3" --json --metadata
expect 0 'metadata: ' -- "$mp3" --metadata --demuxer mp3

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "fmtprobe cli: all passed"

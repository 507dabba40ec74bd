#!/usr/bin/env bash
# fmtprobe's exit codes and reasons: 0 described, 1 not described (with a
# one-line reason that says why), 2 usage; --version, --help and the names
# of the summary.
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
  elif [ -n "$pattern" ] && ! grep -q -E -- "$pattern" "$work/out" "$work/err"; then
    echo "FAIL: fmtprobe $* did not say '$pattern'"; cat "$work/out" "$work/err"; failures=$((failures + 1))
  fi
}

# refute PATTERN FILE: what the last run must not have said.
refute() {
  if grep -q -E -- "$1" "$2"; then
    echo "FAIL: said '$1':"; grep -E -- "$1" "$2" | head -5; failures=$((failures + 1))
  fi
}

root="$(cd "$(dirname "$0")/../.." && pwd)"
printf 'junk' >"$work/file.zzz"
expect 1 "no demuxer accepts the URL" -- --json "$work/file.zzz"
expect 1 '"error"' -- --json "$work/file.zzz"
# The refusal lists what is served: extensions from the library, URL forms.
for served in '\.srt' '\.ts' '\.mp3' 'demux-ts://demuxid=' '\.m3u8' '::offset=N::length=M'; do
  expect 1 "$served" -- "$work/file.zzz"
done

# Errors say why the file cannot be read.
mkdir "$work/dir.srt"
printf '1\n00:00:01,000 --> 00:00:02,000\nhi\n' >"$work/locked.srt"
chmod 000 "$work/locked.srt"
expect 1 "missing.srt: No such file or directory" -- "$work/missing.srt" --frames
expect 1 "dir.srt: is a directory" -- "$work/dir.srt"
expect 1 "not a regular file" -- /dev/null
if [ "$(id -u)" -ne 0 ]; then
  expect 1 "locked.srt: Permission denied" -- "$work/locked.srt"
elif command -v setpriv >/dev/null; then
  # root reads anything: the file is tried by an unprivileged user.
  chmod 755 "$work"
  if setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$probe" 2>/dev/null; then
    setpriv --reuid=65534 --regid=65534 --clear-groups "$probe" --lib "$lib" "$work/locked.srt" \
      >"$work/out" 2>"$work/err"
    got=$?
    if [ "$got" -ne 1 ] || ! grep -q "locked.srt: Permission denied" "$work/err"; then
      echo "FAIL: unreadable file: exit $got"; cat "$work/err"; failures=$((failures + 1))
    fi
  fi
fi

expect 2 "" -- --no-such-option
expect 2 "" -- --seek notanumber "$work/file.zzz"
# --frames=WORD takes all or a count; a word after a bare --frames is its
# count only when it reads as one, else the next URL.
expect 2 "--frames takes all or a count, not 'abc'" -- --frames=abc "$work/file.zzz"
expect 2 "not '-3'" -- --frames -3 "$work/file.zzz"
cue_lines() { grep -c -E ' subtitle +[0-9]+ bytes' "$work/out"; }
for form in "--frames" "--frames all" "--frames=all" "--frames 7"; do
  # shellcheck disable=SC2086
  expect 0 "The end" -- $form "$root/samples/movie.eng.srt"
  [ "$(cue_lines)" -eq 7 ] || { echo "FAIL: $form URL read $(cue_lines) cues, not 7"; failures=$((failures + 1)); }
done
expect 0 "" -- --frames 2 "$root/samples/movie.eng.srt"
[ "$(cue_lines)" -eq 2 ] || { echo "FAIL: --frames 2 URL read $(cue_lines) cues"; failures=$((failures + 1)); }
expect 0 "" -- --frames "$root/samples/movie.eng.srt" "$root/samples/lyrics.lrc"
grep -q '^.*lyrics.lrc$' "$work/out" || { echo "FAIL: --frames took the first URL"; failures=$((failures + 1)); }

# The IDX demuxer answers -1 after its last entry: that is the end, not a
# failure; a unit that cannot be read inside the stream still shows.
idx="$root/samples/sintel-opening.idx"
expect 0 "125250 ms \\+open" -- "$idx" --frames
refute 'read failed' "$work/out"
cp "$root/samples/sintel-opening.sub" "$work/broken.sub"
sed 's/filepos: 000003000/filepos: 000900000/' "$idx" >"$work/broken.idx"
expect 0 "read failed \\(-1\\)" -- "$work/broken.idx" --frames
[ "$(grep -c 'read failed' "$work/out")" -eq 1 ] && [ "$(cue_lines)" -eq 4 ] ||
  { echo "FAIL: a broken unit inside the stream:"; cat "$work/out"; failures=$((failures + 1)); }

# Refusals say why.
: >"$work/empty.srt"
printf 'no cue here\njust words\n' >"$work/words.srt"
head -c 4096 /dev/zero | tr '\0' 'x' >"$work/noise.mp3"
cp "$idx" "$work/lonely.idx"
cp "$root/samples/sintel-opening.sub" "$work/pictures.sub"
expect 1 "empty.srt: the file is empty" -- "$work/empty.srt"
expect 1 "words.srt: no cue was found" -- "$work/words.srt"
expect 1 '"error": "no cue was found"' -- --json "$work/words.srt"
expect 1 "noise.mp3: no MPEG audio frame found" -- "$work/noise.mp3"
expect 1 "lonely.idx: no .sub file beside the .idx" -- "$work/lonely.idx"
expect 1 "pictures.sub: a VobSub .sub holds the pictures of an IDX/SUB pair: open its .idx" -- "$work/pictures.sub"
expect 1 "open its .idx \\($root/samples/sintel-opening.idx\\)" -- "$root/samples/sintel-opening.sub"
expect 2 "--timeline draws one source" -- --timeline "$work/x.svg"
expect 2 "" -- --demuxer avi "$work/file.zzz"
expect 2 "unknown character set" -- --charset NOPE "$work/file.zzz"
expect 1 "cannot load the library" -- --lib /nonexistent/libformat.so "$work/file.zzz"

# --version: the entry descriptor's version word and description.
word="$(sed -n 's/^#define FMT_VERSION 0x\([0-9A-Fa-f]*\)u.*/\1/p' "$root/include/format/fmt_plugin.h" | tr 'A-F' 'a-f')"
description="$(sed -n 's/^#define FMT_DESCRIPTION "\(.*\)"/\1/p' "$root/include/format/fmt_plugin.h")"
expect 0 "version word 0x$word, $description" -- --version
# --help: formats with the library's extensions, URL forms, '|', exit codes.
for topic in 'srt .*\.srt' 'ts .*\.ts .mpg' '188-, 192- or 204-byte packets' 'demux-ts://demuxid=' '\.m3u8' '::offset=N::length=M' "'|'" 'Exit codes: 0'; do
  "$probe" --lib "$lib" --help >"$work/out" 2>&1
  if ! grep -q -E -- "$topic" "$work/out"; then
    echo "FAIL: --help does not show '$topic'"; failures=$((failures + 1))
  fi
done

# Names beside numbers; nothing unknown shown as a number.
expect 0 "audio pid 257: aac, sample rate 48000 Hz, channels 1, bit rate 67 kbit/s" -- "$root/samples/clip-h264-aac.eng.ts" --frames 2
expect 0 "video pid 256: h264, 320x240" -- "$root/samples/clip-h264-aac.eng.ts" --frames 2
expect 0 "demuxer:   ts$" -- "$root/samples/clip-h264-aac.eng.ts"
expect 0 "ts data +9400 bytes$" -- "$root/samples/clip-h264-aac.eng.ts" --frames 3
refute ' 0 Hz| 0 ch|start -1|@0| 0 ms' "$work/out"
expect 0 "time:      start unknown, duration unknown" -- "$root/samples/movie.eng.srt" --frames 1
# A subtitle file's cues carry no PID of their own (0x1FFF, none).
expect 0 "1000 ms \\+2500 ms +subtitle +37 bytes  @34  The harbour" -- "$root/samples/movie.eng.srt" --frames 1
refute 'pid 8191  @' "$work/out"
expect 0 "subtitle pid 8191: SRT \\(text\\), language eng, character set UTF-8" -- "$root/samples/movie.eng.srt"
expect 0 "source:    subtitle, size 482 bytes \\(the file's\\)" -- "$root/samples/movie.eng.srt"
expect 0 "cues:      7, from 1000 ms to 19000 ms" -- "$root/samples/movie.eng.srt"
expect 0 "cues:      5, from 107250 ms to 125250 ms" -- "$root/samples/sintel-opening.idx"
expect 0 "character set UTF-16LE" -- "$root/samples/russian-utf16le.rus.srt"
expect 0 "character set GB18030" -- "$root/samples/gbk-dialogue.chi.srt"
refute 'code type' "$work/out"
expect 0 "\\+unknown +subtitle" -- "$root/samples/lyrics.lrc" --frames 1
expect 0 "audio pid 0: mp3, sample rate 44100 Hz, channels 1, 16 bits per sample, bit rate 32 kbit/s" -- "$root/samples/tone.mp3"
expect 0 "time:      start 0 ms, duration 3030 ms, bit rate 32 kbit/s \\(audio\\)" -- "$root/samples/tone.mp3"
# ID3v2 tags in full, ID3v1 labelled as such (its fields hold 30 letters).
both="$root/tests/fixtures/mp3/long_title_both_tags.mp3"
expect 0 'ID3v2:     title "A title that runs well past thirty letters", artist "Band", album "Album"' -- "$both"
expect 0 'ID3v1:     title "A title that runs well past th", artist "Band", album "Album"' -- "$both"
expect 0 "bit rate 2422380 bit/s" -- "$root/samples/clip-h264-aac.eng.ts"
expect 0 "program 1: video pid 258: hevc, 136x76" -- "$root/tests/fixtures/ts/hevc_two_programs.ts"

# A byte window of a file is served by the demuxer of the file's name.
expect 0 "demuxer:   ts$" -- "$root/samples/clip-h264-aac.eng.ts::offset=0::length=0"
expect 0 "SRT \\(text\\), language eng" -- "$root/samples/movie.eng.srt::offset=0::length=0" --frames 1
(cd "$root/samples" && "$probe" --lib "$lib" "movie.eng.srt::offset=34::length=0" --frames 1) >"$work/out" 2>&1
grep -q "language eng" "$work/out" || { echo "FAIL: a window of a bare file name:"; cat "$work/out"; failures=$((failures + 1)); }

# The MP3 descriptor is asked after the dispatcher, with the entry's protocol table.
mp3="$root/samples/tone.mp3"
expect 0 '"demuxer": "mp3"' -- "$mp3" --json
expect 0 '"key": "Title"' -- "$mp3" --json --metadata
expect 0 'metadata: ' -- "$mp3" --metadata --demuxer mp3

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "fmtprobe cli: all passed"

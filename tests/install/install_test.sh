#!/usr/bin/env bash
# The installed tree as a host meets it: installs BUILD_DIR into a fresh
# prefix, builds a C host with the flags pkg-config gives (and the rpath the
# README shows), runs it, and checks that the installed fmtprobe loads the
# library installed beside it while the build tree is still there.
# install_test.sh BUILD_DIR ROOT CC CFLAGS...
set -u
build="$1"
root="$2"
cc="$3"
shift 3
cflags=("$@")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"; echo "install failed"; exit 1
fi

# The .pc file finds its prefix from where it lies, so the tree may move.
mv "$prefix" "$work/moved"
prefix="$work/moved"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
libdir="$(pkg-config --variable=libdir libformat)"
# shellcheck disable=SC2046
if ! "$cc" "${cflags[@]}" "$root/tests/install/c_host.c" $(pkg-config --cflags --libs libformat) \
     -Wl,-rpath,"$libdir" -o "$work/c_host" 2>"$work/cc.log"; then
  cat "$work/cc.log"; fail "the C host does not build with pkg-config's flags"
else
  where="$(ldd "$work/c_host" | awk '/libformat/ {print $3}')"
  [ "$(realpath "$where")" = "$(realpath "$prefix/lib/libformat.so.1")" ] ||
    fail "the C host links $where, not the installed library"
  # The values of the golden dump, reached here by a plain C host.
  duration="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["sources"][0]["duration_ms"])' \
              "$root/tests/golden/tone.mp3.json")"
  if ! "$work/c_host" "$root/samples/tone.mp3" >"$work/out" 2>&1; then
    cat "$work/out"; fail "the C host does not run"
  elif ! grep -q "duration $duration ms, 44100 Hz" "$work/out" || ! grep -q "first frame 104 bytes at 0 ms" "$work/out"; then
    cat "$work/out"; fail "the C host read other values"
  fi
fi

if [ -x "$prefix/bin/fmtprobe" ]; then
  [ -e "$build/libformat.so" ] || fail "the build tree's library is gone: the check below proves nothing"
  "$prefix/bin/fmtprobe" --version >"$work/out" 2>&1 || fail "installed fmtprobe --version failed"
  grep -q "^library $(realpath "$prefix/lib")/libformat.so" "$work/out" ||
    { cat "$work/out"; fail "the installed fmtprobe loads another library than the one beside it"; }
  "$prefix/bin/fmtprobe" "$root/samples/tone.mp3" >"$work/out" 2>&1 ||
    { cat "$work/out"; fail "the installed fmtprobe does not describe a sample"; }
  # No URL and no samples of its own: usage on standard error, exit 2.
  "$prefix/bin/fmtprobe" >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -eq 2 ] && [ ! -s "$work/out" ] && grep -q "Usage:" "$work/err" ||
    fail "installed fmtprobe without a URL: exit $status, $(wc -c <"$work/out") bytes on standard output"
fi

echo "install: $failures failed"
[ "$failures" -eq 0 ]

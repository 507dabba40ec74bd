#!/usr/bin/env bash
# The installed tree as a host meets it: installs BUILD_DIR into a fresh
# prefix and moves it; builds a C host with the flags pkg-config gives (and
# the rpath the README shows) and, as a CMake project, through
# find_package(libformat) with the shared and the static library; runs each
# (through the emulator of a cross build) and checks that it loaded the
# moved tree's libraries; checks the tree's layout and that the installed
# fmtprobe loads the library installed beside it.
# install_test.sh BUILD_DIR ROOT CC CFLAGS...
# Environment: FMT_EMULATOR, the command that runs the target's programs
# (empty for a native build); FMT_TOOLCHAIN_FILE, the cross build's.
set -u
build="$1"
root="$2"
cc="$3"
shift 3
cflags=("$@")
read -r -a emulator <<<"${FMT_EMULATOR:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

run() { "${emulator[@]}" "$@"; }
# The loader's list of what a program loads, as ldd prints it, also for a
# program of another architecture.
loaded() {
  if [ "${#emulator[@]}" -gt 0 ]; then
    QEMU_SET_ENV=LD_TRACE_LOADED_OBJECTS=1 "${emulator[@]}" "$@"
  else
    LD_TRACE_LOADED_OBJECTS=1 "$@"
  fi
}

if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"; echo "install failed"; exit 1
fi

# The tree finds its prefix from where it lies, so it may move.
mv "$prefix" "$work/moved"
prefix="$work/moved"
lib="$prefix/lib"

# Nothing in lib/ can clash with the box's own libraries: the platform
# stand-ins live in lib/libformat/.
for entry in "$lib"/*; do
  case "$(basename "$entry")" in
    libformat.so | libformat.so.* | libformat.a | libformat | pkgconfig | cmake) ;;
    *) fail "lib/ holds $(basename "$entry")" ;;
  esac
done
for standin in liblog.so libqv_mpi.so libqoeadpter.so; do
  [ -f "$lib/libformat/$standin" ] || fail "no $standin in lib/libformat"
done
# For the box the stand-ins stay out: the component "libformat" is all else.
if ! cmake --install "$build" --prefix "$work/box" --component libformat >"$work/box.log" 2>&1; then
  cat "$work/box.log"; fail "the component libformat does not install"
elif [ -e "$work/box/lib/libformat" ] || [ ! -e "$work/box/lib/libformat.so" ]; then
  fail "the component libformat is not the tree without the stand-ins"
fi
# No path of the build or the source tree is left in the package files.
if grep -r -l -F -e "$(realpath "$build")" -e "$(realpath "$root")" "$lib/pkgconfig" "$lib/cmake" >"$work/paths"; then
  fail "build-time paths in $(tr '\n' ' ' <"$work/paths")"
fi

# check_host NAME HOST: the host runs, reads the golden dump's values, and
# loaded the moved tree's libformat.so and stand-ins.
duration="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["sources"][0]["duration_ms"])' \
            "$root/tests/golden/tone.mp3.json")"
version="$(sed -n 's/^#define FMT_PACKAGE_VERSION "\(.*\)"$/\1/p' "$root/include/format/fmt_plugin.h")"
check_host() {
  local name="$1" host="$2" shared="$3"
  if ! run "$host" "$root/samples/tone.mp3" >"$work/out" 2>&1; then
    cat "$work/out"; fail "$name does not run"; return
  fi
  if ! grep -q "^package $version, version 0x01000001, duration $duration ms, 44100 Hz" "$work/out" ||
     ! grep -q "first frame 104 bytes at 0 ms" "$work/out"; then
    cat "$work/out"; fail "$name read other values"
  fi
  loaded "$host" >"$work/loaded" 2>&1
  if [ "$shared" = shared ]; then
    where="$(awk '/libformat\.so/ {print $3}' "$work/loaded")"
    [ -n "$where" ] && [ "$(realpath "$where")" = "$(realpath "$lib/libformat.so.1")" ] ||
      { cat "$work/loaded"; fail "$name loads ${where:-no libformat.so}, not the installed one"; }
  fi
  where="$(awk '/liblog\.so/ {print $3}' "$work/loaded")"
  [ -n "$where" ] && [ "$(realpath "$where")" = "$(realpath "$lib/libformat/liblog.so")" ] ||
    { cat "$work/loaded"; fail "$name loads ${where:-no liblog.so}, not the installed stand-in"; }
}

# pkg-config, from the moved tree only (a cross build must not see this
# machine's packages).
export PKG_CONFIG_LIBDIR="$lib/pkgconfig"
export PKG_CONFIG_PATH=""
[ "$(pkg-config --modversion libformat)" = "$version" ] || fail "pkg-config gives another version than the header"
libdir="$(pkg-config --variable=libdir libformat)"
# shellcheck disable=SC2046
if ! "$cc" "${cflags[@]}" "$root/tests/install/c_host.c" $(pkg-config --cflags --libs libformat) \
     -Wl,-rpath,"$libdir" -o "$work/c_host" 2>"$work/cc.log"; then
  cat "$work/cc.log"; fail "the C host does not build with pkg-config's flags"
else
  check_host "the pkg-config host" "$work/c_host" shared
fi

# find_package, with the cross build's toolchain.
config=(-S "$root/tests/install/cmake_host" -B "$work/cmake_host" -DCMAKE_PREFIX_PATH="$prefix"
        -DC_HOST_SOURCE="$root/tests/install/c_host.c" -DCMAKE_BUILD_TYPE=Release
        "-DCMAKE_C_FLAGS=${cflags[*]}" "-DCMAKE_CXX_FLAGS=${cflags[*]}")
[ -n "${FMT_TOOLCHAIN_FILE:-}" ] && config+=(-DCMAKE_TOOLCHAIN_FILE="$FMT_TOOLCHAIN_FILE")
if ! cmake "${config[@]}" >"$work/cmake.log" 2>&1 || ! cmake --build "$work/cmake_host" >>"$work/cmake.log" 2>&1; then
  cat "$work/cmake.log"; fail "the C host does not build through find_package(libformat)"
else
  check_host "the find_package host" "$work/cmake_host/c_host" shared
  check_host "the find_package host on the static library" "$work/cmake_host/c_host_static" static
  loaded "$work/cmake_host/c_host_static" | grep -q 'libformat\.so' &&
    fail "the static host loads libformat.so"
fi

if [ -x "$prefix/bin/fmtprobe" ]; then
  [ -e "$build/libformat.so" ] || fail "the build tree's library is gone: the check below proves nothing"
  run "$prefix/bin/fmtprobe" --version >"$work/out" 2>&1 || fail "installed fmtprobe --version failed"
  grep -q "^library $(realpath "$lib")/libformat.so" "$work/out" ||
    { cat "$work/out"; fail "the installed fmtprobe loads another library than the one beside it"; }
  run "$prefix/bin/fmtprobe" "$root/samples/tone.mp3" >"$work/out" 2>&1 ||
    { cat "$work/out"; fail "the installed fmtprobe does not describe a sample"; }
  # No URL and no samples of its own: usage on standard error, exit 2.
  run "$prefix/bin/fmtprobe" >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -eq 2 ] && [ ! -s "$work/out" ] && grep -q "Usage:" "$work/err" ||
    fail "installed fmtprobe without a URL: exit $status, $(wc -c <"$work/out") bytes on standard output"
  [ -f "$prefix/share/man/man1/fmtprobe.1" ] || fail "no man page for fmtprobe"
  # The schema the man page points to, as the build wrote it.
  cmp -s "$prefix/share/fmtprobe/output.schema.json" "$build/fmtprobe/output.schema.json" ||
    fail "share/fmtprobe/output.schema.json is not the build's output schema"
fi

echo "install: $failures failed"
[ "$failures" -eq 0 ]

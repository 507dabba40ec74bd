# Shared part of the cross toolchains: Debian's cross compiler for
# FMT_CROSS_TRIPLET, its libraries under /usr/<triplet>, the target's
# multiarch packages (when the architecture is added to dpkg) under
# /usr/lib/<triplet>, and qemu-user to run what is built, so that ctest runs
# every test of the target on this machine.
#
# Set before including: FMT_CROSS_TRIPLET, FMT_CROSS_PROCESSOR, FMT_CROSS_QEMU
# and, for an architecture dpkg has (scripts/bootstrap adds armhf),
# FMT_CROSS_MULTIARCH.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${FMT_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${FMT_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${FMT_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${FMT_CROSS_TRIPLET})

# Where dpkg has the target's architecture (FMT_CROSS_MULTIARCH), programs run
# on its multiarch loader, C library and C++ runtime at their own paths;
# otherwise the emulator takes them from the cross directory.  (The cross
# directory's C library of armhf crashes under qemu-arm as soon as a thread
# starts; the multiarch one does not.)
if(FMT_CROSS_MULTIARCH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FMT_CROSS_QEMU})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FMT_CROSS_QEMU} -L /usr/${FMT_CROSS_TRIPLET})
endif()

# Programs come from this machine, libraries and headers only from the
# target: its cross directory or its multiarch directories, never this
# machine's own.
set(CMAKE_FIND_ROOT_PATH /usr/${FMT_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_IGNORE_PATH
  /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/include/x86_64-linux-gnu
  /usr/lib/x86_64-linux-gnu/cmake /usr/lib/cmake /usr/share/cmake)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${FMT_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# 32-bit big-endian MIPS (o32): the byte-order check.
set(FMT_CROSS_TRIPLET mips-linux-gnu)
set(FMT_CROSS_PROCESSOR mips)
set(FMT_CROSS_QEMU qemu-mips)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

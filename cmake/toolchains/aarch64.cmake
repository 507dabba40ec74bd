# 64-bit ARM.
set(FMT_CROSS_TRIPLET aarch64-linux-gnu)
set(FMT_CROSS_PROCESSOR aarch64)
set(FMT_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

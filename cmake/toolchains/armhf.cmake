# 32-bit ARM, hard-float EABI: the box's ABI.
set(FMT_CROSS_TRIPLET arm-linux-gnueabihf)
set(FMT_CROSS_PROCESSOR arm)
set(FMT_CROSS_QEMU qemu-arm)
set(FMT_CROSS_MULTIARCH ON)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

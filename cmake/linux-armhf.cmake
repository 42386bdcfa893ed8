# Cross-builds the Linux program for 32-bit ARM with hardware floating point
# (armhf), as Raspberry Pi OS 32-bit runs it.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CROSS_TRIPLET arm-linux-gnueabihf)
set(QEMU_PROGRAM qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

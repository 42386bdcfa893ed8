# Cross-builds the 32-bit Windows console program with Debian's MinGW-w64.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(MINGW_TRIPLET i686-w64-mingw32)
set(WINE_LOADER wine)
set(EMULATOR_SETUP
    "run .ci/setup-wine32.sh as root: it installs wine32 and, where the kernel runs no 32-bit programs, qemu-i386")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# Cross-builds the 32-bit Windows console program with Debian's MinGW-w64.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(MINGW_TRIPLET i686-w64-mingw32)
set(WINE_LOADER wine)
set(EMULATOR_SETUP
    "install wine32 (dpkg --add-architecture i386, then apt-get install wine32:i386) and run .ci/setup-wine32.sh as root, which registers qemu-i386 where the kernel runs no 32-bit programs")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

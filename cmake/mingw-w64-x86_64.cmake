# Cross-builds the 64-bit Windows console program with Debian's MinGW-w64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLET x86_64-w64-mingw32)
set(WINE_LOADER wine64)
set(EMULATOR_SETUP "install wine64 (apt-get install wine64)")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# Cross-builds the macOS program for Intel Macs (x86-64).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZIG_TARGET x86_64-macos)
include(${CMAKE_CURRENT_LIST_DIR}/macos-cross.cmake)

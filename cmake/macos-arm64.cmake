# Cross-builds the macOS program for Apple silicon (arm64).
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(ZIG_TARGET aarch64-macos)
include(${CMAKE_CURRENT_LIST_DIR}/macos-cross.cmake)

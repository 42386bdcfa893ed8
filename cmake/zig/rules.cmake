# Read after CMake's rules for Apple's Clang. Those ask the compiler what
# it links with by -v -Wl,-v; Zig's refuses -Wl,-v, and -v alone does.
set(CMAKE_CXX_VERBOSE_FLAG -v)

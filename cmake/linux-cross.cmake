# What the Linux cross toolchain files share: Debian's cross compilers for
# CROSS_TRIPLET, and qemu-user to run what they build.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static, so that qemu-user runs the programs and tests without the
# target's shared libraries. The packages' presets choose for themselves.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(EMULATOR_SETUP "install qemu-user-static (apt-get install qemu-user-static)")
find_program(QEMU_USER ${QEMU_PROGRAM})
if(QEMU_USER)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_USER})
endif()

# Builds for WebAssembly with Debian's Emscripten, and runs what it builds
# under Node.js: /usr/bin/node, from Debian's nodejs or another package that
# puts it there. The same node runs Emscripten's own tools.
#
# Emscripten builds its system libraries into its cache on first use, which
# takes a few minutes. Debian's cache, under /usr/share/emscripten, is for
# root alone, so the builds share one of their own outside every tree.
set(EMSCRIPTEN_CACHE /var/cache/romcutter/emscripten CACHE PATH "Emscripten's cache of system libraries")
# NODE_PATH: a node from another package than Debian's, such as
# NodeSource's, does not look where Debian keeps the modules that
# Emscripten's tools need, such as acorn, whatever Emscripten's version.
# Debian's own node looks there.
set(emscripten_environment EM_CACHE=${EMSCRIPTEN_CACHE} EM_FROZEN_CACHE= NODE_PATH=/usr/share/nodejs)

# For what the toolchain file below asks Emscripten at configure, and for
# every compile and link.
foreach(setting IN LISTS emscripten_environment)
    string(REGEX MATCH "^([^=]*)=(.*)$" _ "${setting}")
    set(ENV{${CMAKE_MATCH_1}} "${CMAKE_MATCH_2}")
endforeach()
set(CMAKE_CXX_COMPILER_LAUNCHER env ${emscripten_environment})
set(CMAKE_CXX_LINKER_LAUNCHER env ${emscripten_environment})
# CMake's checks at configure link optimised programs, as the builds do:
# unoptimised, they would have Emscripten build into its cache a second C
# library, with assertions, which takes minutes.
set(CMAKE_TRY_COMPILE_CONFIGURATION Release)

# Emscripten 3.1.6's loader cannot load a separate .wasm file under
# Node.js 20, as it hands the file's path to fetch(): every program holds
# its own, but the page's. 3.1.69's loads one.
set(CMAKE_EXE_LINKER_FLAGS_INIT -sSINGLE_FILE)

set(EMULATOR_SETUP "install nodejs (apt-get install nodejs)")
find_program(NODE_JS node PATHS /usr/bin NO_DEFAULT_PATH)
if(NODE_JS)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${NODE_JS})
endif()

include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

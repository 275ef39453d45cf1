# Toolchain of the wasm preset: Emscripten's own CMake toolchain file, found
# beside the emcc on PATH (an emsdk checkout keeps it there), in $EMSDK's
# checkout or where Debian's emscripten package puts it, so that the preset
# needs no path of this machine.
find_program(vxlforge_emcc emcc)
set(vxlforge_emscripten_roots)
if(vxlforge_emcc)
  get_filename_component(emcc_real "${vxlforge_emcc}" REALPATH)
  get_filename_component(emcc_folder "${emcc_real}" DIRECTORY)
  list(APPEND vxlforge_emscripten_roots "${emcc_folder}")
endif()
if(DEFINED ENV{EMSDK})
  list(APPEND vxlforge_emscripten_roots "$ENV{EMSDK}/upstream/emscripten")
endif()
list(APPEND vxlforge_emscripten_roots /usr/share/emscripten /usr/lib/emscripten)
find_file(vxlforge_emscripten_toolchain cmake/Modules/Platform/Emscripten.cmake
          PATHS ${vxlforge_emscripten_roots} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT vxlforge_emscripten_toolchain)
  message(FATAL_ERROR "Emscripten's CMake toolchain file was not found: install the package emscripten")
endif()
include(${vxlforge_emscripten_toolchain})

# Emscripten's optimizer runs in Node and needs its acorn module, which
# Debian's node-acorn keeps in /usr/share/nodejs, where some Node releases do
# not look: every link is run with that folder on NODE_PATH.
if(EXISTS /usr/share/nodejs/acorn)
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env "NODE_PATH=/usr/share/nodejs:$ENV{NODE_PATH}")
endif()

# Cross build for 64-bit Windows on a Debian x86-64 machine, with Debian's
# MinGW-w64 compiler (g++-mingw-w64-x86-64-posix: the POSIX thread model,
# which std::thread needs) and the static zlib, libpng and GoogleTest that
# .ci/windows-deps builds into build/windows-deps/. The `windows` presets
# use it:
#
#   bash .ci/windows-deps && cmake --workflow --preset test-windows
#
# Everything is linked statically (-static: the C++ runtime, libgcc,
# winpthreads, libpng and zlib), so the three .exe files run on their own,
# with no DLL beside them. CTest runs each test executable through wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Headers and libraries from the compiler's own tree and the built
# dependencies, never this machine's /usr.
get_filename_component(vxlforge_windows_deps "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps" ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${vxlforge_windows_deps})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC keeps Windows' stack at 16-byte alignment, so a 32- or 64-byte AVX
# register spilled to the stack may land unaligned; the assembler then
# writes every aligned vector move as an unaligned one, which costs nothing
# on a processor with AVX and cannot fault.
set(CMAKE_C_FLAGS_INIT -Wa,-muse-unaligned-vector-move)
set(CMAKE_CXX_FLAGS_INIT -Wa,-muse-unaligned-vector-move)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# FindPNG and FindZLIB look for the import libraries first; there are none,
# but name the archives so that nothing else is ever picked.
set(PNG_LIBRARY ${vxlforge_windows_deps}/lib/libpng16.a CACHE FILEPATH "libpng for Windows, static")
set(ZLIB_LIBRARY ${vxlforge_windows_deps}/lib/libz.a CACHE FILEPATH "zlib for Windows, static")

set(CMAKE_CROSSCOMPILING_EMULATOR wine)

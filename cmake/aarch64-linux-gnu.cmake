# Cross build for 64-bit Arm Linux on a Debian x86-64 machine, with Debian's
# cross compiler (g++-aarch64-linux-gnu) and the arm64 libraries of the
# multiarch layout (libpng-dev:arm64, zlib1g-dev:arm64, libgtest-dev:arm64,
# after dpkg --add-architecture arm64). The `arm64` presets use it:
#
#   cmake --workflow --preset test-arm64
#
# Programs and tests are linked statically, for two reasons: qemu-aarch64
# (Debian's qemu-user), which runs the tests here, hangs a dynamically linked
# arm64 program as soon as it starts a thread, and a static program runs on
# any arm64 Linux without the arm64 libraries installed. CTest runs each test
# executable through qemu-aarch64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Libraries and package configurations from /usr/lib/aarch64-linux-gnu, never
# the machine's own /usr/lib/x86_64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# FindPNG and FindZLIB would pick the shared libraries, which -static cannot
# link; name the archives.
set(PNG_LIBRARY /usr/lib/aarch64-linux-gnu/libpng16.a CACHE FILEPATH "libpng for arm64, static")
set(ZLIB_LIBRARY /usr/lib/aarch64-linux-gnu/libz.a CACHE FILEPATH "zlib for arm64, static")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

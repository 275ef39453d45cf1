# The generator's WebAssembly modules for the web app, built with Emscripten
# when it is installed (emcc on PATH, or VXLFORGE_EMCC): a build of this
# project with the wasm toolchain (cmake/emscripten.cmake) in
# <build>/wasm-modules as an external project, rebuilt with the programs
# whenever a source changes. Sets
#   app_module_files   the two module files (empty without Emscripten)
#   app_module_target  the target that makes them (empty without Emscripten)
# VXLFORGE_APP=ON makes the modules required (the package preset): without
# Emscripten the configure step then stops with the package to install.
option(VXLFORGE_APP "Require the web app's generator (needs Emscripten's emcc)" OFF)
find_program(VXLFORGE_EMCC emcc)
set(app_module_files)
set(app_module_target)
# The sanitizer builds check the native code and leave the modules out
# (the modules are the same in every build) unless the app is required.
if(NOT VXLFORGE_EMCC OR CMAKE_CROSSCOMPILING OR ((VXLFORGE_SANITIZE OR VXLFORGE_TSAN) AND NOT VXLFORGE_APP))
  if(VXLFORGE_APP)
    message(FATAL_ERROR "VXLFORGE_APP needs Emscripten's emcc: install the package emscripten")
  endif()
  return()
endif()
include(ExternalProject)
set(app_module_dir ${CMAKE_BINARY_DIR}/wasm-modules)
set(app_module_files ${app_module_dir}/vxlforge_simd.js ${app_module_dir}/vxlforge_scalar.js)
ExternalProject_Add(wasm_modules
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${app_module_dir}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/emscripten.cmake -DCMAKE_BUILD_TYPE=Release
             -DBUILD_TESTING=OFF -DVXLFORGE_BENCH=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${app_module_dir} --target vxlforge_simd vxlforge_scalar
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${app_module_files})
set(app_module_target wasm_modules)

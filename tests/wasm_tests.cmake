# The WebAssembly modules in Node.js (wasm_module_test.js): both give the
# pinned digests of map_digest_test.cpp, and, where a native vxlseeds is at
# hand, its placement and terrain facts and lines. Included by the wasm
# preset's build (the modules are its targets) and by the programs' build
# when it makes the modules for the app (page/wasm_modules.cmake), with
#   wasm_test_modules   the two module files
#   wasm_test_vxlseeds  the native vxlseeds, or empty
find_program(NODE_EXECUTABLE NAMES node nodejs REQUIRED)
add_test(NAME wasm_module_test
         COMMAND ${NODE_EXECUTABLE} --test ${CMAKE_CURRENT_LIST_DIR}/wasm_module_test.js)
list(JOIN wasm_test_modules "," wasm_module_list)
set_tests_properties(wasm_module_test PROPERTIES ENVIRONMENT
  "WASM_MODULES=${wasm_module_list};VXLSEEDS=${wasm_test_vxlseeds};PAGE_DIR=${PROJECT_SOURCE_DIR}/page;DIGEST_SOURCE=${CMAKE_CURRENT_LIST_DIR}/map_digest_test.cpp")

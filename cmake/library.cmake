# The installed library: libvxlforge.so.<version> (SONAME libvxlforge.so.<major>)
# and libvxlforge.a, made of the objects of the folder libraries that
# generate and encode maps, and the C API:
#
#   vxl_threads vxl_world vxl_random vxl_terrain vxl_towers vxl_generate   seed -> world
#   vxl_codec                                                  world <-> VXL bytes
#   vxl_capi                                                   capi/vxlforge.h
#
# Not in it: files/ (safe output installs signal handlers for the duration of
# a write, and its rules are the programs' policy for shared directories),
# render/ (pictures, which need libpng), survey/, cli/ and app/ (the
# programs' own). Every part of the library is bytes in, bytes out: no file
# system work, no process-wide state, no environment read.
#
# The targets are vxlforge_shared and vxlforge_static (vxlforge is the
# program); both are named libvxlforge, and exported as vxlforge::vxlforge
# and vxlforge::vxlforge_static. The programs and the tests link the folder
# libraries as before; the two installed libraries only gather their
# objects, so nothing is compiled twice. Those objects are position-independent for the shared library;
# -fno-semantic-interposition keeps the compiler free to inline across
# functions of one library as it does for the programs (the library does
# not support replacing its functions by interposition).
#
# The public headers (the include closure of the entry headers below) are
# installed under include/vxlforge/ with their project includes rewritten
# to <vxlforge/...>, so a consumer's own "world/world.h" can never be taken
# for ours: a C++ consumer writes #include <vxlforge/generate/generate.h>
# and compiles as C++20; a C consumer writes #include <vxlforge/vxlforge.h>.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(vxlforge_library_parts vxl_threads vxl_world vxl_random vxl_terrain vxl_towers vxl_generate vxl_codec vxl_capi)
# The entry headers of the API; the installed headers are these and every
# project header they include, found by following the includes, so that a
# header a public one starts to include is installed with it. None may be
# internal (detail/) or a test reference (*_reference.h).
set(vxlforge_entry_headers
  capi/vxlforge.h
  generate/generate.h
  towers/placement.h
  towers/tower_build.h
  vxl/vxl_reader.h
  vxl/vxl_writer.h
  world/surface.h)
set(vxlforge_public_headers)
set(pending ${vxlforge_entry_headers})
while(pending)
  list(POP_FRONT pending header)
  if(header IN_LIST vxlforge_public_headers)
    continue()
  endif()
  if(header MATCHES "/detail/|_reference\\.h$")
    message(FATAL_ERROR "public header includes the internal or reference header ${header}")
  endif()
  list(APPEND vxlforge_public_headers ${header})
  file(STRINGS ${PROJECT_SOURCE_DIR}/${header} includes REGEX "^#include \"[a-z_]+/")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
    list(APPEND pending ${included})
  endforeach()
endwhile()

set(vxlforge_objects)
foreach(part ${vxlforge_library_parts})
  set_target_properties(${part} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${part} PRIVATE -fno-semantic-interposition)
  list(APPEND vxlforge_objects $<TARGET_OBJECTS:${part}>)
endforeach()

find_package(Threads REQUIRED)
add_library(vxlforge_shared SHARED ${vxlforge_objects})
add_library(vxlforge_static STATIC ${vxlforge_objects})
set_target_properties(vxlforge_shared PROPERTIES
  OUTPUT_NAME vxlforge
  EXPORT_NAME vxlforge
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
set_target_properties(vxlforge_static PROPERTIES
  OUTPUT_NAME vxlforge
  EXPORT_NAME vxlforge_static
  ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
target_link_libraries(vxlforge_shared PRIVATE Threads::Threads)
target_link_libraries(vxlforge_static INTERFACE Threads::Threads)
if(WIN32)
  # The helper threads' waits (threads/row_team.cpp: WaitOnAddress).
  target_link_libraries(vxlforge_shared PRIVATE synchronization)
  target_link_libraries(vxlforge_static INTERFACE synchronization)
endif()
foreach(library vxlforge_shared vxlforge_static)
  target_include_directories(${library} INTERFACE $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
                                                  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${library} INTERFACE cxx_std_20)
endforeach()

# The installed copies of the public headers.
set(vxlforge_header_root ${PROJECT_BINARY_DIR}/include/vxlforge)
foreach(header ${vxlforge_public_headers})
  set(source ${PROJECT_SOURCE_DIR}/${header})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REGEX REPLACE "#include \"([a-z_]+/[a-z_0-9]+\\.h)\"" "#include <vxlforge/\\1>" text "${text}")
  if(header STREQUAL "capi/vxlforge.h")
    set(header vxlforge.h)
  endif()
  file(CONFIGURE OUTPUT ${vxlforge_header_root}/${header} CONTENT "${text}" @ONLY)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${vxlforge_header_root}/${header}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vxlforge/${folder} COMPONENT dev)
endforeach()

install(TARGETS vxlforge_shared EXPORT vxlforge-targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(TARGETS vxlforge_static EXPORT vxlforge-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)

# find_package(vxlforge): vxlforge::vxlforge (shared) and
# vxlforge::vxlforge_static, any 1.x version for a request of 1.y with y <= x.
set(vxlforge_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vxlforge)
install(EXPORT vxlforge-targets NAMESPACE vxlforge:: DESTINATION ${vxlforge_cmake_dir} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vxlforge-config.cmake.in
                              ${PROJECT_BINARY_DIR}/vxlforge-config.cmake
                              INSTALL_DESTINATION ${vxlforge_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vxlforge-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vxlforge-config.cmake ${PROJECT_BINARY_DIR}/vxlforge-config-version.cmake
        DESTINATION ${vxlforge_cmake_dir} COMPONENT dev)

# pkg-config: vxlforge (pkg-config --static adds what libvxlforge.a needs).
# The prefix is found from the file's own place (relocatable): as many levels
# up as the library folder is deep (lib/pkgconfig, lib/<multiarch>/pkgconfig).
file(RELATIVE_PATH vxlforge_pc_up /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" vxlforge_pc_up "${vxlforge_pc_up}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vxlforge.pc.in ${PROJECT_BINARY_DIR}/vxlforge.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vxlforge.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# Installation and the Debian packages.
#
#   cmake --install build/tools [--prefix DIR]   (default prefix /usr/local)
#   cmake --install build/tools --component tools|runtime|dev   one part only
#   cmake --workflow --preset package            build/tools/*_<version>_<arch>.deb
#
# Three components, one Debian package each, as Debian splits a library:
#   tools    vxlforge_<v>        the three programs, their manual pages and
#                                bash completions (Recommends: bash-completion)
#   runtime  libvxlforge2_<v>    lib/libvxlforge.so.2 (cmake/library.cmake)
#   dev      libvxlforge-dev_<v> headers, libvxlforge.a, the libvxlforge.so
#                                link, the CMake package and vxlforge.pc
# Each package carries docs/copyright as share/doc/<package>/copyright and
# docs/changelog, gzipped, as share/doc/<package>/changelog.gz.
#
# Each program installs as bin/<tool>; its manual page docs/man/<tool>.1,
# with the version filled in and gzipped as Debian ships manual pages, as
# share/man/man1/<tool>.1.gz (man and man -l read it as it is); and its bash
# completion docs/bash-completion/<tool>, where it has one, as
# share/bash-completion/completions/<tool>, where bash-completion loads it
# when the command is first completed. A tool of the list is installed only
# when its target exists: vxlseeds is listed ahead of its program, and a
# later program needs its name here and its files under docs/.
#
# The pages and the changelog are compressed at build time with
# `gzip -9n` (no name or time stamp inside, so the same sources give the
# same bytes); where gzip is missing they are installed uncompressed.
#
# On Windows the package is a zip instead (cmake/windows_package.cmake).
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_package.cmake)
  return()
endif()
include(GNUInstallDirs)

find_program(VXLFORGE_GZIP gzip)
mark_as_advanced(VXLFORGE_GZIP)

# The file `built` of the build tree, gzipped beside it when gzip is at
# hand: sets the variable named by `out_var` to the file to install.
function(vxlforge_compressed_doc built out_var)
  if(NOT VXLFORGE_GZIP)
    set(${out_var} ${built} PARENT_SCOPE)
    return()
  endif()
  add_custom_command(OUTPUT ${built}.gz
                     COMMAND ${VXLFORGE_GZIP} -9nkf ${built}
                     DEPENDS ${built} VERBATIM)
  set_property(GLOBAL APPEND PROPERTY vxlforge_compressed_docs ${built}.gz)
  set(${out_var} ${built}.gz PARENT_SCOPE)
endfunction()

set(vxlforge_installed_tools vxlforge vxlview vxlseeds)
foreach(tool ${vxlforge_installed_tools})
  if(NOT TARGET ${tool})
    continue()
  endif()
  install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  # The page's footer names the version: @PROJECT_VERSION@ in the source.
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${tool}.1 ${PROJECT_BINARY_DIR}/man/${tool}.1 @ONLY)
  vxlforge_compressed_doc(${PROJECT_BINARY_DIR}/man/${tool}.1 page)
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  set(completion ${PROJECT_SOURCE_DIR}/docs/bash-completion/${tool})
  if(EXISTS ${completion})
    install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tools)
  endif()
endforeach()

# The changelog, Debian's format: its newest entry must be this version, so
# that a version is never shipped under an older entry.
file(STRINGS ${PROJECT_SOURCE_DIR}/docs/changelog vxlforge_changelog_top LIMIT_COUNT 1)
if(NOT vxlforge_changelog_top MATCHES "^vxlforge \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "docs/changelog begins with '${vxlforge_changelog_top}', "
                      "not an entry for version ${PROJECT_VERSION}: add one")
endif()
configure_file(${PROJECT_SOURCE_DIR}/docs/changelog ${PROJECT_BINARY_DIR}/changelog COPYONLY)
vxlforge_compressed_doc(${PROJECT_BINARY_DIR}/changelog changelog)

get_property(vxlforge_docs GLOBAL PROPERTY vxlforge_compressed_docs)
if(vxlforge_docs)
  add_custom_target(vxlforge_compressed_docs ALL DEPENDS ${vxlforge_docs})
endif()

# The copyright file and the changelog in each package's documentation folder.
set(vxlforge_runtime_package libvxlforge${PROJECT_VERSION_MAJOR})
foreach(component_package tools:vxlforge runtime:${vxlforge_runtime_package} dev:libvxlforge-dev)
  string(REPLACE ":" ";" pair ${component_package})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/copyright ${changelog}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_PACKAGE_NAME vxlforge)
set(CPACK_PACKAGE_VENDOR "vxlforge")
set(CPACK_PACKAGE_CONTACT "vxlforge maintainers <maintainers@vxlforge.invalid>")
# Each package's summary is the first line of its component's description
# (an empty common summary keeps CPack from putting one in front of it).
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies (libc, libstdc++, libpng) are read from the binaries by
# dpkg-shlibdeps (package dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME vxlforge)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION games)
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "voxel terrain map generator and map tools\n\
Three programs for voxel terrain maps of 512 x 512 columns, 64 voxels deep.\n\
vxlforge writes such a map (a VXL file) from a seed: the same file for the\n\
same seed. vxlview validates, summarises and compares maps, previews them\n\
as PNG pictures and writes a self-contained 3-D page that shows a map in\n\
any web browser with WebGL2. vxlseeds surveys many seeds in parallel,\n\
filters and sorts them by their facts, writes a gallery page to choose a\n\
map by, and splits long surveys into shards that it merges again.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${vxlforge_runtime_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "voxel terrain map generator library\n\
libvxlforge generates the voxel terrain maps of vxlforge from a seed, in\n\
memory, and encodes and decodes VXL map files. This package holds the\n\
shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvxlforge-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${vxlforge_runtime_package} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "voxel terrain map generator library: development files\n\
libvxlforge generates the voxel terrain maps of vxlforge from a seed, in\n\
memory, and encodes and decodes VXL map files. This package holds the C and\n\
C++ headers, the static library, the CMake package (find_package(vxlforge))\n\
and the pkg-config file (vxlforge.pc).")
include(CPack)

# Installation and the Debian package.
#
#   cmake --install build/tools [--prefix DIR]   (default prefix /usr/local)
#   cmake --workflow --preset package            build/tools/vxlforge_<version>_<arch>.deb
#
# Each program installs as bin/<tool>; its manual page docs/man/<tool>.1,
# with the version filled in, as share/man/man1/<tool>.1; and its bash
# completion docs/bash-completion/<tool>, where it has one, as
# share/bash-completion/completions/<tool>, where bash-completion loads it
# when the command is first completed. A tool of the list is installed only
# when its target exists: vxlseeds is listed ahead of its program, and a
# later program needs its name here and its files under docs/.
include(GNUInstallDirs)

set(vxlforge_installed_tools vxlforge vxlview vxlseeds)
foreach(tool ${vxlforge_installed_tools})
  if(NOT TARGET ${tool})
    continue()
  endif()
  install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The page's footer names the version: @PROJECT_VERSION@ in the source.
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${tool}.1 ${PROJECT_BINARY_DIR}/man/${tool}.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/${tool}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(completion ${PROJECT_SOURCE_DIR}/docs/bash-completion/${tool})
  if(EXISTS ${completion})
    install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  endif()
endforeach()

set(CPACK_PACKAGE_NAME vxlforge)
set(CPACK_PACKAGE_VENDOR "vxlforge")
set(CPACK_PACKAGE_CONTACT "vxlforge maintainers <maintainers@vxlforge.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "voxel terrain map generator and map tools")
set(CPACK_PACKAGE_DESCRIPTION
    "vxlforge writes voxel terrain maps (VXL files) of 512 x 512 columns, 64 voxels\n\
deep: the same file for the same seed. vxlview validates, summarises, compares\n\
and previews such maps.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# The dependencies (libc, libstdc++, libpng) are read from the programs by
# dpkg-shlibdeps (package dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

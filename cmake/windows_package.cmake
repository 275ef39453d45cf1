# The Windows package: a zip of the three programs with the README and the
# copyright file as text (CRLF line ends, for any Windows editor), made by
#
#   cmake --workflow --preset package-windows   build/windows/vxlforge-<version>-windows-x86_64.zip
#
# The zip holds one folder, vxlforge-<version>-windows-x86_64\, with
# vxlforge.exe, vxlview.exe, vxlseeds.exe, README.txt, WINDOWS.txt (the
# Windows guide, docs/windows.md) and copyright.txt. The programs are
# static (cmake/x86_64-w64-mingw32.cmake): no DLL goes with them. Only the
# tools component is packed; the library's files (cmake/library.cmake) are
# not part of it.
foreach(tool vxlforge vxlview vxlseeds)
  install(TARGETS ${tool} RUNTIME DESTINATION . COMPONENT tools)
endforeach()

foreach(text README.md:README.txt docs/windows.md:WINDOWS.txt docs/copyright:copyright.txt)
  string(REPLACE ":" ";" pair ${text})
  list(GET pair 0 source)
  list(GET pair 1 packed)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${source})
  file(READ ${PROJECT_SOURCE_DIR}/${source} content)
  string(REPLACE "\r\n" "\n" content "${content}")
  string(REPLACE "\n" "\r\n" content "${content}")
  file(WRITE ${PROJECT_BINARY_DIR}/package/${packed} "${content}")
  install(FILES ${PROJECT_BINARY_DIR}/package/${packed} DESTINATION . COMPONENT tools)
endforeach()

set(CPACK_PACKAGE_NAME vxlforge)
set(CPACK_PACKAGE_VENDOR "vxlforge")
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME vxlforge-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};vxlforge;tools;/")
set(CPACK_STRIP_FILES ON)
include(CPack)

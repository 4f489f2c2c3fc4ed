# What the packages hold and how CPack makes them (scripts/package.sh runs it): on Windows the zip of both DLLs
# with the page that says where they go, on Linux the Debian package of fxhost, its media modules and both plugins.
# Everything is named from the project version.
set(CPACK_PACKAGE_NAME qelfx)
set(CPACK_PACKAGE_VENDOR "${QEL_VENDOR}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "FFGL video plugins Qel Glimmerdrift and Qel Alpha, and fxhost")
set(CPACK_PACKAGE_CONTACT "The QelFX developers <qelfx@example.org>")
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
# The staged tree's timestamps from SOURCE_DATE_EPOCH and the zip's SHA256SUMS (cmake/PackageStage.cmake).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/PackageStage.cmake)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(package_files ${CMAKE_BINARY_DIR}/package)
set(plugin_targets QelGlimmerdrift QelAlpha)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "QelFX-${PROJECT_VERSION}-windows-x64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_QEL_PACKAGE_CHECKSUMS ON)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/PackageZipOrder.cmake)
  # The DLLs alone, without the import libraries the linker writes beside them.
  install(FILES $<TARGET_FILE:QelGlimmerdrift> $<TARGET_FILE:QelAlpha> DESTINATION .)
  configure_file(packaging/INSTALL.txt.in ${package_files}/INSTALL.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${package_files}/INSTALL.txt DESTINATION .)
  # The licences of everything inside: ours, the model's, GLEW's and the MinGW-w64 runtime linked into each DLL
  # (libstdc++ and libgcc under GCC's runtime exception, winpthreads), the last two as Debian states them.
  install(FILES packaging/LICENSE.txt DESTINATION licences RENAME QelFX.txt)
  install(FILES third_party/selfie_segmentation/LICENSE DESTINATION licences RENAME selfie_segmentation-LICENSE.txt)
  install(FILES third_party/selfie_segmentation/NOTICE DESTINATION licences RENAME selfie_segmentation-NOTICE.txt)
  install(FILES ${QEL_GLEW_SOURCE_DIR}/LICENSE.txt DESTINATION licences RENAME GLEW.txt)
  install(FILES /usr/share/doc/gcc-mingw-w64-base/copyright DESTINATION licences RENAME gcc-runtime.txt)
  install(FILES /usr/share/doc/mingw-w64-x86-64-dev/copyright DESTINATION licences RENAME mingw-w64-runtime.txt)
  include(CPack)
  return()
endif()

if(NOT QEL_BUILD_TOOLS)
  return()
endif()

# fxhost keeps its modules beside itself and its plugins in plugin/ (QEL_INSTALL_LAYOUT), in a private folder
# of the multiarch library tree; /usr/bin/fxhost links to it.
include(GNUInstallDirs)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The body under the synopsis, which CPack puts on the first line from CPACK_PACKAGE_DESCRIPTION_SUMMARY.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Qel Glimmerdrift is an FFGL 2.x video effect: small animated stickers swarm
around the people in the picture. Qel Alpha finds the people in any footage
on the GPU and hands them on as alpha. fxhost loads both plugins headless and
renders, examines and benchmarks them, or runs them live in a window.")
set(CPACK_STRIP_FILES ON)
set(libexec ${CMAKE_INSTALL_LIBDIR}/qelfx)
set(library_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS fxhost RUNTIME DESTINATION ${libexec})
install(TARGETS fxhost_media LIBRARY DESTINATION ${libexec} PERMISSIONS ${library_permissions})
if(TARGET fxhost_live)
  install(TARGETS fxhost_live LIBRARY DESTINATION ${libexec} PERMISSIONS ${library_permissions})
endif()
install(TARGETS ${plugin_targets} LIBRARY DESTINATION ${libexec}/plugin PERMISSIONS ${library_permissions})
file(MAKE_DIRECTORY ${package_files})
file(CREATE_LINK ../${libexec}/fxhost ${package_files}/fxhost SYMBOLIC)
install(FILES ${package_files}/fxhost DESTINATION ${CMAKE_INSTALL_BINDIR})

# The man page and Debian's changelog, compressed without a name or time in the header.
set(QEL_MAN_LIBEXEC_DIR ${CMAKE_INSTALL_FULL_LIBDIR}/qelfx)
set(QEL_MAN_PLUGIN_DIR ${QEL_MAN_LIBEXEC_DIR}/plugin)
configure_file(packaging/fxhost.1.in ${package_files}/fxhost.1 @ONLY)
configure_file(packaging/changelog.Debian ${package_files}/changelog COPYONLY)
file(STRINGS packaging/changelog.Debian changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^qelfx \\(${PROJECT_VERSION}\\)")
  message(FATAL_ERROR "packaging/changelog.Debian starts with '${changelog_top}', not the project version "
    "${PROJECT_VERSION}: add its entry (CHANGELOG.md says how a release is made)")
endif()
add_custom_command(OUTPUT ${package_files}/fxhost.1.gz ${package_files}/changelog.gz
  COMMAND gzip -9nkf ${package_files}/fxhost.1 ${package_files}/changelog
  DEPENDS ${package_files}/fxhost.1 ${package_files}/changelog
  COMMENT "Compressing the man page and the changelog" VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${package_files}/fxhost.1.gz ${package_files}/changelog.gz)
install(FILES ${package_files}/fxhost.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${package_files}/changelog.gz packaging/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/qelfx)
include(CPack)

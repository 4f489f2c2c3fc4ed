# The project version (project(... VERSION ...) in CMakeLists.txt) is the only source of every version the
# product shows: the plugins' records and fxhost through qel_version.h, the DLLs' version resources, the packages.
set(QEL_PRODUCT_NAME "QelFX")
set(QEL_VENDOR "The QelFX developers")
set(QEL_COPYRIGHT "Copyright (C) 2026 The QelFX developers")
# What each plugin's version resource and package entry says it is.
set(QEL_DESCRIPTION_QelGlimmerdrift "Qel Glimmerdrift, FFGL video effect: a sticker swarm around the people")
set(QEL_DESCRIPTION_QelAlpha "Qel Alpha, FFGL alpha plugin: finds the people and hands them on as alpha")

configure_file(${CMAKE_SOURCE_DIR}/cmake/qel_version.h.in ${CMAKE_BINARY_DIR}/generated/qel_version.h @ONLY)

# The same sources give the same binaries: no build folder in file names the compiler records (assertions,
# debug info), and on Windows no link time in the PE header.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()

# A plugin's version resource (Windows only): product, description, version and copyright from the above.
function(qel_version_resource target)
  set(QEL_RC_NAME ${target})
  set(QEL_RC_FILE_NAME ${target}.dll)
  set(QEL_RC_DESCRIPTION "${QEL_DESCRIPTION_${target}}")
  set(rc ${CMAKE_BINARY_DIR}/generated/${target}_version.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/plugin_version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

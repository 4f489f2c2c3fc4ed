# Embeds files byte for byte as `const unsigned char kName[]` arrays with a `const size_t kNameSize`, declared in
# a generated header HEADER (private to TARGET).
# embed_binary(TARGET <lib> OUTPUT_DIR <dir> HEADER <name.h> FILES kName file [kName file ...])
# A file may itself be made by a custom command of the same folder.

include(${CMAKE_CURRENT_LIST_DIR}/EmbedFiles.cmake)
set(_embed_binary_script "${CMAKE_CURRENT_LIST_DIR}/EmbedBinaryFile.cmake")

function(embed_binary)
  cmake_parse_arguments(EB "" "TARGET;OUTPUT_DIR;HEADER" "FILES" ${ARGN})
  embed_file_commands("${_embed_binary_script}" "${EB_OUTPUT_DIR}" sources names ${EB_FILES})
  set(decls "")
  foreach(name ${names})
    string(APPEND decls "extern const unsigned char ${name}[];\nextern const size_t ${name}Size;\n")
  endforeach()
  set(header "${EB_OUTPUT_DIR}/${EB_HEADER}")
  file(WRITE "${header}.tmp" "// Generated: embedded binary files.\n#pragma once\n\n#include <cstddef>\n\n${decls}")
  configure_file("${header}.tmp" "${header}" COPYONLY)
  target_sources(${EB_TARGET} PRIVATE ${sources})
  target_include_directories(${EB_TARGET} PRIVATE "${EB_OUTPUT_DIR}")
endfunction()

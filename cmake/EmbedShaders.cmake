# Embeds GLSL files verbatim as `const char* const kName` constants.
# embed_shaders(TARGET <lib> OUTPUT_DIR <dir> SHADERS kName file.glsl [kName file.glsl ...])

include(${CMAKE_CURRENT_LIST_DIR}/EmbedFiles.cmake)
set(_embed_script "${CMAKE_CURRENT_LIST_DIR}/EmbedShaderFile.cmake")

function(embed_shaders)
  cmake_parse_arguments(ES "" "TARGET;OUTPUT_DIR" "SHADERS" ${ARGN})
  embed_file_commands("${_embed_script}" "${ES_OUTPUT_DIR}" sources names ${ES_SHADERS})
  set(decls "")
  foreach(name ${names})
    string(APPEND decls "extern const char* const ${name};\n")
  endforeach()
  file(WRITE "${ES_OUTPUT_DIR}/shader_sources.h.tmp"
    "// Generated: GLSL texts embedded from src/shaders.\n#pragma once\n\n${decls}")
  configure_file("${ES_OUTPUT_DIR}/shader_sources.h.tmp" "${ES_OUTPUT_DIR}/shader_sources.h" COPYONLY)
  target_sources(${ES_TARGET} PRIVATE ${sources})
  target_include_directories(${ES_TARGET} PUBLIC "${ES_OUTPUT_DIR}")
endfunction()

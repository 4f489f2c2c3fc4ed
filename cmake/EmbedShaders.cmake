# Embeds GLSL files verbatim as `const char* const kName` constants.
# embed_shaders(TARGET <lib> OUTPUT_DIR <dir> SHADERS kName file.glsl [kName file.glsl ...])

set(_embed_script "${CMAKE_CURRENT_LIST_DIR}/EmbedShaderFile.cmake")

function(embed_shaders)
  cmake_parse_arguments(ES "" "TARGET;OUTPUT_DIR" "SHADERS" ${ARGN})
  list(LENGTH ES_SHADERS n)
  math(EXPR last "${n} - 1")
  set(sources "")
  set(decls "")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET ES_SHADERS ${i} name)
    list(GET ES_SHADERS ${j} file)
    get_filename_component(abs "${file}" ABSOLUTE)
    set(out "${ES_OUTPUT_DIR}/${name}.cpp")
    add_custom_command(
      OUTPUT "${out}"
      COMMAND ${CMAKE_COMMAND} -DNAME=${name} -DIN=${abs} -DOUT=${out} -P "${_embed_script}"
      DEPENDS "${abs}" "${_embed_script}"
      COMMENT "Embedding ${file} as ${name}"
      VERBATIM)
    list(APPEND sources "${out}")
    string(APPEND decls "extern const char* const ${name};\n")
  endforeach()
  file(WRITE "${ES_OUTPUT_DIR}/shader_sources.h.tmp"
    "// Generated: GLSL texts embedded from src/shaders.\n#pragma once\n\n${decls}")
  configure_file("${ES_OUTPUT_DIR}/shader_sources.h.tmp" "${ES_OUTPUT_DIR}/shader_sources.h" COPYONLY)
  target_sources(${ES_TARGET} PRIVATE ${sources})
  target_include_directories(${ES_TARGET} PUBLIC "${ES_OUTPUT_DIR}")
endfunction()

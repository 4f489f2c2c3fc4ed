# Embeds GLSL files verbatim as `const char* const kName` constants, and names each file's uniforms as C++
# constants, `uniforms::kName::name`, so that the code that sets a uniform spells it as the shader does: a name the
# shader does not declare fails to compile. A sampler also carries its texture unit: its place among the file's
# samplers, in the order they are declared.
# embed_shaders(TARGET <lib> OUTPUT_DIR <dir> SHADERS kName file.glsl [kName file.glsl ...])

include(${CMAKE_CURRENT_LIST_DIR}/EmbedFiles.cmake)
set(_embed_script "${CMAKE_CURRENT_LIST_DIR}/EmbedShaderFile.cmake")

# Appends to OUT_VAR the uniform constants of one GLSL file. Read when CMake configures; the file is a configure
# dependency, so a changed declaration regenerates them.
function(_shader_uniform_constants NAME FILE OUT_VAR)
  get_filename_component(abs "${FILE}" ABSOLUTE)
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${abs}")
  file(READ "${abs}" text)
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  string(REGEX MATCHALL "uniform[ \t]+[A-Za-z0-9_]+[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*(\\[[^]]*\\])?[ \t]*;" decls
         "${text}")
  set(seen "")
  set(body "")
  set(unit 0)
  foreach(decl ${decls})
    string(REGEX REPLACE "uniform[ \t]+([A-Za-z0-9_]+)[ \t]+([A-Za-z_][A-Za-z0-9_]*).*" "\\1;\\2" parts "${decl}")
    list(GET parts 0 type)
    list(GET parts 1 name)
    if(name IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${name}")
    if(type MATCHES "^[iu]?sampler")
      string(APPEND body "inline constexpr ShaderUniform ${name}{\"${name}\", ${unit}};\n")
      math(EXPR unit "${unit} + 1")
    else()
      string(APPEND body "inline constexpr ShaderUniform ${name}{\"${name}\", -1};\n")
    endif()
  endforeach()
  if(NOT body STREQUAL "")
    string(APPEND body "inline constexpr int kSamplers = ${unit};\n")
    set(${OUT_VAR} "${${OUT_VAR}}namespace uniforms::${NAME} {\n${body}}  // namespace uniforms::${NAME}\n"
        PARENT_SCOPE)
  endif()
endfunction()

function(embed_shaders)
  cmake_parse_arguments(ES "" "TARGET;OUTPUT_DIR" "SHADERS" ${ARGN})
  embed_file_commands("${_embed_script}" "${ES_OUTPUT_DIR}" sources names ${ES_SHADERS})
  set(decls "")
  foreach(name ${names})
    string(APPEND decls "extern const char* const ${name};\n")
  endforeach()
  set(constants "")
  list(LENGTH ES_SHADERS n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET ES_SHADERS ${i} name)
    list(GET ES_SHADERS ${j} file)
    _shader_uniform_constants(${name} "${file}" constants)
  endforeach()
  file(WRITE "${ES_OUTPUT_DIR}/shader_sources.h.tmp"
    "// Generated: GLSL texts embedded from src/shaders, and the uniforms each declares.\n#pragma once\n\n${decls}\n"
    "// A uniform as a shader declares it; a sampler's unit is its place among its file's samplers (-1: no sampler).\n"
    "struct ShaderUniform {\n  const char* name;\n  int unit;\n};\n\n${constants}")
  configure_file("${ES_OUTPUT_DIR}/shader_sources.h.tmp" "${ES_OUTPUT_DIR}/shader_sources.h" COPYONLY)
  target_sources(${ES_TARGET} PRIVATE ${sources})
  target_include_directories(${ES_TARGET} PUBLIC "${ES_OUTPUT_DIR}")
endfunction()

# The step embed_shaders and embed_binary share: one build-time command per `kName file` pair that runs SCRIPT
# (-DNAME -DIN -DOUT) to write OUTPUT_DIR/kName.cpp. Sets SOURCES_VAR to the generated sources and NAMES_VAR to the
# names.
function(embed_file_commands SCRIPT OUTPUT_DIR SOURCES_VAR NAMES_VAR)
  set(pairs ${ARGN})
  list(LENGTH pairs n)
  math(EXPR last "${n} - 1")
  set(sources "")
  set(names "")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET pairs ${i} name)
    list(GET pairs ${j} file)
    get_filename_component(abs "${file}" ABSOLUTE)
    set(out "${OUTPUT_DIR}/${name}.cpp")
    add_custom_command(
      OUTPUT "${out}"
      COMMAND ${CMAKE_COMMAND} -DNAME=${name} -DIN=${abs} -DOUT=${out} -P "${SCRIPT}"
      DEPENDS "${abs}" "${SCRIPT}"
      COMMENT "Embedding ${file} as ${name}"
      VERBATIM)
    list(APPEND sources "${out}")
    list(APPEND names "${name}")
  endforeach()
  set(${SOURCES_VAR} "${sources}" PARENT_SCOPE)
  set(${NAMES_VAR} "${names}" PARENT_SCOPE)
endfunction()

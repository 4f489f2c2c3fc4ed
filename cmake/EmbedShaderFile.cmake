# Writes one GLSL file as a C++ constant; run by embed_shaders at build time.
file(READ "${IN}" text)
set(delim "glsl_")
string(FIND "${text}" ")${delim}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} contains the raw-string delimiter")
endif()
file(WRITE "${OUT}.tmp" "// Generated from ${IN}\nextern const char* const ${NAME};\nconst char* const ${NAME} = R\"${delim}(${text})${delim}\";\n")
configure_file("${OUT}.tmp" "${OUT}" COPYONLY)

# Writes one file as a C++ byte array and its size; run by embed_binary at build time.
file(READ "${IN}" hex HEX)
string(REPEAT "[0-9a-f]" 48 line)
string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}.tmp" "// Generated from ${IN}\n#include <cstddef>\n\n"
  "extern const unsigned char ${NAME}[];\nextern const size_t ${NAME}Size;\n"
  "const unsigned char ${NAME}[] = {\n${bytes}};\nconst size_t ${NAME}Size = sizeof(${NAME});\n")
configure_file("${OUT}.tmp" "${OUT}" COPYONLY)

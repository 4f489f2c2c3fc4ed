# Windows build: GLEW compiled from its source tree as a static library, and the system's opengl32.
# QEL_GLEW_SOURCE_DIR is the unpacked glew source (scripts/fetch-glew-source.sh fetches it).
enable_language(RC)
set(QEL_GLEW_SOURCE_DIR "" CACHE PATH "GLEW source tree holding src/glew.c and include/GL/glew.h")
if(NOT EXISTS "${QEL_GLEW_SOURCE_DIR}/src/glew.c")
  message(FATAL_ERROR "QEL_GLEW_SOURCE_DIR must name a glew source tree with src/glew.c (got '${QEL_GLEW_SOURCE_DIR}')")
endif()

add_library(qel_opengl32 INTERFACE)
target_link_libraries(qel_opengl32 INTERFACE opengl32)
add_library(OpenGL::OpenGL ALIAS qel_opengl32)

add_library(glew_static STATIC ${QEL_GLEW_SOURCE_DIR}/src/glew.c)
target_include_directories(glew_static SYSTEM PUBLIC ${QEL_GLEW_SOURCE_DIR}/include)
target_compile_definitions(glew_static PUBLIC GLEW_STATIC)
target_link_libraries(glew_static PUBLIC qel_opengl32)
add_library(GLEW::GLEW ALIAS glew_static)

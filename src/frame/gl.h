// OpenGL entry points through GLEW (loaded once per process at the first instantiation).
#pragma once

#include <GL/glew.h>

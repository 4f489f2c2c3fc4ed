// The GLFW key of each key name the shortcuts table and the live script use.
#pragma once

#include <string>

namespace fxhost {

// GLFW_KEY_UNKNOWN for a name the table lacks.
int KeyCode(const std::string& name);

}  // namespace fxhost

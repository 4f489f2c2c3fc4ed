// The key names of the shortcuts table and the live script, as GLFW's key codes.
#include "live/live_key_codes.h"

#include <GLFW/glfw3.h>

namespace fxhost {

namespace {

// A fixed table pairs lower-case key names with GLFW codes, and KeyCode searches it from the top.
// It needs an entry for each key in kLiveShortcuts, and also holds q, the second way to quit.
constexpr struct {
  const char* name;
  int key;
} kKeyCodes[] = {{"tab", GLFW_KEY_TAB},
                 {"m", GLFW_KEY_M},
                 {"space", GLFW_KEY_SPACE},
                 {"period", GLFW_KEY_PERIOD},
                 {"r", GLFW_KEY_R},
                 {"s", GLFW_KEY_S},
                 {"f", GLFW_KEY_F},
                 {"n", GLFW_KEY_N},
                 {"a", GLFW_KEY_A},
                 {"t", GLFW_KEY_T},
                 {"backspace", GLFW_KEY_BACKSPACE},
                 {"b", GLFW_KEY_B},
                 {"o", GLFW_KEY_O},
                 {"h", GLFW_KEY_H},
                 {"escape", GLFW_KEY_ESCAPE},
                 {"q", GLFW_KEY_Q}};

}  // namespace

int KeyCode(const std::string& name) {
  for (const auto& k : kKeyCodes)
    if (name == k.name) return k.key;
  // The match is exact, so "Tab" ends up here too.
  return GLFW_KEY_UNKNOWN;
}

}  // namespace fxhost

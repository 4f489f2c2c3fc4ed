// The live window's GLFW side: display and context errors in one line, letterboxing, fullscreen.
#include "live_window.h"

#include <algorithm>
#include <cstdlib>

namespace fxhost {

namespace {
// Opens one GLFW window with an OpenGL 4.1 core context, moves it in and out of fullscreen, and
// fits a picture into an area. Open has to succeed before ToggleFullscreen, which works on the
// window's handle; Close, also run by the destructor, ends GLFW along with the window. The error
// callback keeps GLFW's latest text in one string, from which Open builds its messages.
std::string gLastGlfwError;
void RememberGlfwError(int, const char* description) { gLastGlfwError = description ? description : "?"; }
}  // namespace

Rect Letterbox(const Rect& area, int pictureW, int pictureH) {
  Rect r = area;
  // Returns before the divisions below, where a picture side of zero could be the divisor.
  if (pictureW <= 0 || pictureH <= 0 || area.w <= 0 || area.h <= 0) return r;
  // Compared as integers so an exact fit stays exact.
  if (static_cast<long long>(area.w) * pictureH <= static_cast<long long>(area.h) * pictureW) {
    r.h = static_cast<int>(static_cast<long long>(area.w) * pictureH / pictureW);
    r.y = area.y + (area.h - r.h) / 2;
  } else {
    // A 640 x 480 picture in a 1280 x 720 area keeps the height: w is 960 and x moves in by 160.
    r.w = static_cast<int>(static_cast<long long>(area.h) * pictureW / pictureH);
    r.x = area.x + (area.w - r.w) / 2;
  }
  return r;
}

LiveWindow::~LiveWindow() { Close(); }

bool LiveWindow::Open(int w, int h, const char* title, std::string* error) {
  glfwSetErrorCallback(RememberGlfwError);
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland)) {
    *error = "no display to open a window on (DISPLAY is not set); headless, run it under xvfb-run -a";
    return false;
  }
  if (!glfwInit()) {
    *error = "cannot open the display (" + gLastGlfwError + "); headless, run it under xvfb-run -a";
    return false;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  window = glfwCreateWindow(w, h, title, nullptr, nullptr);
  if (!window) {
    *error = "cannot make an OpenGL 4.1 core context for the window: " + gLastGlfwError;
    // With no window made, Close would return early and leave GLFW running.
    glfwTerminate();
    return false;
  }
  glfwMakeContextCurrent(window);
  // Makes GLEW load entry points even where the driver's extension list does not name them.
  glewExperimental = GL_TRUE;
  const GLenum r = glewInit();
  // Under an EGL context GLEW stops at the missing GLX display after loading the core entry points.
  if (r != GLEW_OK && r != GLEW_ERROR_NO_GLX_DISPLAY) {
    *error = "GLEW could not load the GL entry points of the window's context";
    Close();
    return false;
  }
  glGetError();  // GLEW's experimental probing may leave an error behind
  return true;
}

void LiveWindow::Close() {
  if (!window) return;
  glfwDestroyWindow(window);
  window = nullptr;
  glfwTerminate();
}

int LiveWindow::MonitorCount() {
  int count = 0;
  glfwGetMonitors(&count);
  return count;
}

void LiveWindow::ToggleFullscreen(int monitor) {
  // Asked of GLFW rather than kept in a flag, so it holds for the window's real state.
  if (Fullscreen()) {
    glfwSetWindowMonitor(window, nullptr, windowedX, windowedY, windowedW, windowedH, GLFW_DONT_CARE);
    return;
  }
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  // Without a monitor the clamp's upper bound would be -1, below its lower one.
  if (count == 0) return;
  GLFWmonitor* target = monitors[std::clamp(monitor, 0, count - 1)];
  const GLFWvidmode* mode = glfwGetVideoMode(target);
  if (!mode) return;
  // Taken while still windowed; these are the values the way back uses.
  glfwGetWindowPos(window, &windowedX, &windowedY);
  glfwGetWindowSize(window, &windowedW, &windowedH);
  glfwSetWindowMonitor(window, target, 0, 0, mode->width, mode->height, mode->refreshRate);
}

}  // namespace fxhost

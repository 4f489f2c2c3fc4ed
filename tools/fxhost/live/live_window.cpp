// The live window's GLFW side: display and context errors in one line, letterboxing, fullscreen.
#include "live/live_window.h"

#include <algorithm>
#include <cstdlib>

#include "gl_helpers.h"

namespace fxhost {

namespace {
// Opens two GLFW windows: the panel's, which can go fullscreen, and a show window that draws one
// shared texture. LiveWindow::Open starts GLFW and makes the context that ShowWindow::Open shares,
// so the panel window comes first; LiveWindow::Close ends GLFW, so the show window has to be
// closed before it. The ShowWindow methods make their own context current for their GL work and
// then hand back the panel's. GLFW's error text reaches the messages through one string that the
// callback fills.
std::string gLastGlfwError;
void RememberGlfwError(int, const char* description) { gLastGlfwError = description ? description : "?"; }
}  // namespace

Rect Letterbox(const Rect& area, int pictureW, int pictureH) {
  Rect r = area;
  // An empty picture or area gives the area back unchanged, which also keeps the divisions below
  // from dividing by zero.
  if (pictureW <= 0 || pictureH <= 0 || area.w <= 0 || area.h <= 0) return r;
  // Compared as integers so an exact fit stays exact.
  if (static_cast<long long>(area.w) * pictureH <= static_cast<long long>(area.h) * pictureW) {
    // A 1920 x 1080 picture in a 1000 x 1000 area keeps the width: h is 562 (562.5 cut down) and y
    // moves up by 219.
    r.h = static_cast<int>(static_cast<long long>(area.w) * pictureH / pictureW);
    r.y = area.y + (area.h - r.h) / 2;
  } else {
    r.w = static_cast<int>(static_cast<long long>(area.h) * pictureW / pictureH);
    r.x = area.x + (area.w - r.w) / 2;
  }
  return r;
}

LiveWindow::~LiveWindow() { Close(); }

bool LiveWindow::Open(int w, int h, const char* title, std::string* error) {
  // Set before glfwInit, which GLFW allows, so that a failing init already leaves its text for the
  // message.
  glfwSetErrorCallback(RememberGlfwError);
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as missing; either of the two is enough to go on.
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
    // Close returns at once while `window` is null, so GLFW is ended here directly.
    glfwTerminate();
    return false;
  }
  glfwMakeContextCurrent(window);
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
  // A second call, or the destructor after a Close, does nothing, so glfwTerminate runs once for
  // an opened window.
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
  if (Fullscreen()) {
    glfwSetWindowMonitor(window, nullptr, windowedX, windowedY, windowedW, windowedH, GLFW_DONT_CARE);
    return;
  }
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  if (count == 0) return;
  // A monitor of 5 with two connected picks index 1. The count of 0 has to be ruled out first, as
  // clamp needs its low bound not above its high one.
  GLFWmonitor* target = monitors[std::clamp(monitor, 0, count - 1)];
  const GLFWvidmode* mode = glfwGetVideoMode(target);
  if (!mode) return;
  // Saved before the switch, since afterwards GLFW would report the fullscreen placement; the next
  // toggle restores these four values.
  glfwGetWindowPos(window, &windowedX, &windowedY);
  glfwGetWindowSize(window, &windowedW, &windowedH);
  glfwSetWindowMonitor(window, target, 0, 0, mode->width, mode->height, mode->refreshRate);
}

}  // namespace fxhost

namespace fxhost {

std::vector<MonitorArea> LiveWindow::Monitors() {
  std::vector<MonitorArea> areas;
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  for (int i = 0; i < count; ++i) {
    MonitorArea a;
    const char* name = glfwGetMonitorName(monitors[i]);
    a.name = name ? name : "?";
    glfwGetMonitorPos(monitors[i], &a.x, &a.y);
    if (const GLFWvidmode* mode = glfwGetVideoMode(monitors[i])) a.w = mode->width, a.h = mode->height;
    areas.push_back(a);
  }
  return areas;
}

bool ShowWindow::Open(GLFWwindow* panel, int monitor, std::string* error) {
  // The old show window goes first, so a reopen moves it; if no monitor can be chosen, none stays
  // open.
  Close(panel);
  MonitorArea area;
  if (!ChooseMonitor(LiveWindow::Monitors(), monitor, &area, error)) return false;
  // A borderless window the size of the monitor rather than an exclusive fullscreen one: no mode switch, and it
  // stays when the panel window has the focus.
  glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
  glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);
  window = glfwCreateWindow(area.w, area.h, "Qel Glimmerdrift - show", nullptr, panel);
  // Hints last until reset. This keeps the borderless ones from the next window made, but it also
  // drops the context hints, which are therefore set again.
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  if (!window) {
    *error = "cannot open the show window: " + gLastGlfwError;
    glfwMakeContextCurrent(panel);
    return false;
  }
  glfwSetWindowPos(window, area.x, area.y);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(0);  // the panel window's swap paces both
  glGenFramebuffers(1, &framebuffer);
  glfwMakeContextCurrent(panel);
  return true;
}

void ShowWindow::Draw(GLFWwindow* panel, GLuint texture, int w, int h, std::vector<uint8_t>* shot, int* shotW,
                      int* shotH) {
  if (!window) return;
  glfwMakeContextCurrent(window);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  // The framebuffer keeps its attachment between frames, so it is renewed only for another texture
  // name.
  if (attached != texture) {
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    attached = texture;
  }
  int fbW = 0, fbH = 0;
  // Pixels, not window units: the two differ on a scaled display.
  glfwGetFramebufferSize(window, &fbW, &fbH);
  const Rect out = Letterbox({0, 0, fbW, fbH}, w, h);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glViewport(0, 0, fbW, fbH);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glBlitFramebuffer(0, 0, w, h, out.x, out.y, out.x + out.w, out.y + out.h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // Read before the swap, after which the back buffer's content is undefined.
  if (shot) {
    *shot = hostkit::ReadPixels(0, fbW, fbH);
    *shotW = fbW;
    *shotH = fbH;
  }
  glfwSwapBuffers(window);
  glfwMakeContextCurrent(panel);
}

void ShowWindow::Close(GLFWwindow* panel) {
  if (!window) return;
  glfwMakeContextCurrent(window);
  if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
  // With `attached` at 0, the first Draw after a reopen attaches the texture to the new
  // framebuffer even if its name is the same.
  framebuffer = attached = 0;
  // A null panel, as the destructor passes, leaves no context current.
  glfwMakeContextCurrent(panel);
  glfwDestroyWindow(window);
  window = nullptr;
}

}  // namespace fxhost

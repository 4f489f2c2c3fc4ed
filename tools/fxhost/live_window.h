// The live window: a GLFW window with an OpenGL 4.1 core context, fullscreen switching and the output's place.
#pragma once

#include <string>

#include <GL/glew.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace fxhost {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;  // GL window coordinates: origin bottom left
};

// The largest rectangle of the picture's aspect inside `area`, centred (letterboxed or pillarboxed).
Rect Letterbox(const Rect& area, int pictureW, int pictureH);

class LiveWindow {
 public:
  LiveWindow() = default;
  ~LiveWindow();
  LiveWindow(const LiveWindow&) = delete;
  LiveWindow& operator=(const LiveWindow&) = delete;

  // Opens the window with its context current and the GL entry points loaded; false with one line saying
  // why (no display, no GL 4.1 core context).
  bool Open(int w, int h, const char* title, std::string* error);
  void Close();
  GLFWwindow* Handle() const { return window; }
  void FramebufferSize(int* w, int* h) const { glfwGetFramebufferSize(window, w, h); }

  // Fullscreen on monitor `monitor` (clamped to the monitors there are), or back to the window it was.
  void ToggleFullscreen(int monitor);
  bool Fullscreen() const { return glfwGetWindowMonitor(window) != nullptr; }
  static int MonitorCount();

 private:
  GLFWwindow* window = nullptr;
  int windowedX = 0, windowedY = 0, windowedW = 0, windowedH = 0;
};

}  // namespace fxhost

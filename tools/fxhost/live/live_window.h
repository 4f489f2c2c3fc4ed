// The live window: a GLFW window with an OpenGL 4.1 core context, fullscreen switching and the output's place.
#pragma once

#include <string>
#include <vector>

#include <GL/glew.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "live/live_monitors.h"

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
  // The monitors GLFW reports, first the primary.
  static std::vector<MonitorArea> Monitors();

 private:
  GLFWwindow* window = nullptr;
  int windowedX = 0, windowedY = 0, windowedW = 0, windowedH = 0;
};

// The show window for a projector: borderless, filling one monitor, the picture alone. Its context shares the
// panel window's objects (the output texture); the framebuffer it reads through is its own, as framebuffers are
// not shared between contexts.
class ShowWindow {
 public:
  ShowWindow() = default;
  ~ShowWindow() { Close(); }
  ShowWindow(const ShowWindow&) = delete;
  ShowWindow& operator=(const ShowWindow&) = delete;

  // Opens it on monitor `monitor`, sharing `panel`'s context, which is current again on return; false with a
  // one-line reason.
  bool Open(GLFWwindow* panel, int monitor, std::string* error);
  bool IsOpen() const { return window != nullptr; }
  // Shows `texture` (w x h, premultiplied) letterboxed over black, reads the picture back into `shot` when given,
  // and swaps; `panel`'s context is current again on return.
  void Draw(GLFWwindow* panel, GLuint texture, int w, int h, std::vector<uint8_t>* shot, int* shotW, int* shotH);
  // Releases its framebuffer in its own context and closes it; `panel`'s context is current again on return.
  void Close(GLFWwindow* panel = nullptr);

 private:
  GLFWwindow* window = nullptr;
  GLuint framebuffer = 0;
  GLuint attached = 0;  // the texture the framebuffer reads
};

}  // namespace fxhost

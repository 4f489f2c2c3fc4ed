// A headless OpenGL 4.1 core context through EGL (surfaceless Mesa), for tests and fxhost.
#pragma once

#include <string>

namespace hostkit {

class HeadlessGL {
 public:
  HeadlessGL() = default;
  ~HeadlessGL();
  HeadlessGL(const HeadlessGL&) = delete;
  HeadlessGL& operator=(const HeadlessGL&) = delete;

  // Creates the context and makes it current; loads GL entry points once per process.
  bool Create(std::string* error = nullptr);
  bool MakeCurrent() const;
  // Leaves the thread without a current context.
  static void ReleaseCurrent();
  // True when a context (of EGL, this one's or another's) is current on this thread.
  static bool AnyCurrent();
  void Destroy();
  const void* Handle() const { return context; }

 private:
  void* display = nullptr;
  void* context = nullptr;
};

// The current context's renderer and GL version ("zink (llvmpipe ...)", "4.6 (Core Profile) Mesa ..."), so that
// every figure says where it was measured.
std::string DriverDescription();

// The same from a headless context made for the purpose; "unavailable: <reason>" when none can be had.
std::string ProbeDriver();

}  // namespace hostkit

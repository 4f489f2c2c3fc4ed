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
  void Destroy();
  const void* Handle() const { return context; }

 private:
  void* display = nullptr;
  void* context = nullptr;
};

}  // namespace hostkit

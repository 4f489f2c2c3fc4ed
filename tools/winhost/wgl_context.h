// A hidden window with an OpenGL 4.1 core context made through wglCreateContextAttribsARB.
#pragma once

#include <windows.h>

#include <string>

namespace winhost {

class WglContext {
 public:
  WglContext() = default;
  ~WglContext() { Release(); }
  WglContext(const WglContext&) = delete;
  WglContext& operator=(const WglContext&) = delete;

  // Creates the window and the context, makes it current and loads the GL entry points.
  bool Create(std::string* error);
  void Release();

 private:
  HWND window = nullptr;
  HDC dc = nullptr;
  HGLRC context = nullptr;
};

}  // namespace winhost

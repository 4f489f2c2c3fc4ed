// Creates a hidden window and a 4.1 core context: a legacy context only lends wglGetProcAddress
// the means to find wglCreateContextAttribsARB, then it is deleted.
#include "wgl_context.h"

#include <GL/glew.h>

namespace winhost {

namespace {
constexpr int kContextMajorVersion = 0x2091;
constexpr int kContextMinorVersion = 0x2092;
constexpr int kContextProfileMask = 0x9126;
constexpr int kContextCoreProfileBit = 0x0001;
constexpr const wchar_t* kWindowClass = L"QelWinHostWindow";

using CreateContextAttribsFn = HGLRC(WINAPI*)(HDC, HGLRC, const int*);

std::string LastError(const char* what) { return std::string(what) + " failed, error " + std::to_string(GetLastError()); }
}  // namespace

// On failure it returns false with *error set, so error must not be null; handles obtained so far
// stay in the members until Release() or the destructor frees them.
bool WglContext::Create(std::string* error) {
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  // CS_OWNDC gives the window a private DC, which suits a dc held for as long as the context
  // lives.
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = module;
  wc.lpszClassName = kWindowClass;
  RegisterClassW(&wc);  // a second registration fails harmlessly
  // Without WS_VISIBLE or a ShowWindow call, the window stays hidden.
  window = CreateWindowExW(0, kWindowClass, L"winhost", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr, module,
                           nullptr);
  // The comma operator stores the message first, then makes false the returned value.
  if (!window) return *error = LastError("CreateWindowEx"), false;
  dc = GetDC(window);

  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.cAlphaBits = 8;
  pfd.cDepthBits = 24;
  const int format = ChoosePixelFormat(dc, &pfd);
  // The pixel format must be set before wglCreateContext, and a window accepts it only once.
  if (format == 0 || !SetPixelFormat(dc, format, &pfd)) return *error = LastError("SetPixelFormat"), false;

  HGLRC legacy = wglCreateContext(dc);
  if (!legacy || !wglMakeCurrent(dc, legacy)) return *error = LastError("wglCreateContext"), false;
  // wglGetProcAddress returns null unless a context is current, hence the legacy one bound just
  // above.
  auto createAttribs = reinterpret_cast<CreateContextAttribsFn>(
      reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
  if (createAttribs) {
    // Name/value pairs ended by 0: major 4, minor 1, core profile.
    const int attribs[] = {kContextMajorVersion, 4, kContextMinorVersion, 1, kContextProfileMask,
                           kContextCoreProfileBit, 0};
    context = createAttribs(dc, nullptr, attribs);
  }
  wglMakeCurrent(nullptr, nullptr);
  wglDeleteContext(legacy);
  if (!createAttribs) return *error = "wglCreateContextAttribsARB is not available", false;
  if (!context) return *error = LastError("wglCreateContextAttribsARB(4.1 core)"), false;
  if (!wglMakeCurrent(dc, context)) return *error = LastError("wglMakeCurrent"), false;

  // Makes GLEW load entry points even when the extension string, which core profiles dropped,
  // doesn't list them.
  glewExperimental = GL_TRUE;
  if (glewInit() != GLEW_OK) return *error = "glewInit failed in the 4.1 core context", false;
  while (glGetError() != GL_NO_ERROR) {
  }  // GLEW's extension probing may leave an error behind
  return true;
}

// Frees in reverse order of creation, since the dc needs its window; nulling each handle makes
// repeated calls harmless.
void WglContext::Release() {
  if (context) {
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(context);
    context = nullptr;
  }
  if (dc) {
    ReleaseDC(window, dc);
    dc = nullptr;
  }
  if (window) {
    DestroyWindow(window);
    window = nullptr;
  }
}

}  // namespace winhost

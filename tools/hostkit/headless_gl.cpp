// EGL surfaceless context creation: no window, no surface; rendering goes to our own framebuffers.
#include "headless_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glew.h>

namespace hostkit {

namespace {
bool Fail(std::string* error, const char* what) {
  if (error) *error = what;
  return false;
}

// One display serves every HeadlessGL in the process. It is cached only once eglInitialize has
// succeeded, so a failed attempt is tried afresh on the next call.
EGLDisplay OpenDisplay() {
  static EGLDisplay display = EGL_NO_DISPLAY;
  if (display != EGL_NO_DISPLAY) return display;
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!getPlatformDisplay) return EGL_NO_DISPLAY;
  EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (d == EGL_NO_DISPLAY) return d;
  EGLint major = 0, minor = 0;
  if (!eglInitialize(d, &major, &minor)) return EGL_NO_DISPLAY;
  display = d;
  return display;
}
}  // namespace

HeadlessGL::~HeadlessGL() { Destroy(); }

bool HeadlessGL::Create(std::string* error) {
  EGLDisplay d = OpenDisplay();
  if (d == EGL_NO_DISPLAY) return Fail(error, "no EGL surfaceless display");
  if (!eglBindAPI(EGL_OPENGL_API)) return Fail(error, "eglBindAPI(EGL_OPENGL_API) failed");
  const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 1,
                            EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  // With no surface to match, the context is made without a config. It shares with no other
  // context, so textures and programs of one HeadlessGL are not visible in another.
  EGLContext ctx = eglCreateContext(d, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
  if (ctx == EGL_NO_CONTEXT) return Fail(error, "eglCreateContext for GL 4.1 core failed");
  // Stored before the steps that can still fail, so that Destroy or the destructor frees the
  // context after a false return.
  display = d;
  context = ctx;
  if (!MakeCurrent()) return Fail(error, "eglMakeCurrent failed");
  static bool loaded = false;
  if (!loaded) {
    glewExperimental = GL_TRUE;
    // glewInit reports the missing GLX display after it has loaded the core entry points.
    const GLenum r = glewInit();
    if (r != GLEW_OK && r != GLEW_ERROR_NO_GLX_DISPLAY) return Fail(error, "GLEW could not load the GL entry points");
    loaded = true;
  }
  // Drops an error flag that GLEW's loading may have raised, so it is not blamed on the caller's
  // first GL calls.
  glGetError();
  return true;
}

bool HeadlessGL::MakeCurrent() const {
  return context && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(context));
}

bool HeadlessGL::AnyCurrent() { return eglGetCurrentContext() != EGL_NO_CONTEXT; }

// Being static, it asks EGL for the thread's current display instead of using a member, and does
// nothing when there is none.
void HeadlessGL::ReleaseCurrent() {
  const EGLDisplay d = eglGetCurrentDisplay();
  if (d != EGL_NO_DISPLAY) eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

std::string DriverDescription() {
  const auto text = [](GLenum name) {
    const auto* s = reinterpret_cast<const char*>(glGetString(name));
    return std::string(s ? s : "?");
  };
  return text(GL_RENDERER) + ", OpenGL " + text(GL_VERSION);
}

// On success the thread is left with no current context, even if another was current before, so a
// caller with its own must make it current again.
std::string ProbeDriver() {
  HeadlessGL gl;
  std::string error;
  if (!gl.Create(&error)) return "unavailable: " + error;
  const std::string description = DriverDescription();
  gl.Destroy();
  return description;
}

// The context is unbound first because EGL puts off destroying one that is still current. Clearing
// the handle turns a later call, such as the destructor's, into a no-op.
void HeadlessGL::Destroy() {
  if (!context) return;
  if (eglGetCurrentContext() == context) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, static_cast<EGLContext>(context));
  context = nullptr;
}

}  // namespace hostkit

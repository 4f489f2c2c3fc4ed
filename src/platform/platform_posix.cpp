// POSIX implementation of the platform layer (Linux builds and tests).
#include "platform/platform.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace platform {

namespace {
using GetContextFn = void* (*)();

// Looked up at run time so the plugin needs neither libEGL nor libGLX at link time:
// the host has already loaded whichever one made its context.
GetContextFn LookUp(const char* name) {
  // RTLD_DEFAULT searches the libraries already loaded into the process and loads nothing; a
  // missing symbol gives null, which the caller tests for.
  return reinterpret_cast<GetContextFn>(dlsym(RTLD_DEFAULT, name));
}
}  // namespace

GLContextHandle CurrentGLContext() {
  // Both lookups run once, on the first call, and a null result is kept as well, so the host's GL
  // library must be loaded by then.
  static const GetContextFn egl = LookUp("eglGetCurrentContext");
  static const GetContextFn glx = LookUp("glXGetCurrentContext");
  if (egl) {
    // EGL can be loaded while the current context belongs to GLX, so a null answer here falls
    // through to GLX instead of ending the search.
    if (void* ctx = egl()) return ctx;
  }
  if (glx) return glx();
  return nullptr;
}

void DebugOutput(const char*) {}

bool HasEnv(const char* name) { return std::getenv(name) != nullptr; }

bool GetEnv(const char* name, std::string* value) {
  const char* v = std::getenv(name);
  if (!v) return false;
  // Callers may pass null to learn only whether the variable exists.
  if (value) *value = v;
  return true;
}

int64_t RealTimeNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double MonotonicSeconds() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  return static_cast<double>(ns) / 1e9;
}

std::string LocalDateTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32] = {};
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

std::string PersonalFolder() {
  std::string v;
  if (GetEnv("XDG_DOCUMENTS_DIR", &v) && !v.empty()) return v;
  if (GetEnv("HOME", &v) && !v.empty()) return v + "/Documents";
  return {};
}

char PathSeparator() { return '/'; }

bool FileExists(const std::string& utf8Path) {
  struct stat st{};
  return ::stat(utf8Path.c_str(), &st) == 0;
}

bool MakeFolders(const std::string& utf8Path) {
  if (utf8Path.empty()) return false;
  // Starting at 1 skips a leading slash. "/a/b" gives "/a", then the search returns npos and
  // substr yields the whole path as the last step.
  for (size_t end = utf8Path.find('/', 1); ; end = utf8Path.find('/', end + 1)) {
    const std::string part = utf8Path.substr(0, end);
    // The result of mkdir is ignored, since the stat after the loop decides success; a plain file
    // at the path gives false.
    if (!part.empty() && !FileExists(part)) ::mkdir(part.c_str(), 0755);
    if (end == std::string::npos) break;
  }
  struct stat st{};
  return ::stat(utf8Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string TempFolder() {
  std::string v;
  if (GetEnv("TMPDIR", &v) && !v.empty() && FileExists(v)) return v.back() == '/' ? v : v + '/';
  return "/tmp/";
}

std::FILE* OpenForAppend(const std::string& utf8Path) { return std::fopen(utf8Path.c_str(), "ab"); }

}  // namespace platform

// Win32 implementation of the platform layer (the shipped 64-bit DLL).
#include "platform/platform.h"

#include <windows.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>
#include <ctime>

namespace platform {

namespace {
// UTF-8 first (invalid characters rejected), then the ANSI code page.
std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  // Length -1 makes the count include the terminator. Malformed UTF-8 gives 0 instead of
  // replacement characters, which triggers the fallback below.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.c_str(), -1, nullptr, 0);
  UINT cp = CP_UTF8;
  DWORD flags = MB_ERR_INVALID_CHARS;
  if (n <= 0) {
    cp = CP_ACP;
    flags = 0;
    n = MultiByteToWideChar(cp, flags, s.c_str(), -1, nullptr, 0);
    if (n <= 0) return {};
  }
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(cp, flags, s.c_str(), -1, w.data(), n);
  // Drops the converted terminator, so size() counts only the characters.
  w.resize(static_cast<size_t>(n - 1));
  return w;
}

std::string Narrow(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  // The count includes the terminator: 0 is a failed conversion and 1 an empty string, so both
  // return empty.
  if (n <= 1) return {};
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  s.resize(static_cast<size_t>(n - 1));
  return s;
}
}  // namespace

GLContextHandle CurrentGLContext() { return wglGetCurrentContext(); }

void DebugOutput(const char* text) { OutputDebugStringA(text); }

bool HasEnv(const char* name) { return std::getenv(name) != nullptr; }

bool GetEnv(const char* name, std::string* value) {
  const char* v = std::getenv(name);
  if (!v) return false;
  if (value) *value = v;
  return true;
}

int64_t RealTimeNanoseconds() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  // 100 ns ticks since 1601 to nanoseconds since 1970.
  return (static_cast<int64_t>(t.QuadPart) - 116444736000000000LL) * 100;
}

double MonotonicSeconds() {
  // The counter frequency is fixed while the system runs, so one query serves all calls.
  static LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  // Dividing whole seconds and remainder separately keeps precision when the counter is large. At
  // 10,000,000 ticks per second, 25,000,000 ticks give 2 + 0.5 seconds.
  const double whole = static_cast<double>(now.QuadPart / freq.QuadPart);
  const double part = static_cast<double>(now.QuadPart % freq.QuadPart) / static_cast<double>(freq.QuadPart);
  return whole + part;
}

std::string LocalDateTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The arguments are in the opposite order to POSIX localtime_r: destination first.
  localtime_s(&local, &now);
  char buf[32] = {};
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

std::string PersonalFolder() {
  static bool queried = false;
  static std::string folder;
  if (queried) return folder;
  // Set before the lookup, so a failure is remembered too and later calls return the empty string
  // without trying again.
  queried = true;
  using GetFolderPathW = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
  HMODULE shell = LoadLibraryA("shell32.dll");
  if (!shell) return folder;
  auto fn = reinterpret_cast<GetFolderPathW>(reinterpret_cast<void*>(GetProcAddress(shell, "SHGetFolderPathW")));
  if (!fn) return folder;
  wchar_t path[260] = {};
  if (SUCCEEDED(fn(nullptr, 5 /* CSIDL_PERSONAL */, nullptr, 0, path))) folder = Narrow(path);
  return folder;
}

char PathSeparator() { return '\\'; }

bool FileExists(const std::string& utf8Path) {
  const std::wstring w = Widen(utf8Path);
  // Widen returns empty both for an empty path and for one it cannot convert.
  if (w.empty()) return false;
  struct _stat64 st;
  return _wstat64(w.c_str(), &st) == 0;
}

bool MakeFolders(const std::string& utf8Path) {
  const std::wstring w = Widen(utf8Path);
  if (w.empty()) return false;
  // Starting at 3 steps over a drive root such as "C:\". "C:\a\b" creates "C:\a", then the whole
  // path once no separator is left.
  for (size_t end = w.find_first_of(L"\\/", 3); ; end = w.find_first_of(L"\\/", end + 1)) {
    const std::wstring part = w.substr(0, end);
    if (!part.empty()) CreateDirectoryW(part.c_str(), nullptr);  // fails harmlessly where it exists
    if (end == std::wstring::npos) break;
  }
  const DWORD attributes = GetFileAttributesW(w.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string TempFolder() {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, path);  // ends in a backslash
  // The call returns the length without the terminator, 0 on failure, or the required size when
  // the buffer is too small, so only 1 to MAX_PATH means the buffer holds a path.
  return n > 0 && n <= MAX_PATH ? Narrow(path) : std::string("C:\\");
}

std::FILE* OpenForAppend(const std::string& utf8Path) {
  const std::wstring w = Widen(utf8Path);
  if (w.empty()) return nullptr;
  // The wide variant is needed because plain fopen would not read the name as UTF-8 by default.
  return _wfopen(w.c_str(), L"ab");
}

}  // namespace platform

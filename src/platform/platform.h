// Operating-system services the plugin needs, behind one small interface (Win32 and POSIX implementations).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Identity of the OpenGL context current on this thread; null when none.
// Equal for the same context, different for different contexts.
using GLContextHandle = const void*;
GLContextHandle CurrentGLContext();

// Debugger output (OutputDebugStringA on Windows; nothing on POSIX).
void DebugOutput(const char* text);

// True when the variable exists in the environment (an empty value counts).
bool HasEnv(const char* name);
// The variable's value; false when it does not exist.
bool GetEnv(const char* name, std::string* value);

// System real-time clock, nanoseconds since the epoch.
int64_t RealTimeNanoseconds();
// Monotonic clock in seconds.
double MonotonicSeconds();
// Local date and time of the wall clock as "%Y-%m-%d %H:%M:%S".
std::string LocalDateTime();

// The personal documents folder in UTF-8 (queried at most once per process), empty when unknown.
std::string PersonalFolder();
// Path separator used when composing candidate folders.
char PathSeparator();

// File status can be read (the file exists); UTF-8 path.
bool FileExists(const std::string& utf8Path);
// Creates the folder and every missing folder above it; true when it exists afterwards. UTF-8 path.
bool MakeFolders(const std::string& utf8Path);
// A folder for temporary files that exists, ending in the path separator.
std::string TempFolder();
// Opens a file for appending in binary mode; UTF-8 path. Null on failure.
std::FILE* OpenForAppend(const std::string& utf8Path);

}  // namespace platform

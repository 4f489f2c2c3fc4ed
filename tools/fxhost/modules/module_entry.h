// fxhost's modules (the FFmpeg one, the live window's), opened from fxhost's own folder only for the commands
// that need them.
#pragma once

namespace fxhost {

// The entry point `name` of `moduleName` in fxhost's folder, or null after one line on stderr. The module stays
// loaded until the process ends: FFmpeg's libraries may keep threads and atexit handlers that must not lose their
// code.
void* ModuleEntry(const char* moduleName, const char* name);

}  // namespace fxhost

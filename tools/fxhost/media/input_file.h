// What fxhost reads from a name a user gives: regular files only, small text read whole with a limit.
#pragma once

#include <cstddef>
#include <string>

namespace fxhost {

// Presets and scripts are a few kilobytes; anything past this is not one, and reading it would only cost memory.
constexpr size_t kTextFileLimit = size_t{4} << 20;

// What stands at `path` when it is not a regular file ("a folder", "a fifo", "a device", "a socket"); empty for a
// regular file or when nothing can be found there (the caller's own open then says why).
std::string SpecialKind(const std::string& path);

// The whole of a regular file of at most `limit` bytes; false with "WHAT PATH: why" otherwise ("it is a fifo, not a
// file", the system's words). It never blocks: a fifo or a device is refused rather than waited on. `what` says what
// was being done ("cannot read the script").
bool ReadSmallFile(const std::string& path, const std::string& what, size_t limit, std::string* text,
                   std::string* error);

}  // namespace fxhost

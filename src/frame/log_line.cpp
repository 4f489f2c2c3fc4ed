// Writes a diagnostic line to the debugger output and to standard output.
#include "frame/log_line.h"

#include <cstdio>
#include <string>

#include "platform/platform.h"

void LogLine(std::string_view text) {
  const std::string line(text);
  platform::DebugOutput(line.c_str());
  platform::DebugOutput("\n");
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

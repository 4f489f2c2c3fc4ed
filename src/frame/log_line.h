// The one sink for diagnostic text: debugger output and standard output.
#pragma once

#include <string_view>

void LogLine(std::string_view text);

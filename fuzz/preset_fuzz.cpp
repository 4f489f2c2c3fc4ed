// libFuzzer target: arbitrary text as a preset file's contents, through the same reader --preset, a script's load
// and OSC /preset use. Nothing it reads may throw, crash or run away; a refused text needs a one-line reason.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "session/render_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  fxhost::Preset preset;
  std::string error;
  const bool ok = fxhost::ParsePreset(text, "fuzz.json", "Qel Glimmerdrift", "QG29", &preset, &error);
  if (!ok && (error.empty() || error.find('\n') != std::string::npos)) {
    std::fprintf(stderr, "refused without a one-line reason: '%s'\n", error.c_str());
    std::abort();
  }
  return 0;
}

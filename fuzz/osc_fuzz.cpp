// libFuzzer target: arbitrary UDP datagrams into fxhost live's OSC dispatch, as the socket hands them over: messages,
// bundles (nested, with any sizes), any type tags. Every action it reaches stays in its parameter's range, presets
// are asked for only inside the preset folder, and no message draws more than one reply.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "control/osc_control.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The kinds dispatch treats apart: two ranges, an option (by index or label) and an event.
  static const std::vector<hostkit::ParamDescription> params = {
      {.index = 0, .name = "Amount", .type = ffgl::kTypeStandard},
      {.index = 1, .name = "Motion_Sens", .type = ffgl::kTypeStandard, .minimum = -2.0f, .maximum = 2.0f},
      {.index = 2, .name = "Material", .type = ffgl::kTypeOption, .options = {"Auto", "Leaf Paper", "Sparks"}},
      {.index = 3, .name = "Burst", .type = ffgl::kTypeEvent}};
  static const std::filesystem::path folder = std::filesystem::temp_directory_path() / "osc_fuzz_presets";
  static const bool made = std::filesystem::create_directories(folder) || true;
  (void)made;
  fxhost::ControlActions actions{
      .params = params,
      .set =
          [](uint32_t i, float v) {
            const auto& p = params.at(i);
            const float hi = p.type == ffgl::kTypeOption ? static_cast<float>(p.options.size() - 1) : p.maximum;
            if (!std::isfinite(v) || v < (p.type == ffgl::kTypeOption ? 0.0f : p.minimum) || v > hi)
              Fail("a value out of its parameter's range was set");
          },
      .tap = [] {},
      .pause = [] {},
      .loadPreset =
          [](const std::string& path, std::string*) {
            if (std::filesystem::path(path).parent_path() != std::filesystem::canonical(folder))
              Fail("a preset outside the preset folder was asked for");
            return false;
          }};
  // A fresh dispatcher each run: its reply budget starts full, so every reply asked for is counted.
  fxhost::OscDispatcher dispatcher(std::move(actions), folder.string());
  size_t replies = 0;
  dispatcher.Packet(data, size, [&](const std::string& text) {
    if (text.empty()) Fail("an empty reply");
    ++replies;
  });
  // A message is at least 4 bytes; a bundle's element 4 more: never more replies than messages.
  if (replies > size / 4 + 1) Fail("more replies than messages");
  return 0;
}

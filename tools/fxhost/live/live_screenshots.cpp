// Live's screenshots: numbering on after what is there, and writing through a temporary name by the output rule.
#include "live/live_screenshots.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "media/output_path.h"
#include "png_io.h"

namespace fxhost {

void LiveScreenshots::AskNumbered() {
  if (numbered == 0) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(".", ec)) {
      const std::string name = entry.path().filename().string();
      int number = 0;
      char end = 0;
      if (std::sscanf(name.c_str(), "fxhost_live_%d.pn%c", &number, &end) == 2 && end == 'g' && number < 1000000)
        numbered = std::max(numbered, number);
    }
  }
  char name[40];
  std::snprintf(name, sizeof name, "fxhost_live_%03d.png", ++numbered);
  asked.push_back(name);
}

void LiveScreenshots::Write(const std::vector<uint8_t>& window, int w, int h, const std::vector<uint8_t>& show,
                            int showW, int showH) {
  // A key and a script line may ask in the same frame: each gets the same picture.
  for (const std::string& path : asked) {
    WriteOne(path, window, w, h);
    if (show.empty()) continue;
    const std::filesystem::path p(path);
    WriteOne((p.parent_path() / (p.stem().string() + "_show" + p.extension().string())).string(), show, showW, showH);
  }
  asked.clear();
}

void LiveScreenshots::WriteOne(const std::string& path, const std::vector<uint8_t>& pixels, int w, int h) {
  std::string error;
  if (CheckOutput("the screenshot", path, readFiles, &error, true) &&
      WriteThroughTemporary(
          path, [&](const std::string& temp, std::string* why) { return hostkit::WritePNG(temp, pixels, w, h, why); },
          &error)) {
    std::fprintf(stderr, "fxhost: wrote %s\n", path.c_str());
    return;
  }
  say("screenshot: " + error, true);
  failed = true;
}

}  // namespace fxhost

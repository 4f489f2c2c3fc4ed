// What fxhost bench's runs share: the copy pass every frame is weighed against, the prepared input pictures,
// the clock and the median.
#pragma once

#include <chrono>
#include <vector>

#include <GL/glew.h>

#include "commands/commands.h"
#include "frame_driver.h"
#include "plugin_host.h"

namespace fxhost::bench {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0);
double Median(std::vector<double> v);

// The floor no effect can beat: read the input once, write the output once.
struct CopyPass {
  GLuint program = 0;
  GLuint vao = 0;

  bool Create();
  void Draw(GLuint texture, GLuint framebuffer, int w, int h) const;
  void Release();
};

// Input pictures prepared before timing, played forwards then backwards so the motion never jumps.
struct InputFrames {
  std::vector<GLuint> textures;
  std::vector<int> order;

  void Create(int w, int h, int wanted);
  GLuint At(int frame) const { return textures[static_cast<size_t>(order[static_cast<size_t>(frame) % order.size()])]; }
  void Release();
};

// Only the effect linked into fxhost marks its sections: true when `host` holds that same plugin, whose section
// times the linked-in effect then stands in for.
bool MarksSections(const hostkit::PluginHost& host);
// Per-section medians of the effect linked into fxhost, with the benched plugin's `sets`, drawn through `driver`
// behind the stages in `front` (the chain's plugins), which it sets as the driver's chain.
constexpr int kSections = 8;
extern const char* const kSectionNames[kSections];
bool MeasureSections(const BenchOptions& options, const std::vector<std::string>& sets,
                     const std::vector<hostkit::FrameStage*>& front, hostkit::FrameDriver& driver,
                     const InputFrames& inputs, std::vector<double> (&perSection)[kSections]);

// `fxhost bench --switch`: every host call a show can stall on, as a ratio to a warm frame of the same run.
int RunSwitchBench(const BenchOptions& options, const hostkit::PluginHost& host, hostkit::FrameDriver& driver,
                   const InputFrames& inputs);

}  // namespace fxhost::bench

// netbench: each pass of the segmentation network timed on its own (glFinish around it), for both models, with
// the pass's layer, output shape and share of the whole run, after what building the network cost. Usage:
// netbench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/screen_quad.h"
#include "headless_gl.h"
#include "neural/model_tables.h"
#include "neural/net_runner.h"

namespace {

double Milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Returns 0 when the figures were printed and 1 when the network could not be loaded or built.
// Needs a current GL context, and runs of at least 1, because the medians index into the collected
// samples.
int TimeModel(const char* name, neural::TableBytes table, int runs) {
  neural::Net net;
  std::string error;
  if (!neural::LoadNet(table.data, table.size, net, &error)) {
    std::fprintf(stderr, "netbench: %s: %s\n", name, error.c_str());
    return 1;
  }
  ScreenQuad quad;
  neural::NetRunner runner;
  const auto b0 = std::chrono::steady_clock::now();
  const bool made = quad.Create() && runner.Create(net, quad, false);
  // GL may queue commands and return at once. Waiting for them here makes the printed time cover
  // the work itself and keeps it out of the next measurement.
  glFinish();
  std::printf("%s: targets and weights made in %.2f ms\n", name, Milliseconds(std::chrono::steady_clock::now() - b0));
  const auto b1 = std::chrono::steady_clock::now();
  for (int p = 0; p < neural::NetRunner::ProgramCount(); ++p) runner.CreateProgram(p);
  glFinish();
  std::printf("%s: programs compiled and linked in %.2f ms\n", name, Milliseconds(std::chrono::steady_clock::now() - b1));
  if (!made || !runner.Ready()) {
    std::fprintf(stderr, "netbench: %s: the network could not be built\n", name);
    return 1;
  }
  const int passes = runner.PassCount();

  std::vector<std::vector<double>> times(static_cast<size_t>(passes));
  std::vector<double> whole;
  // The first two rounds are warm-up and are not sampled, though the first is printed on its own.
  // With runs = 5 the loop goes round 7 times and keeps 5 samples per pass.
  for (int r = 0; r < runs + 2; ++r) {
    glFinish();
    const auto begin = std::chrono::steady_clock::now();
    for (int k = 0; k < passes; ++k) {
      const auto start = std::chrono::steady_clock::now();
      runner.Run(k, k + 1);
      glFinish();
      if (r >= 2) times[k].push_back(Milliseconds(std::chrono::steady_clock::now() - start));
    }
    // Includes the wait after each pass, so it is the time of a run stopped at every pass, not of
    // one left to overlap its work.
    if (r >= 2) whole.push_back(Milliseconds(std::chrono::steady_clock::now() - begin));
    if (r == 0) std::printf("%s: first run %.2f ms (the programs' code built)\n", name, Milliseconds(std::chrono::steady_clock::now() - begin));
  }
  // Takes a copy, so sorting leaves the samples in order. Five samples give the third smallest;
  // four give index 2, the upper of the middle two, with no averaging.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double total = median(whole);
  std::printf("%s: %d passes, whole run %.2f ms (median of %d)\n", name, passes, total, runs);
  std::printf("  pass  layer                  output          ms    share\n");
  for (int k = 0; k < passes; ++k) {
    const neural::NetRunner::PassInfo info = runner.Describe(k);
    const double ms = median(times[k]);
    const std::string layer = std::string(info.layer) + info.after;
    // Each share divides one median by another, so the column need not add up to exactly 100.
    std::printf("  %4d  %-22s %4dx%-4dx%-4d %7.3f  %5.1f%%\n", k, layer.c_str(), info.out.w, info.out.h, info.out.c,
                ms, 100.0 * ms / total);
  }
  runner.Release();
  quad.Release();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1, as are negative counts, which keeps
  // at least one sample for the medians.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  hostkit::HeadlessGL gl;
  std::string error;
  if (!gl.Create(&error)) {
    std::fprintf(stderr, "netbench: no GL context: %s\n", error.c_str());
    return 1;
  }
  // Both models run before either result is looked at, so a failure in the first still leaves
  // figures for the second. The exit code is 1 if either failed.
  const int square = TimeModel("square model (256x256)", neural::SquareModelTable(), runs);
  const int landscape = TimeModel("landscape model (144x256)", neural::LandscapeModelTable(), runs);
  return square != 0 || landscape != 0 ? 1 : 0;
}

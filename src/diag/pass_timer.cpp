// GPU time per pipeline section, summed over 30 frames and printed to standard error.
#include <cstdio>

#include "diag/perf_log.h"
#include "platform/platform.h"

namespace diag {

namespace {

constexpr int kSections = 8;
constexpr int kFramesPerLine = 30;

// Read while the library loads, so setting the variable later changes nothing; an empty value counts.
const bool gEnabled = platform::HasEnv("FX_PASS_TIMES");

// Process-wide: every instance's sections add to the same totals, and the queries are never deleted
// (they belong to whichever context was current at the first mark).
struct PassTimes {
  GLuint queries[kSections] = {};
  bool generated = false;
  bool pending[kSections] = {};
  int running = -1;
  double totalMs[kSections] = {};
  int32_t frames = 0;
};
PassTimes gTimes;
PassMarkFn gMarkHook = nullptr;

}  // namespace

bool PassTimesEnabled() { return gEnabled; }

bool PassTimerQueriesGenerated() { return gTimes.generated; }

void SetPassMarkHook(PassMarkFn hook) { gMarkHook = hook; }

void PassTimerStart(int section) {
  if (gMarkHook) gMarkHook(section);
  if (!gEnabled) return;
  if (!gTimes.generated) {
    glGenQueries(kSections, gTimes.queries);
    gTimes.generated = true;
  }
  // Only one elapsed-time query may be open: the previous section ends where this one begins.
  if (gTimes.running >= 0) glEndQuery(GL_TIME_ELAPSED);
  glBeginQuery(GL_TIME_ELAPSED, gTimes.queries[section]);
  gTimes.pending[section] = true;
  gTimes.running = section;
}

void PassTimesFrameEnd() {
  if (gMarkHook) gMarkHook(-1);
  if (!gEnabled) return;
  if (gTimes.running >= 0) {
    glEndQuery(GL_TIME_ELAPSED);
    gTimes.running = -1;
  }
  for (int k = 0; k < kSections; ++k) {
    if (!gTimes.pending[k]) continue;
    // Waits for the GPU: pass timing trades frame rate for exact per-frame numbers.
    GLuint64 ns = 0;
    glGetQueryObjectui64v(gTimes.queries[k], GL_QUERY_RESULT, &ns);
    gTimes.totalMs[k] += static_cast<double>(ns) / 1e6;
    gTimes.pending[k] = false;
  }
  ++gTimes.frames;
  if (gTimes.frames % kFramesPerLine != 0) return;
  const double* t = gTimes.totalMs;
  const double n = kFramesPerLine;
  std::fprintf(stderr, "passes ms: stab %.3f fields %.3f hist %.3f pre %.3f state %.3f main %.3f blit %.3f debris %.3f\n",
               t[0] / n, t[1] / n, t[2] / n, t[3] / n, t[4] / n, t[5] / n, t[6] / n, t[7] / n);
  for (double& v : gTimes.totalMs) v = 0.0;
}

}  // namespace diag

// Diagnostics: per-section GPU pass timing (stderr) and the per-instance performance log ("perf.log").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/gl.h"

namespace diag {

// Pass timing, process-wide, switched on by "FX_PASS_TIMES" at load. Sections 0..7:
// "stab", "fields", "hist", "pre", "state", "main", "blit", "debris".
void PassTimerStart(int section);
void PassTimesFrameEnd();
bool PassTimesEnabled();
// True once the eight section queries exist (never while the switch is off).
bool PassTimerQueriesGenerated();
// A benchmark's hook, independent of the switch: called at every section mark with the section's
// number and with -1 at the end of the frame. Null (the default) costs one test per mark.
using PassMarkFn = void (*)(int section);
void SetPassMarkHook(PassMarkFn hook);

// Candidate folders for "perf.log", each ending in the path separator; built once per process.
std::vector<std::string> PerfFolders();

// The performance log's clock in seconds: the monotonic clock unless a replacement is installed
// (tests drive a simulated clock so they need not wait for the 3 s and 5 s periods).
using ClockFn = double (*)();
void SetClockOverride(ClockFn clock);  // null restores the monotonic clock
double PerfClock();

// The logging switch shared by every instance: re-evaluated when due (every 3 s, or at once when
// the clock went back by more than 10 s), else the last result. `folder` receives the chosen folder:
// empty when off, or when on with no candidate folder (the current directory).
bool EvaluatePerfSwitch(double now, std::string* folder);

// Writes one log line, line feed included, into `out`; returns what snprintf returns.
int FormatPerfLine(char* out, size_t size, const char* dateTime, const char* name, int width, int height,
                   float renderScale, double fps, double gpuAverage, double gpuMax, double cpuAverage,
                   double cpuMax);

// One instance's performance log.
class PerfLog {
 public:
  void FrameBegin();
  void FrameEnd(int width, int height, float renderScale);
  // Deletes the GPU queries (context current); the active flag and the folder survive.
  void ReleaseGL();

  bool Active() const { return active; }
  const std::string& Folder() const { return logFolder; }

 private:
  void CollectGpuResults();
  void ResetWindow(double now);
  void WriteLine(double now, int width, int height, float renderScale);

  bool active = false;
  bool queriesGenerated = false;
  GLuint queries[8] = {};  // start, end per ring slot
  bool pending[4] = {};
  int ringPosition = 0;
  double nextCheck = 0.0;
  double nextWrite = 0.0;
  double windowStart = 0.0;
  double frameStart = 0.0;
  double cpuTotal = 0.0, cpuMax = 0.0;
  double gpuTotal = 0.0, gpuMax = 0.0;
  int32_t cpuCount = 0, gpuCount = 0;
  std::string logFolder;
};

}  // namespace diag

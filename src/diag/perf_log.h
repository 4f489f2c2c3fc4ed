// Diagnostics: per-section GPU pass timing (stderr) and the per-instance performance log ("perf.log").
#pragma once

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

// Candidate folders for "perf.log", each ending in the path separator; built once per process.
std::vector<std::string> PerfFolders();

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

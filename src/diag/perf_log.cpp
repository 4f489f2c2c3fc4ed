// Placeholder marks until the diagnostics are built: they do nothing.
#include "diag/perf_log.h"

namespace diag {
void PassTimerStart(int) {}
void PassTimesFrameEnd() {}
bool PassTimesEnabled() { return false; }
std::vector<std::string> PerfFolders() { return {}; }
void PerfLog::FrameBegin() {}
void PerfLog::FrameEnd(int, int, float) {}
void PerfLog::ReleaseGL() {}
}  // namespace diag

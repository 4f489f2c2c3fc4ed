// One instance's performance log: CPU and GPU frame times gathered over 5 s windows, one line per window.
#include "diag/perf_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/gl_names.h"
#include "host/plugin_info.h"
#include "platform/platform.h"

namespace diag {

namespace {

// The shared switch also keeps its result for 3 s, so a change can take almost 6 s of running
// frames to reach this instance.
constexpr double kCheckPeriod = 3.0;
constexpr double kWindow = 5.0;
// Each slot holds a start and an end query, so this must agree with the 8 queries and 4 pending
// flags in the class.
constexpr int kRing = 4;

const PluginInfo* PluginRecord() { return GetPluginInfo(); }

}  // namespace

int FormatPerfLine(char* out, size_t size, const char* dateTime, const char* name, int width, int height,
                   float renderScale, double fps, double gpuAverage, double gpuMax, double cpuAverage,
                   double cpuMax) {
  return std::snprintf(out, size,
                       "%s  %-16s  %5dx%-5d scale %3.0f%%  %5.1f fps  gpu %6.2f ms (max %6.2f)  cpu %5.2f ms (max %5.2f)\n",
                       dateTime, name, width, height, static_cast<double>(renderScale) * 100.0, fps, gpuAverage,
                       gpuMax, cpuAverage, cpuMax);
}

// Pending queries are left alone, so GPU times of a window's last frames count in the next window.
void PerfLog::ResetWindow(double now) {
  nextWrite = now + kWindow;
  windowStart = now;
  cpuTotal = cpuMax = gpuTotal = gpuMax = 0.0;
  cpuCount = gpuCount = 0;
}

void PerfLog::FrameBegin() {
  const double now = PerfClock();
  if (now >= nextCheck) {
    nextCheck = now + kCheckPeriod;
    const bool on = EvaluatePerfSwitch(now, &logFolder);
    if (!on) {
      active = false;
      return;
    }
    // Only a change from off to on restarts the window; otherwise the time spent switched off
    // would lower the first fps figure.
    if (!active) ResetWindow(now);
    active = true;
  } else if (!active) {
    return;
  }
  frameStart = now;
  if (!queriesGenerated) {
    glGenQueries(8, queries);
    queriesGenerated = true;
    std::fill(std::begin(pending), std::end(pending), false);
    ringPosition = 0;
  }
  CollectGpuResults();
  // A slot still pending here means the GPU is four measured frames behind. This frame then gets
  // no GPU time, and FrameEnd skips the same slot because pending does not change in between.
  if (!pending[ringPosition]) glQueryCounter(queries[2 * ringPosition], GL_TIMESTAMP);
}

// Never waits: a slot whose end timestamp is not back yet stays pending for a later frame.
void PerfLog::CollectGpuResults() {
  for (int slot = 0; slot < kRing; ++slot) {
    if (!pending[slot]) continue;
    GLint available = 0;
    // The end timestamp is issued after the start, so once it is available the start can be read
    // without waiting too.
    glGetQueryObjectiv(queries[2 * slot + 1], GL_QUERY_RESULT_AVAILABLE, &available);
    if (!available) continue;
    GLuint64 start = 0, end = 0;
    glGetQueryObjectui64v(queries[2 * slot], GL_QUERY_RESULT, &start);
    glGetQueryObjectui64v(queries[2 * slot + 1], GL_QUERY_RESULT, &end);
    pending[slot] = false;
    // The values are unsigned, so an end before the start would wrap to a huge time.
    if (start < end) {
      const double ms = static_cast<double>(end - start) / 1e6;
      gpuTotal += ms;
      gpuCount += 1;
      gpuMax = std::max(gpuMax, ms);
    }
  }
}

void PerfLog::FrameEnd(int width, int height, float renderScale) {
  if (!active) return;
  const double now = PerfClock();
  if (!pending[ringPosition]) {
    glQueryCounter(queries[2 * ringPosition + 1], GL_TIMESTAMP);
    pending[ringPosition] = true;
    ringPosition = (ringPosition + 1) % kRing;
  }
  const double ms = (now - frameStart) * 1000.0;
  cpuTotal += ms;
  cpuCount += 1;
  cpuMax = std::max(cpuMax, ms);
  // The window closes on the first frame at or past 5 s, so WriteLine divides by the real elapsed
  // time: 303 frames in 5.05 s give 60 fps.
  if (now < nextWrite) return;
  WriteLine(now, width, height, renderScale);
  // A line that could not be written is dropped; the next window starts all the same.
  ResetWindow(now);
}

void PerfLog::WriteLine(double now, int width, int height, float renderScale) {
  const double elapsed = std::max(now - windowStart, 0.001);
  const std::string dateTime = platform::LocalDateTime();
  // The record's name is 16 characters with no terminator when all 16 are used.
  char name[17] = {};
  if (const PluginInfo* record = PluginRecord()) {
    const char* src = record->info.name;
    size_t n = 0;
    while (n < 16 && src[n] != '\0') ++n;
    std::memcpy(name, src, n);
  }
  std::FILE* file = platform::OpenForAppend(logFolder + "perf.log");
  if (!file) return;
  // With no GPU result in the window the line shows an average of -1.00 beside a maximum of 0.00.
  const double gpuAverage = gpuCount > 0 ? gpuTotal / gpuCount : -1.0;
  const double cpuAverage = cpuTotal / std::max(cpuCount, int32_t{1});
  char line[512];
  FormatPerfLine(line, sizeof line, dateTime.c_str(), name, width, height, renderScale, cpuCount / elapsed,
                 gpuAverage, gpuMax, cpuAverage, cpuMax);
  std::fputs(line, file);
  std::fclose(file);
}

void PerfLog::ReleaseGL() {
  if (queriesGenerated) {
    if (ffglex::DeletesAllowed()) glDeleteQueries(8, queries);
    // The names are forgotten even when deleting is not allowed, and the next active FrameBegin
    // generates new ones and restarts the ring.
    std::fill(std::begin(queries), std::end(queries), 0u);
    queriesGenerated = false;
  }
  std::fill(std::begin(pending), std::end(pending), false);
}

}  // namespace diag

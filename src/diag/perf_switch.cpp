// Where "perf.log" goes and whether it is written: candidate folders, the marker file and the shared switch.
#include <string>
#include <vector>

#include "diag/perf_log.h"
#include "frame/log_line.h"
#include "platform/platform.h"

namespace diag {

namespace {

constexpr double kEvaluationPeriod = 3.0;
// A next-evaluation time this far ahead means the clock went back, not that we are early.
constexpr double kClockBackLimit = 10.0;

ClockFn gClockOverride = nullptr;

std::vector<std::string> gFolders;
// folder + "perf_on" for each folder, composed once so that the periodic evaluation allocates nothing.
std::vector<std::string> gMarkers;

// The result of the last evaluation, reused by every instance until the next one is due.
struct SharedSwitch {
  bool on = false;
  std::string folder;
  double nextEvaluation = 0.0;
};
SharedSwitch gSwitch;
// The folder the last "Performance log:" line named.
std::string gAnnounced;

// Built on first use and kept; an empty list (nothing known yet) is tried again on the next call.
const std::vector<std::string>& Folders() {
  if (!gFolders.empty()) return gFolders;
  const char sep = platform::PathSeparator();
  const std::string family = std::string("QelFX") + sep;
  const std::string personal = platform::PersonalFolder();
  if (!personal.empty()) gFolders.push_back(personal + sep + family);
  for (const char* name : {"OneDrive", "USERPROFILE", "PUBLIC"}) {
    std::string value;
    if (platform::GetEnv(name, &value)) gFolders.push_back(value + sep + "Documents" + sep + family);
  }
  gMarkers.clear();
  for (const std::string& f : gFolders) gMarkers.push_back(f + "perf_on");
  return gFolders;
}

}  // namespace

std::vector<std::string> PerfFolders() { return Folders(); }

void SetClockOverride(ClockFn clock) { gClockOverride = clock; }

double PerfClock() { return gClockOverride ? gClockOverride() : platform::MonotonicSeconds(); }

bool EvaluatePerfSwitch(double now, std::string* folder) {
  const bool due = now >= gSwitch.nextEvaluation || gSwitch.nextEvaluation > now + kClockBackLimit;
  if (due) {
    gSwitch.nextEvaluation = now + kEvaluationPeriod;
    const bool wasOn = gSwitch.on;
    gSwitch.on = platform::HasEnv("FX_PERF");
    gSwitch.folder.clear();
    const std::vector<std::string>& folders = Folders();
    for (size_t i = 0; i < folders.size(); ++i) {
      if (platform::FileExists(gMarkers[i])) {
        gSwitch.on = true;
        gSwitch.folder = folders[i];
        break;
      }
    }
    // Asked for by "FX_PERF" alone: the first candidate, made if it does not exist yet, else the temporary
    // folder, so that lines are never dropped in silence. Without any candidate: the current directory.
    if (gSwitch.on && gSwitch.folder.empty() && !folders.empty())
      gSwitch.folder = platform::FileExists(folders.front()) || platform::MakeFolders(folders.front())
                           ? folders.front()
                           : platform::TempFolder();
    // Said when logging starts and when its folder changes.
    if (gSwitch.on && (!wasOn || gSwitch.folder != gAnnounced)) {
      gAnnounced = gSwitch.folder;
      LogLine("Performance log: " + (gSwitch.folder.empty() ? std::string("./") : gSwitch.folder) + "perf.log");
    }
  }
  if (folder) *folder = gSwitch.folder;
  return gSwitch.on;
}

}  // namespace diag

// A progress bar with frame count, speed and time left; periodic plain lines when stderr is not a terminal.
#include "session/progress.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace fxhost {

namespace {
// Prints render progress to stderr and turns interrupt signals into a flag that a render loop can
// poll. `Update` limits how often a report appears, `Finish` bypasses that limit, and both go
// through `Print`, which averages the speed since construction. The handler does no more on a
// first signal than set the flag, so stopping depends on the caller asking `InterruptRequested`.
volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int signal) {
  if (interrupted) {
    // The flag is shared by both signals, so SIGTERM after Ctrl-C also counts as the second one.
    // Restoring the default action first lets the raised signal end the process instead of coming
    // back here.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  interrupted = 1;
}
}  // namespace

void InstallInterruptHandler() {
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
}

bool InterruptRequested() { return interrupted != 0; }

Progress::Progress(int64_t total_)
    : total(total_), terminal(isatty(STDERR_FILENO) == 1), start(std::chrono::steady_clock::now()), lastPrint(start) {}

void Progress::Update(int64_t done) {
  const auto now = std::chrono::steady_clock::now();
  // A terminal redraws often; a log gets a line every few seconds.
  const auto every = terminal ? std::chrono::milliseconds(100) : std::chrono::milliseconds(5000);
  // `lastPrint` begins at the start time, so the first report also waits a full interval.
  if (now - lastPrint < every) return;
  lastPrint = now;
  Print(done, false);
}

void Progress::Finish(int64_t done) { Print(done, true); }

void Progress::Print(int64_t done, bool last) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double fps = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;
  char left[32] = "?";
  if (total > 0 && fps > 0.0) {
    // Adding 0.5 rounds to the nearest second: 900 frames left at 10 fps give 90, shown as 1:30.
    const int s = static_cast<int>(static_cast<double>(total - done) / fps + 0.5);
    std::snprintf(left, sizeof left, "%d:%02d", s / 60, s % 60);
  }
  if (terminal) {
    // Thirty cells and a terminating zero. Multiplying before dividing keeps the fraction: 45 of
    // 100 frames fill 30 * 45 / 100 = 13 cells.
    char bar[31] = {};
    const int filled = total > 0 ? static_cast<int>(30 * done / total) : 0;
    for (int i = 0; i < 30; ++i) bar[i] = i < filled ? '#' : '.';
    if (total > 0)
      std::fprintf(stderr, "\r[%s] %lld/%lld frames  %.1f fps  %s left ", bar, static_cast<long long>(done),
                   static_cast<long long>(total), fps, left);
    else
      std::fprintf(stderr, "\r%lld frames  %.1f fps ", static_cast<long long>(done), fps);
    if (last) std::fprintf(stderr, "\n");
  } else if (total > 0) {
    std::fprintf(stderr, "fxhost: %lld/%lld frames, %.1f fps, %s left\n", static_cast<long long>(done),
                 static_cast<long long>(total), fps, left);
  } else {
    std::fprintf(stderr, "fxhost: %lld frames, %.1f fps\n", static_cast<long long>(done), fps);
  }
  std::fflush(stderr);
}

}  // namespace fxhost

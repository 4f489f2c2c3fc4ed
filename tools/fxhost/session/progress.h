// Render progress on standard error (a bar on a terminal, plain lines otherwise) and Ctrl-C handling.
#pragma once

#include <chrono>
#include <cstdint>

namespace fxhost {

// Makes Ctrl-C (and SIGTERM) ask the render loop to stop; a second Ctrl-C ends the process at once.
void InstallInterruptHandler();
bool InterruptRequested();

class Progress {
 public:
  // `total` < 0: unknown.
  explicit Progress(int64_t total);
  void Update(int64_t done);
  void Finish(int64_t done);

 private:
  void Print(int64_t done, bool last);

  int64_t total;
  bool terminal;
  std::chrono::steady_clock::time_point start, lastPrint;
};

}  // namespace fxhost

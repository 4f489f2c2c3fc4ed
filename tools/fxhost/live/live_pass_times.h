// The plugin's pass timing in the live window: the plugin prints its section times to standard error; the
// window reads them from there for the panel and passes every line on unchanged.
#pragma once

#include <array>
#include <mutex>
#include <string>
#include <thread>

namespace fxhost {

// The eight timed sections of the plugin's frame, in the order of its pass-timing line.
inline constexpr const char* kSectionNames[8] = {"stab", "fields", "hist", "pre", "state", "main", "blit", "debris"};

// Milliseconds per section from one pass-timing line ("passes ms: stab 0.120 fields 0.431 ..."); false for
// any other line.
bool ParsePassTimes(const std::string& line, std::array<float, 8>* ms);

// While it lives, standard error runs through a pipe: a reader thread copies every line to the original
// stream and keeps the last pass-timing line's figures. Lines are passed on whole and in order.
class StderrPassTimes {
 public:
  StderrPassTimes() = default;
  ~StderrPassTimes() { Stop(); }
  StderrPassTimes(const StderrPassTimes&) = delete;
  StderrPassTimes& operator=(const StderrPassTimes&) = delete;

  // False (standard error untouched) when the pipe cannot be made.
  bool Start();
  // Standard error back as it was; every line written so far has been passed on.
  void Stop();
  // The last section times seen and how many pass-timing lines came so far.
  int Latest(std::array<float, 8>* ms) const;

 private:
  void Read(int from);

  int original = -1;
  std::thread reader;
  mutable std::mutex mutex;
  std::array<float, 8> latest{};
  int lines = 0;
};

}  // namespace fxhost

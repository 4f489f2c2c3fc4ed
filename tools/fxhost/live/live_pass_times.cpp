// Standard error through a pipe, the plugin's pass-timing lines picked out on the way.
#include "live/live_pass_times.h"

#include <unistd.h>

#include <cstdio>
#include <sstream>

namespace fxhost {

namespace {

// Writes all of `size` bytes unless the stream fails; a failed standard error has nowhere to report to.
void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t w = write(fd, data, size);
    if (w <= 0) return;
    data += w;
    size -= static_cast<size_t>(w);
  }
}

}  // namespace

bool ParsePassTimes(const std::string& line, std::array<float, 8>* ms) {
  static constexpr const char kPrefix[] = "passes ms:";
  if (line.rfind(kPrefix, 0) != 0) return false;
  std::istringstream in(line.substr(sizeof kPrefix - 1));
  std::array<float, 8> read{};
  for (size_t k = 0; k < read.size(); ++k) {
    std::string name;
    if (!(in >> name >> read[k]) || name != kSectionNames[k]) return false;
  }
  *ms = read;
  return true;
}

bool StderrPassTimes::Start() {
  if (original >= 0) return true;
  int ends[2];
  if (pipe(ends) != 0) return false;
  std::fflush(stderr);
  original = dup(STDERR_FILENO);
  if (original < 0 || dup2(ends[1], STDERR_FILENO) < 0) {
    if (original >= 0) close(original);
    original = -1;
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  close(ends[1]);  // standard error is now the pipe's only writing end
  reader = std::thread([this, from = ends[0]] { Read(from); });
  return true;
}

void StderrPassTimes::Stop() {
  if (original < 0) return;
  std::fflush(stderr);
  // Closing the last writing end lets the reader see the end of the pipe after the last line.
  dup2(original, STDERR_FILENO);
  reader.join();
  close(original);
  original = -1;
}

int StderrPassTimes::Latest(std::array<float, 8>* ms) const {
  std::lock_guard<std::mutex> lock(mutex);
  *ms = latest;
  return lines;
}

void StderrPassTimes::Read(int from) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      WriteAll(original, pending.data(), end + 1);
      pending.erase(0, end + 1);
      std::array<float, 8> ms;
      if (ParsePassTimes(line, &ms)) {
        std::lock_guard<std::mutex> lock(mutex);
        latest = ms;
        ++lines;
      }
    }
  }
  WriteAll(original, pending.data(), pending.size());
  close(from);
}

}  // namespace fxhost

// Reading what users name: opened without blocking, checked as what it is (not what its name suggests), then read
// within a limit.
#include "media/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fxhost {

namespace {

std::string KindOf(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a fifo";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Closes the descriptor however the read ends.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// Opens `path` for reading as a regular file; false with the reason. O_NONBLOCK keeps a fifo's open from waiting
// for a writer; the type is then checked on the opened file itself, so a name swapped in between cannot slip by.
bool OpenRegular(const std::string& path, const std::string& what, Descriptor* file, struct stat* st,
                 std::string* error) {
  if (path.empty()) {
    *error = what + ": no file named";
    return false;
  }
  file->fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (file->fd < 0) {
    const int why = errno;
    // A folder cannot be opened on some systems; say what it is rather than the errno's words.
    const std::string kind = SpecialKind(path);
    *error =
        what + " " + path + ": " + (kind.empty() ? std::string(std::strerror(why)) : "it is " + kind + ", not a file");
    return false;
  }
  if (fstat(file->fd, st) != 0) {
    *error = what + " " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st->st_mode)) {
    *error = what + " " + path + ": it is " + KindOf(st->st_mode) + ", not a file";
    return false;
  }
  return true;
}

}  // namespace

std::string SpecialKind(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "";
  return KindOf(st.st_mode);
}

bool ReadSmallFile(const std::string& path, const std::string& what, size_t limit, std::string* text,
                   std::string* error) {
  Descriptor file;
  struct stat st {};
  if (!OpenRegular(path, what, &file, &st, error)) return false;
  const auto tooLarge = [&] {
    *error = what + " " + path + ": it is larger than " + std::to_string(limit >> 20) + " MB";
    return false;
  };
  if (static_cast<unsigned long long>(st.st_size) > limit) return tooLarge();
  // The size may be 0 for files whose text is made as it is read (/proc), or grow while reading: read to the end.
  text->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = what + " " + path + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    if (text->size() + static_cast<size_t>(n) > limit) return tooLarge();
    text->append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace fxhost

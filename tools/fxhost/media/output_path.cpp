// Output paths: kinds by name, missing folders made, and the check that an output never lands on an input.
#include "media/output_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>

#include "media/input_file.h"

namespace fxhost {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool IsPattern(const std::string& path) { return path.find('%') != std::string::npos; }

// The path as it resolves: links followed as far as the path exists, "." and ".." folded, made absolute.
fs::path Resolved(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::absolute(path).lexically_normal() : p;
}

// A printf file-name pattern with one %d-style number as a regular expression over file names.
std::regex PatternRegex(const std::string& name) {
  std::string expr;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '%' && i + 1 < name.size() && name[i + 1] == '%') {
      expr += '%';
      ++i;
    } else if (c == '%') {
      while (i + 1 < name.size() && std::isdigit(static_cast<unsigned char>(name[i + 1]))) ++i;
      if (i + 1 < name.size()) ++i;  // the conversion letter
      expr += "[0-9]+";
    } else if (std::isalnum(static_cast<unsigned char>(c))) {
      expr += c;
    } else {
      expr += '\\';
      expr += c;
    }
  }
  return std::regex(expr);
}

// What an output or input names: one file, the files of a pattern in a folder, or every .png of a folder.
struct Files {
  fs::path folder;
  std::string name;  // a file name or a pattern; empty: every .png in the folder
  bool pattern = false;
};

Files OutputFiles(const std::string& output) {
  const OutputKind kind = OutputKindFor(output);
  if (kind == OutputKind::Folder) return {Resolved(output), "frame_%04d.png", true};
  const fs::path resolved = Resolved(output);
  return {resolved.parent_path(), resolved.filename().string(), kind == OutputKind::PngSequence};
}

Files InputFiles(const std::string& input) {
  std::error_code ec;
  const fs::path resolved = Resolved(input);
  if (!IsPattern(input) && fs::is_directory(resolved, ec)) return {resolved, "", false};
  return {resolved.parent_path(), resolved.filename().string(), IsPattern(input)};
}

// True when a file named `name` (literal) is among the files `f` names in the same folder.
bool Names(const Files& f, const std::string& name) {
  if (f.name.empty()) return Lower(fs::path(name).extension().string()) == ".png";
  if (f.pattern) return std::regex_match(name, PatternRegex(f.name));
  return f.name == name;
}

bool Overlap(const Files& out, const Files& in) {
  if (out.folder != in.folder) return false;
  if (!out.pattern) return Names(in, out.name);
  if (in.name.empty()) return Lower(out.name).ends_with(".png");  // a folder input reads every .png in it
  if (!in.pattern) return Names(out, in.name);
  return out.name == in.name;  // two patterns: the same one; different ones may still share names, but rarely
}

// The file a write to `path` lands on: a symbolic link's final target, else the path itself.
fs::path WriteTarget(const std::string& path) {
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    const fs::path target = fs::canonical(path, ec);
    if (!ec) return target;
  }
  return path;
}

// Device and inode of what `path` names, following links; false when nothing is there.
bool Identity(const std::string& path, dev_t* device, ino_t* inode) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  *device = st.st_dev;
  *inode = st.st_ino;
  return true;
}

// Why a file cannot be written at `path` as it stands now, or empty.
std::string WhyNotWritable(const std::string& path, bool folder) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "";
  if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0)
    return "is a symbolic link to nothing (" + std::string(std::strerror(errno)) + ")";
  const std::string kind = SpecialKind(path);
  if (kind == "a folder") return folder ? "" : "is a folder";
  if (!kind.empty()) return "is " + kind + "; fxhost writes only files";
  return folder ? "is a file, not a folder" : "";
}

bool MakeFolder(const fs::path& folder, const std::string& output, std::string* error) {
  if (folder.empty()) return true;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    *error = "cannot create the folder " + folder.string() + " for " + output + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace

OutputKind OutputKindFor(const std::string& path) {
  const std::string ext = Lower(fs::path(path).extension().string());
  if (ext == ".mp4") return OutputKind::Mp4;
  if (ext == ".webm") return OutputKind::WebM;
  if (ext == ".mov") return OutputKind::Mov;
  if (ext == ".png") return IsPattern(path) ? OutputKind::PngSequence : OutputKind::Png;
  return OutputKind::Folder;
}

bool OutputKeepsAlpha(OutputKind kind) { return kind != OutputKind::Mp4; }

bool OutputNeedsEvenSize(OutputKind kind) { return kind == OutputKind::Mp4 || kind == OutputKind::WebM; }

bool CheckOutputAgainstInputs(const std::string& output, const std::vector<std::string>& inputs, std::string* error) {
  if (output.empty()) return true;
  const Files out = OutputFiles(output);
  for (const std::string& input : inputs) {
    if (input.empty() || input == "demo") continue;
    if (Overlap(out, InputFiles(input))) {
      *error = "the output " + output + " would write over the input " + input + "; choose another output";
      return false;
    }
  }
  return true;
}

std::vector<std::string> ReadFiles(const std::string& plugin, const std::vector<std::string>& chain,
                                   std::vector<std::string> others) {
  others.push_back(plugin);
  others.insert(others.end(), chain.begin(), chain.end());
  return others;
}

bool CheckOutput(const std::string& option, const std::string& output, const std::vector<std::string>& inputs,
                 std::string* error, bool oneFile) {
  if (output.empty()) {
    *error = option + " needs a file name; it was given an empty one";
    return false;
  }
  const OutputKind kind = oneFile ? OutputKind::Png : OutputKindFor(output);
  if (kind != OutputKind::PngSequence) {
    if (const std::string why = WhyNotWritable(output, kind == OutputKind::Folder); !why.empty()) {
      *error = option + " " + output + " " + why;
      return false;
    }
  }
  if (!CheckOutputAgainstInputs(output, inputs, error)) return false;
  dev_t device = 0;
  ino_t inode = 0;
  if (kind == OutputKind::Folder || kind == OutputKind::PngSequence || !Identity(output, &device, &inode)) return true;
  for (const std::string& input : inputs) {
    dev_t d = 0;
    ino_t i = 0;
    if (!input.empty() && Identity(input, &d, &i) && d == device && i == inode) {
      std::error_code ec;
      const bool sameName = fs::weakly_canonical(output, ec) == fs::weakly_canonical(input, ec);
      *error = "the output " + output + " would write over the input " + input +
               (sameName ? "" : " (the same file under another name)") + "; choose another output";
      return false;
    }
  }
  return true;
}

std::string TemporaryName(const std::string& path) {
  const fs::path target = WriteTarget(path);
  return (target.parent_path() / ("." + target.filename().string() + ".part")).string();
}

bool ReserveTemporary(const std::string& path, std::string* temp, std::string* error) {
  *temp = TemporaryName(path);
  // O_EXCL and O_NOFOLLOW: the file is new and ours, whatever stood under its name (a stale one from a killed run is
  // removed: unlinking a link removes the link, never its target).
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    if (errno != EEXIST || attempt > 0 || unlink(temp->c_str()) != 0) break;
  }
  *error = "cannot write " + path + ": " + std::strerror(errno);
  return false;
}

bool CommitTemporary(const std::string& temp, const std::string& path, std::string* error) {
  // Checked again at the last moment: a fifo or a device put there while the file was written is not replaced.
  std::string why = WhyNotWritable(path, false);
  std::error_code ec;
  if (why.empty()) {
    fs::rename(temp, WriteTarget(path), ec);
    if (ec) why = ec.message();
  }
  if (why.empty()) return true;
  *error = "cannot write " + path + ": " + why;
  fs::remove(temp, ec);
  return false;
}

bool WriteThroughTemporary(const std::string& path, const TemporaryWriter& write, std::string* error) {
  std::string temp, why;
  if (!MakeParentFolder(path, error) || !ReserveTemporary(path, &temp, error)) return false;
  if (!write(temp, &why)) {
    *error = "cannot write " + path + (why.empty() ? "" : ": " + why);
    std::error_code ec;
    fs::remove(temp, ec);
    return false;
  }
  return CommitTemporary(temp, path, error);
}

bool ProbeWritable(const std::string& option, const std::string& path, std::string* error) {
  std::string temp;
  if (!MakeParentFolder(path, error) || !ReserveTemporary(path, &temp, error)) {
    *error = option + ": " + *error;
    return false;
  }
  std::error_code ec;
  fs::remove(temp, ec);
  return true;
}

std::vector<std::string> ExistingFrames(const std::string& output) {
  std::vector<std::string> frames;
  const OutputKind kind = OutputKindFor(output);
  if (kind != OutputKind::Folder && kind != OutputKind::PngSequence) return frames;
  const Files out = OutputFiles(output);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(out.folder, ec))
    if (Names(out, entry.path().filename().string())) frames.push_back(entry.path().string());
  std::sort(frames.begin(), frames.end());
  return frames;
}

bool MakeOutputFolder(const std::string& output, std::string* error) {
  if (OutputKindFor(output) == OutputKind::Folder) return MakeFolder(output, output, error);
  return MakeParentFolder(output, error);
}

bool MakeParentFolder(const std::string& file, std::string* error) {
  return MakeFolder(fs::path(file).parent_path(), file, error);
}

}  // namespace fxhost

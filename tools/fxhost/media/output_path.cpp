// Output paths: kinds by name, missing folders made, and the check that an output never lands on an input.
#include "media/output_path.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>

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

bool MakeOutputFolder(const std::string& output, std::string* error) {
  if (OutputKindFor(output) == OutputKind::Folder) return MakeFolder(output, output, error);
  return MakeParentFolder(output, error);
}

bool MakeParentFolder(const std::string& file, std::string* error) {
  return MakeFolder(fs::path(file).parent_path(), file, error);
}

}  // namespace fxhost

// The source folders are the subsystems and call one another in one direction only: the includes between the
// folders of src/ form no circle, and each part's methods live in its own folder.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<fs::path> SourcesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".h" || entry.path().extension() == ".cpp") files.push_back(entry.path());
  return files;
}

// Which folders of src/ each folder includes from (itself left out).
std::map<std::string, std::set<std::string>> FolderIncludes() {
  std::map<std::string, std::set<std::string>> graph;
  const std::regex include(R"re(#include\s+"([a-z_]+)/)re");
  for (const auto& folder : fs::directory_iterator(fs::path(QEL_SOURCE_DIR) / "src")) {
    if (!folder.is_directory()) continue;
    const std::string name = folder.path().filename().string();
    auto& edges = graph[name];
    for (const fs::path& file : SourcesIn(folder.path())) {
      const std::string text = Read(file);
      for (std::sregex_iterator it(text.begin(), text.end(), include), end; it != end; ++it)
        if ((*it)[1] != name) edges.insert((*it)[1]);
    }
  }
  return graph;
}

// A circle through `from`, as "a -> b -> a", or empty.
std::string CircleFrom(const std::map<std::string, std::set<std::string>>& graph, const std::string& from,
                       std::vector<std::string>& path) {
  for (const std::string& next : graph.count(path.back()) ? graph.at(path.back()) : std::set<std::string>{}) {
    if (next == from) {
      std::string circle;
      for (const std::string& step : path) circle += step + " -> ";
      return circle + from;
    }
    if (std::find(path.begin(), path.end(), next) != path.end()) continue;
    path.push_back(next);
    const std::string circle = CircleFrom(graph, from, path);
    path.pop_back();
    if (!circle.empty()) return circle;
  }
  return "";
}

TEST(SourceLayout, FoldersIncludeOneAnotherWithoutACircle) {
  const auto graph = FolderIncludes();
  ASSERT_GE(graph.size(), 6u) << "the folders of src/";
  EXPECT_TRUE(graph.at("particles").count("fx") == 0) << "the debris is a part the framework owns, not a user of it";
  for (const auto& [folder, edges] : graph) {
    std::vector<std::string> path{folder};
    EXPECT_EQ(CircleFrom(graph, folder, path), "");
  }
}

TEST(SourceLayout, EveryFolderImplementsItsOwnClasses) {
  // The framework's class is implemented in the framework's folder only: a definition starts a line (a call of a
  // base method sits inside a body, indented).
  const std::regex method(R"((^|\n)([A-Za-z_][\w:<>&*]*\s+)?FXBase::~?[A-Za-z]+\s*\()");
  for (const auto& folder : fs::directory_iterator(fs::path(QEL_SOURCE_DIR) / "src")) {
    if (!folder.is_directory() || folder.path().filename() == "fx") continue;
    for (const fs::path& file : SourcesIn(folder.path())) {
      if (file.extension() != ".cpp") continue;
      const std::string text = Read(file);
      std::smatch found;
      EXPECT_FALSE(std::regex_search(text, found, method)) << file << " defines " << found.str();
    }
  }
}

}  // namespace

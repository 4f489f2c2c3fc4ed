// fxhost's rules for what users name, without GL: hostile preset and script files are refused with the reason and
// the key at fault, never waited on and never read past their limit.
#include <gtest/gtest.h>

#ifndef QEL_NO_FXHOST
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "live/live_script.h"
#include "media/input_file.h"
#include "session/render_session.h"

namespace fs = std::filesystem;
using namespace fxhost;

namespace {

// Empties and recreates one folder per name, so a rerun starts without the last run's links;
// create_symlink throws when the link already exists. What a test wrote stays on disk after it
// ends. Two tests sharing a name would delete each other's files.
fs::path Scratch(const std::string& name) {
  const fs::path dir = fs::path(QEL_BINARY_DIR) / "fxhost_files_test_tmp" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The hostile things that are not files, each under the name a user would give; the same for presets and scripts.
struct Hostile {
  std::string path;
  // A part of the error text, not the whole of it: the loops look for it with find.
  std::string mentions;
};

// Needs a freshly emptied folder. missing.json is named in the list but never made.
std::vector<Hostile> NotFiles(const fs::path& dir) {
  fs::create_directories(dir / "folder.json");
  // Nothing ever opens this fifo for writing, so a loader that simply opened it to read would
  // block and hang the test.
  mkfifo((dir / "fifo.json").c_str(), 0600);
  // Each link names the other, relative to their own folder, so following them never reaches a
  // file. A link may be made before its target exists.
  fs::create_symlink("loop_b.json", dir / "loop_a.json");
  fs::create_symlink("loop_a.json", dir / "loop_b.json");
  // One byte over the limit. Spaces are valid filler in both formats, so the size is what must be
  // reported.
  std::ofstream(dir / "huge.json") << std::string(kTextFileLimit + 1, ' ');
  return {{(dir / "folder.json").string(), "is a folder"},
          {(dir / "fifo.json").string(), "is a fifo"},
          {"/dev/zero", "is a device"},
          {(dir / "loop_a.json").string(), "symbolic links"},
          {(dir / "missing.json").string(), "No such file"},
          {(dir / "huge.json").string(), "larger than 4 MB"}};
}

// Each text as a file of its own beside the others, with what its refusal must mention.
void AddTexts(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& texts,
              std::vector<Hostile>* cases) {
  // The index keeps the names apart and leads back to the row: text_3 in a failure's trace is the
  // fourth text.
  for (size_t i = 0; i < texts.size(); ++i) {
    const fs::path file = dir / ("text_" + std::to_string(i));
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // loader opens it. The whole string is written, NUL bytes included.
    std::ofstream(file) << texts[i].first;
    cases->push_back({file.string(), texts[i].second});
  }
}

}  // namespace

// Each hostile preset is refused with its reason and the key at fault; the well-formed one beside them loads.
TEST(FxhostPresetFiles, HostileFilesAreRefusedWithTheirReason) {
  const fs::path dir = Scratch("presets");
  std::vector<Hostile> cases = NotFiles(dir);
  // Balanced brackets, so this is well-formed JSON and is refused for the kind of value it is. The
  // row of 100000 unclosed brackets fails earlier, as a syntax error.
  const std::string deepArray = std::string(100000, '[') + std::string(100000, ']');
  const std::vector<std::pair<std::string, std::string>> texts = {
      {R"({"plugin": 5, "parameters": {}})", "\"plugin\" must be a string"},
      {R"({"id": ["QG29"], "parameters": {}})", "\"id\" must be a string"},
      {R"({"parameters": {}, "midi": [{"channel": "1", "cc": 7, "parameter": "Amount"}]})", "\"midi\" must be"},
      {R"({"parameters": {}, "midi": [{"cc": 7.5, "parameter": "Amount"}]})", "\"midi\" must be"},
      {R"({"parameters": {}, "midi": [{"cc": 128, "parameter": "Amount"}]})", "\"midi\" must be"},
      {R"({"parameters": {}, "midi": [{"note": 60, "parameter": 3}]})", "\"midi\" must be"},
      {R"({"parameters": {}, "midi": 5})", "\"midi\" must be"},
      {R"({"parameters": {"Amount": {"x": 1}}})", "the value of \"Amount\""},
      {R"({"parameters": {"Amount": )" + deepArray + "}}", "the value of \"Amount\""},
      {R"({"parameters": [1, 2]})", "no \"parameters\" object"},
      {R"([])", "not a JSON object"},
      {R"({"parameters": {"Amount": NaN}})", "cannot be read as JSON"},
      {R"({"parameters": {"Amount": 0.5)", "cannot be read as JSON"},
      {std::string(100000, '['), "cannot be read as JSON"},
      {R"({"parameters": {"Amount": 1e400}})", "number overflow"},
      {"", "cannot be read as JSON"},
  };
  AddTexts(dir, texts, &cases);
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.path + " " + c.mentions);
    // Fresh for each case, so a message left by the previous one cannot satisfy the search.
    Preset preset;
    std::string error;
    EXPECT_FALSE(LoadPreset(c.path, "Qel Glimmerdrift", "QG29", &preset, &error));
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    // The reason must stay on one line, whatever the file held.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }

  std::ofstream(dir / "good.json") << R"({"plugin": "Qel Glimmerdrift", "id": "QG29", "parameters": {"Amount": 0.25,
      "Material": "Sparks", "Trails": true}, "midi": [{"channel": 2, "cc": 7, "parameter": "Amount"}, {"note": 60,
      "parameter": "Burst"}]})";
  Preset preset;
  std::string error;
  ASSERT_TRUE(LoadPreset((dir / "good.json").string(), "Qel Glimmerdrift", "QG29", &preset, &error)) << error;
  // Each value becomes NAME=VALUE text: the option keeps its name and true becomes 1.
  EXPECT_EQ(preset.sets, (std::vector<std::string>{"Amount=0.25", "Material=Sparks", "Trails=1"}));
  // The note binding names no channel and comes back on channel 1. The flag is true for a note,
  // false for a controller.
  EXPECT_EQ(preset.midi, (std::vector<MidiMapping>{{2, false, 7, "Amount"}, {1, true, 60, "Burst"}}));
}

// Scripts: the same files that are not scripts, and lines the window could not run.
TEST(FxhostScriptFiles, HostileFilesAndLinesAreRefusedWithTheirReason) {
  const fs::path dir = Scratch("scripts");
  std::vector<Hostile> cases = NotFiles(dir);
  // Line numbers in the refusals start at 1 and count comment lines. The last row passes its
  // length, 15 + 6 = 21 characters, because a string built from the bare literal would end at the
  // NUL.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"0 drag Amount 1e-50\n", "line 1: drag needs NAME FRACTION"},
      {"0 drag Amount nan\n", "line 1: drag needs NAME FRACTION"},
      {"0 drag Amount\n", "line 1: drag needs NAME FRACTION"},
      {"# a comment\nnext set Amount=1\n", "line 2: a line starts with a frame number"},
      {"99999999999999999999 set Amount=1\n", "line 1: a line starts with a frame number"},
      {"-1 set Amount=1\n", "line 1: the frame number is negative"},
      {"0 midi zz 07 7f\n", "line 1: midi needs the message's bytes"},
      {"0 midi 1b0\n", "line 1: midi needs the message's bytes"},
      {"0 key nosuchkey\n", "line 1: unknown key"},
      {std::string("0 set Amount=1\n0 \0\x01\x02\n", 21), "line 2: unknown action"},
  };
  AddTexts(dir, texts, &cases);
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.path + " " + c.mentions);
    std::vector<ScriptAction> actions;
    std::string error;
    EXPECT_FALSE(LoadScript(c.path, &actions, &error));
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
  }

  // Written with the later frame first: the checks below expect frame 0's action in front, and the
  // trailing comment to add no action.
  std::ofstream(dir / "good.txt") << "5 drag Amount 0.5\n0 midi b0 07 7f  # a comment\n";
  std::vector<ScriptAction> actions;
  std::string error;
  ASSERT_TRUE(LoadScript((dir / "good.txt").string(), &actions, &error)) << error;
  // Fatal on a mismatch, since the next lines index both entries.
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].verb, "midi");
  EXPECT_EQ(actions[1].argument, "Amount 0.5");
}

#endif  // QEL_NO_FXHOST

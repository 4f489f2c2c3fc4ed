// Reads fxhost live's --script files into frame-ordered actions.
#include "live/live_script.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "live/live_keys.h"
#include "media/input_file.h"

namespace fxhost {

namespace {

// Accepts "q" by itself besides the names in kLiveShortcuts; the match is exact, so case counts.
bool KnownKey(const std::string& name) {
  return name == "q" || std::any_of(std::begin(kLiveShortcuts), std::end(kLiveShortcuts),
                                    [&](const LiveShortcut& s) { return name == s.key; });
}

// Why `action` cannot run, or empty when it can.
std::string Problem(const ScriptAction& action) {
  const std::string& a = action.argument;
  // Only the presence of "=" is checked here; whether NAME exists or VALUE is a number is not.
  if (action.verb == "set" || action.verb == "expect")
    return a.find('=') == std::string::npos ? action.verb + " needs NAME=VALUE" : "";
  if (action.verb == "key") return KnownKey(a) ? "" : "unknown key '" + a + "'";
  if (action.verb == "learn") return a.empty() ? "learn needs a parameter's NAME" : "";
  if (action.verb == "midi") {
    std::istringstream in(a);
    int bytes = 0;
    // A token that is not one or two hex digits drops the count far below zero: "b0 zz 7f" counts
    // 1, then -99, then -98, and is refused by the test below.
    for (std::string b; in >> b; ++bytes)
      if (b.size() > 2 || b.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) bytes = -100;
    return bytes < 1 ? "midi needs the message's bytes in hex, e.g. b0 07 7f" : "";
  }
  if (action.verb == "screenshot" || action.verb == "save" || action.verb == "load")
    return a.empty() ? action.verb + " needs a file name" : "";
  if (action.verb == "drag") {
    // Read as the window reads it (std::stof), so what passes here cannot fail there (1e-50 is out of a float's
    // range, "nan" is no fraction).
    const size_t space = a.find(' ');
    // The first space splits name from number, so "a b 0.5" tries to read "b 0.5" and is refused.
    // No space leaves the number empty, which is refused too.
    const std::string number = space == std::string::npos ? "" : a.substr(space + 1);
    char* end = nullptr;
    errno = 0;
    const float fraction = std::strtof(number.c_str(), &end);
    const bool ok =
        space > 0 && !number.empty() && end != number.c_str() && errno == 0 && fraction >= 0.0f && fraction <= 1.0f;
    return ok ? "" : "drag needs NAME FRACTION (0 to 1)";
  }
  return "unknown action '" + action.verb + "' (set, key, drag, expect, screenshot, save, load, learn, midi)";
}

}  // namespace

bool ParseScript(const std::string& text, std::vector<ScriptAction>* actions, std::string* error) {
  // After a failure the list holds the actions accepted before the bad line, still in file order.
  actions->clear();
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    // A "#" cuts the line even inside an argument: "5 save a#b.json" saves to "a".
    line = line.substr(0, line.find('#'));
    std::istringstream in(line);
    ScriptAction action;
    action.line = number;
    // Blank and comment-only lines also fail this read; they are skipped but still counted, so
    // errors give the file's own line numbers.
    if (!(in >> action.frame)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      *error = "line " + std::to_string(number) + ": a line starts with a frame number";
      return false;
    }
    in >> action.verb;
    // The argument is the rest of the line, so it may contain spaces.
    std::getline(in >> std::ws, action.argument);
    // Lines from a CRLF file end in "\r", which would otherwise become part of a file or key name.
    while (!action.argument.empty() && (action.argument.back() == ' ' || action.argument.back() == '\r'))
      action.argument.pop_back();
    std::string problem = action.frame < 0 ? "the frame number is negative" : Problem(action);
    if (!problem.empty()) {
      *error = "line " + std::to_string(number) + ": " + problem;
      return false;
    }
    actions->push_back(action);
  }
  // The sort must be stable: a "set" and an "expect" on the same frame stay in the order written.
  std::stable_sort(actions->begin(), actions->end(),
                   [](const ScriptAction& a, const ScriptAction& b) { return a.frame < b.frame; });
  return true;
}

bool LoadScript(const std::string& path, std::vector<ScriptAction>* actions, std::string* error) {
  std::string text;
  if (!ReadSmallFile(path, "cannot read the script", kTextFileLimit, &text, error)) return false;
  if (!ParseScript(text, actions, error)) {
    *error = path + ", " + *error;
    return false;
  }
  return true;
}

}  // namespace fxhost

// Presets: JSON files of parameter values by name, options by label.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "media/input_file.h"
#include "media/output_path.h"
#include "session/render_session.h"

namespace fxhost {

double Tidy(float v) {
  char buf[32];
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
    if (std::strtof(buf, nullptr) == v) break;
  }
  return std::strtod(buf, nullptr);
}

std::string Shown(const std::string& text) {
  const std::string quoted = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

namespace {

using Json = nlohmann::json;

// The text as JSON, or the parser's own words for where it stops being JSON (or which number no double holds).
bool ParseJson(const std::string& text, Json* doc, std::string* why) {
  *doc = Json::parse(text, nullptr, false);
  if (!doc->is_discarded()) return true;
  // The non-throwing parse says only that it failed; the throwing one, run on text already known to be bad, says
  // where. It cannot leave this function.
  try {
    *doc = Json::parse(text);
    *why = "not JSON";
  } catch (const Json::exception& e) {
    std::string what = e.what();
    if (const size_t colon = what.find("] "); colon != std::string::npos) what = what.substr(colon + 2);
    *why = what;
  }
  return false;
}

// An optional string member: false when `key` is there but not a string.
bool OptionalString(const Json& doc, const char* key, std::string* value) {
  const auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *value = it->get<std::string>();
  return true;
}

// One entry of "midi", or false when it is not {"channel": 1-16, "cc" or "note": 0-127, "parameter": NAME}.
bool ReadMapping(const Json& m, MidiMapping* mapping) {
  if (!m.is_object()) return false;
  const bool note = m.contains("note");
  const auto number = m.find(note ? "note" : "cc");
  const auto parameter = m.find("parameter");
  const auto channel = m.find("channel");
  if (number == m.end() || !number->is_number_integer() || parameter == m.end() || !parameter->is_string())
    return false;
  if (channel != m.end() && !channel->is_number_integer()) return false;
  const int64_t n = number->get<int64_t>();
  const int64_t c = channel == m.end() ? 1 : channel->get<int64_t>();
  if (n < 0 || n > 127 || c < 1 || c > 16) return false;
  *mapping = {static_cast<int>(c), note, static_cast<int>(n), parameter->get<std::string>()};
  return true;
}

bool ReadPreset(const std::string& text, const std::string& path, const std::string& pluginName,
                const std::string& pluginId, Preset* preset, std::string* error) {
  Json doc;
  std::string why;
  if (!ParseJson(text, &doc, &why)) {
    *error = "preset " + path + " cannot be read as JSON: " + Shown(why);
    return false;
  }
  if (!doc.is_object()) {
    *error = "preset " + path + " is not a JSON object";
    return false;
  }
  // A preset names the plugin it was made for; one without (written by hand) is taken as it is.
  std::string madeFor, madeForId;
  for (const auto& [key, value] : {std::pair{"plugin", &madeFor}, std::pair{"id", &madeForId}}) {
    if (!OptionalString(doc, key, value)) {
      *error = "preset " + path + ": \"" + key + "\" must be a string";
      return false;
    }
  }
  if ((!madeForId.empty() && madeForId != pluginId) ||
      (madeForId.empty() && !madeFor.empty() && madeFor != pluginName)) {
    *error = "preset " + path + " was made for " + Shown(madeFor) +
             (madeForId.empty() ? "" : " (" + Shown(madeForId) + ")") + ", not for " + pluginName + " (" + pluginId +
             ")";
    return false;
  }
  const auto it = doc.find("parameters");
  if (it == doc.end() || !it->is_object()) {
    *error = "preset " + path + " has no \"parameters\" object";
    return false;
  }
  for (const auto& [name, value] : it->items()) {
    std::string text;
    if (value.is_string())
      text = value.get<std::string>();
    else if (value.is_boolean())
      text = value.get<bool>() ? "1" : "0";
    else if (value.is_number()) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.9g", value.get<double>());
      text = buf;
    } else {
      *error =
          "preset " + path + ": the value of \"" + Shown(name) + "\" must be a number, a boolean or an option label";
      return false;
    }
    preset->sets.push_back(name + "=" + text);
  }
  if (const auto midi = doc.find("midi"); midi != doc.end()) {
    preset->hasMidi = true;
    MidiMapping mapping;
    for (const Json& m : midi->is_array() ? *midi : Json::array({nullptr})) {
      if (!ReadMapping(m, &mapping)) {
        *error = "preset " + path +
                 ": \"midi\" must be a list of {\"channel\": 1-16, \"cc\" or \"note\": 0-127, "
                 "\"parameter\": NAME}";
        return false;
      }
      preset->midi.push_back(mapping);
    }
  }
  return true;
}

}  // namespace

bool ParsePreset(const std::string& text, const std::string& path, const std::string& pluginName,
                 const std::string& pluginId, Preset* preset, std::string* error) {
  // Every member is checked before it is read; this is the last guard (memory running out on a huge document).
  try {
    return ReadPreset(text, path, pluginName, pluginId, preset, error);
  } catch (const std::exception& e) {
    *error = "preset " + path + " cannot be read: " + e.what();
    return false;
  }
}

bool LoadPreset(const std::string& path, const std::string& pluginName, const std::string& pluginId, Preset* preset,
                std::string* error) {
  std::string text;
  return ReadSmallFile(path, "cannot read preset", kTextFileLimit, &text, error) &&
         ParsePreset(text, path, pluginName, pluginId, preset, error);
}

bool WritePreset(const std::string& path, const std::string& pluginName, const std::string& pluginId,
                 const std::vector<hostkit::ParamDescription>& params, const std::vector<float>& values,
                 const std::vector<MidiMapping>& midi, const std::string& option,
                 const std::vector<std::string>& inputs, std::string* error) {
  nlohmann::ordered_json doc;
  doc["plugin"] = pluginName;
  doc["id"] = pluginId;
  nlohmann::ordered_json values_json = nlohmann::ordered_json::object();
  for (size_t i = 0; i < params.size(); ++i) {
    const auto& p = params[i];
    const float v = values[i];
    if (p.type == ffgl::kTypeOption) {
      const size_t k = static_cast<size_t>(v + 0.5f);
      values_json[p.name] = k < p.options.size() ? nlohmann::ordered_json(p.options[k]) : nlohmann::ordered_json(v);
    } else if (p.type == ffgl::kTypeBoolean) {
      values_json[p.name] = v > 0.5f;
    } else {
      values_json[p.name] = Tidy(v);
    }
  }
  doc["parameters"] = values_json;
  if (!midi.empty()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const MidiMapping& m : midi)
      list.push_back({{"channel", m.channel}, {m.note ? "note" : "cc", m.number}, {"parameter", m.parameter}});
    doc["midi"] = list;
  }
  if (!CheckOutput(option, path, inputs, error, true)) return false;
  // Names and labels come from the plugin: bytes that are not UTF-8 are replaced rather than refused.
  const std::string text = doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  return WriteThroughTemporary(
      path,
      [&](const std::string& temp, std::string* why) {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (out.flush()) return true;
        *why = std::strerror(errno);  // what the stream met: a full disk, a read-only folder
        return false;
      },
      error);
}

}  // namespace fxhost

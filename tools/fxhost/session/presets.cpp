// Presets: JSON files of parameter values by name, options by label.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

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

bool LoadPreset(const std::string& path, const std::string& pluginName, const std::string& pluginId, Preset* preset,
                std::string* error) {
  std::ifstream file(path);
  if (!file) {
    *error = "cannot read preset " + path;
    return false;
  }
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(file);
  } catch (const nlohmann::json::exception& e) {
    // The parser's own words: where the text stops being JSON, or which number no double holds.
    std::string what = e.what();
    if (const size_t colon = what.find("] "); colon != std::string::npos) what = what.substr(colon + 2);
    *error = "preset " + path + " cannot be read as JSON: " + what;
    return false;
  }
  if (!doc.is_object()) {
    *error = "preset " + path + " is not a JSON object";
    return false;
  }
  // A preset names the plugin it was made for; one without (written by hand) is taken as it is.
  const std::string madeFor = doc.value("plugin", std::string());
  const std::string madeForId = doc.value("id", std::string());
  if ((!madeForId.empty() && madeForId != pluginId) || (madeForId.empty() && !madeFor.empty() && madeFor != pluginName)) {
    *error = "preset " + path + " was made for " + madeFor + (madeForId.empty() ? "" : " (" + madeForId + ")") +
             ", not for " + pluginName + " (" + pluginId + ")";
    return false;
  }
  const auto it = doc.find("parameters");
  if (it == doc.end() || !it->is_object()) {
    *error = "preset " + path + " has no \"parameters\" object";
    return false;
  }
  for (const auto& [name, value] : it->items()) {
    std::string text;
    if (value.is_string()) text = value.get<std::string>();
    else if (value.is_boolean()) text = value.get<bool>() ? "1" : "0";
    else if (value.is_number()) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.9g", value.get<double>());
      text = buf;
    } else {
      *error = "preset " + path + ": the value of \"" + name + "\" must be a number, a boolean or an option label";
      return false;
    }
    preset->sets.push_back(name + "=" + text);
  }
  if (const auto midi = doc.find("midi"); midi != doc.end()) {
    preset->hasMidi = true;
    for (const auto& m : midi->is_array() ? *midi : nlohmann::json::array({nullptr})) {
      const bool note = m.is_object() && m.contains("note");
      const auto number = m.is_object() ? m.find(note ? "note" : "cc") : m.end();
      if (!m.is_object() || number == m.end() || !number->is_number_integer() || *number < 0 || *number > 127 ||
          !m.value("parameter", nlohmann::json()).is_string() || m.value("channel", 1) < 1 || m.value("channel", 1) > 16) {
        *error = "preset " + path + ": \"midi\" must be a list of {\"channel\": 1-16, \"cc\" or \"note\": 0-127, "
                 "\"parameter\": NAME}";
        return false;
      }
      preset->midi.push_back({m.value("channel", 1), note, number->get<int>(), m["parameter"].get<std::string>()});
    }
  }
  return true;
}

bool WritePreset(const std::string& path, const std::string& pluginName, const std::string& pluginId,
                 const std::vector<hostkit::ParamDescription>& params, const std::vector<float>& values,
                 const std::vector<MidiMapping>& midi, std::string* error) {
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
  if (!MakeParentFolder(path, error)) return false;
  const std::filesystem::path target(path);
  const std::string temp = (target.parent_path() / ("." + target.filename().string() + ".part")).string();
  {
    std::ofstream out(temp);
    out << doc.dump(2) << "\n";
    if (!out.flush()) {
      *error = "cannot write " + path;
      std::error_code ec;
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    *error = "cannot write " + path + ": " + ec.message();
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace fxhost

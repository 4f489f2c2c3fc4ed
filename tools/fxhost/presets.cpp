// Presets: JSON files of parameter values by name, options by label.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "render_session.h"

namespace fxhost {

// Converts parameter values between preset JSON and what a session uses. LoadPreset flattens the
// "parameters" object into name=value strings, the form in which render also passes its own
// settings. WritePreset goes the other way, storing options by label, booleans as true or false
// and other values through Tidy, which picks the shortest decimal that still reads back as the
// same float.
double Tidy(float v) {
  char buf[32];
  for (int digits = 6; digits <= 9; ++digits) {
    // 0.1f stops at six digits with "0.1", so the file does not show 0.10000000149011612. Nine
    // significant digits are enough to bring back any finite float.
    std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
    if (std::strtof(buf, nullptr) == v) break;
  }
  return std::strtod(buf, nullptr);
}

namespace {
}  // namespace

bool LoadPreset(const std::string& path, std::vector<std::string>* sets, std::string* error) {
  std::ifstream file(path);
  if (!file) {
    *error = "cannot read preset " + path;
    return false;
  }
  // With exceptions turned off, a syntax error comes back as a discarded value, tested below.
  const nlohmann::json doc = nlohmann::json::parse(file, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    *error = "preset " + path + " is not a JSON object";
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
    // Entries are appended as they are read, so a bad value further on returns false with the
    // earlier ones already in `sets`.
    sets->push_back(name + "=" + text);
  }
  return true;
}

bool WritePreset(const std::string& path, const std::string& pluginName, const std::string& pluginId,
                 const std::vector<hostkit::ParamDescription>& params, const std::vector<float>& values,
                 std::string* error) {
  // The ordered type keeps insertion order, so parameters appear in the order of `params`, not
  // alphabetically.
  nlohmann::ordered_json doc;
  doc["plugin"] = pluginName;
  doc["id"] = pluginId;
  nlohmann::ordered_json values_json = nlohmann::ordered_json::object();
  for (size_t i = 0; i < params.size(); ++i) {
    const auto& p = params[i];
    const float v = values[i];
    if (p.type == ffgl::kTypeOption) {
      // An option's value is its index held as a float; adding 0.5 rounds it, so 1.9999 gives 2.
      // An index past the labels is written as the plain number.
      const size_t k = static_cast<size_t>(v + 0.5f);
      values_json[p.name] = k < p.options.size() ? nlohmann::ordered_json(p.options[k]) : nlohmann::ordered_json(v);
    } else if (p.type == ffgl::kTypeBoolean) {
      values_json[p.name] = v > 0.5f;
    } else {
      values_json[p.name] = Tidy(v);
    }
  }
  doc["parameters"] = values_json;
  const std::filesystem::path target(path);
  // "looks/a.json" is written as "looks/.a.json.part". Staying in the same folder keeps the rename
  // on one filesystem, so it can replace the target in one step.
  const std::string temp = (target.parent_path() / ("." + target.filename().string() + ".part")).string();
  {
    std::ofstream out(temp);
    out << doc.dump(2) << "\n";
    // Flushing brings a write error to light before the rename can replace a good preset.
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

// What winhost's checks expect of each plugin of the family: its record and its parameter table, found by the
// DLL's file name so that a DLL that reports another plugin's record fails.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "host/ffgl_records.h"

namespace winhost {

struct ExpectedParam {
  const char* name;
  uint32_t type;
  std::vector<const char*> labels;  // an option's choices, in order; empty for other types
};

struct ExpectedPlugin {
  const char* file;      // the DLL's file name
  const char* uniqueId;  // four characters
  const char* name;
  std::vector<ExpectedParam> params;
};

inline constexpr uint32_t kRange = ffgl::kTypeStandard;
inline constexpr uint32_t kOption = ffgl::kTypeOption;

inline const ExpectedPlugin kExpectedPlugins[] = {
    {"QelGlimmerdrift.dll",
     "QG29",
     "Qel Glimmerdrift",
     {{"Amount", kRange, {}},
      {"Size", kRange, {}},
      {"Cling", kRange, {}},
      {"Photos", kRange, {}},
      {"Drift", kRange, {}},
      {"Front", kRange, {}},
      {"Motion_Sens", kRange, {}},
      {"Motion_Decay", kRange, {}},
      {"Volume_3D", kRange, {}},
      {"Mix", kRange, {}},
      {"Studio_3D", kRange, {}},
      {"Debris", kRange, {}},
      {"Collide", kRange, {}},
      {"Ground", kRange, {}},
      {"Material",
       kOption,
       {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light", "Sparks",
        "Sand Dust", "Digital"}},
      {"Edge_Smooth", kRange, {}},
      {"Inertia", kRange, {}},
      {"Scope", kOption, {"Full Frame", "Person"}},
      {"Mask_Source", kOption, {"Alpha (QelAlpha)", "Luma Key"}},
      {"Luma_Key", kRange, {}},
      {"Render_Scale", kOption, {"Auto", "Full", "75%", "50%"}}}},
    {"QelAlpha.dll",
     "QALP",
     "Qel Alpha",
     {{"Method", kOption, {"Neural", "Motion", "Plate"}},
      {"Threshold", kRange, {}},
      {"Softness", kRange, {}},
      {"Smooth", kRange, {}},
      {"Learn_Plate", ffgl::kTypeEvent, {}},
      {"View", kOption, {"Cutout", "Matte", "Overlay"}},
      {"Invert", ffgl::kTypeBoolean, {}},
      {"Reach", kOption, {"Near", "Stage", "Far"}}}},
};

// The plugin whose DLL has this file name (any folder, any letter case), or null.
inline const ExpectedPlugin* FindExpectedPlugin(const std::string& dllPath) {
  const size_t slash = dllPath.find_last_of("\\/");
  const std::string file = slash == std::string::npos ? dllPath : dllPath.substr(slash + 1);
  for (const ExpectedPlugin& plugin : kExpectedPlugins) {
    const std::string expected = plugin.file;
    if (file.size() == expected.size() &&
        std::equal(file.begin(), file.end(), expected.begin(),
                   [](char a, char b) { return std::tolower(uint8_t(a)) == std::tolower(uint8_t(b)); }))
      return &plugin;
  }
  return nullptr;
}

// What a host shows for a parameter: its name with spaces for underscores ("Learn_Plate" shows as "Learn Plate").
inline std::string ShownName(const char* name) {
  std::string shown = name;
  std::replace(shown.begin(), shown.end(), '_', ' ');
  return shown;
}

}  // namespace winhost

// The plugin information record, built by static initialisation before any host call.
#include "host/plugin_info.h"

// Fills both records from the constructor's arguments; the two texts are copied byte by byte, up
// to and including the terminator or until the field is full.
PluginInfo::PluginInfo(FactoryFn fn, const char* id, const char* name, uint32_t apiMajor, uint32_t apiMinor,
                       uint32_t pluginMajor, uint32_t pluginMinor, uint32_t type, const char* description,
                       const char* about)
    : factory(fn) {
  info.apiMajor = apiMajor;
  info.apiMinor = apiMinor;
  // A text as long as the field is stored without a terminator; after a shorter one the rest stays
  // zero from the member's initialiser.
  for (size_t i = 0; i < sizeof info.uniqueId; ++i) {
    info.uniqueId[i] = id[i];
    if (id[i] == '\0') break;
  }
  for (size_t i = 0; i < sizeof info.name; ++i) {
    info.name[i] = name[i];
    if (name[i] == '\0') break;
  }
  info.type = type;
  extended.pluginMajor = pluginMajor;
  extended.pluginMinor = pluginMinor;
  extended.description = description;
  extended.about = about;
  extended.extendedDataSize = 0;
  extended.extendedData = nullptr;
}

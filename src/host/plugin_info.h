// The process-wide plugin information record and the factory that builds effect instances.
#pragma once

#include "host/ffgl_records.h"
#include "host/plugin.h"

using FactoryFn = uint64_t (*)(CFFGLPlugin** out);

struct PluginInfo {
  PluginInfo(FactoryFn factory, const char* id, const char* name, uint32_t apiMajor, uint32_t apiMinor,
             uint32_t pluginMajor, uint32_t pluginMinor, uint32_t type, const char* description, const char* about);

  ffgl::PluginInfoRecord info{};
  ffgl::ExtendedInfoRecord extended{};
  FactoryFn factory;
};

// The record of the plugin this is linked into: each plugin defines it once, beside its factory. Null only before
// static initialisation has built it.
const PluginInfo* GetPluginInfo();

// The sticker effect's factory: allocates one IMAG_Glimmerdrift.
uint64_t CreateInstance(CFFGLPlugin** out);

// Qel Alpha's plugin record and factory: compiled into the plugin itself, beside the exported entry points.
#include "alpha/qel_alpha.h"
#include "host/plugin_info.h"
#include "qel_version.h"

namespace {

uint64_t CreateAlpha(CFFGLPlugin** out) {
  *out = new alpha::QelAlpha();
  return ffgl::kSuccess;
}

const PluginInfo gPluginInfo(CreateAlpha, "QALP", "Qel Alpha", 2, 1, QEL_VERSION_MAJOR, QEL_VERSION_MINOR, 0,
                             "Finds the people in the picture and hands them on as alpha", "");

}  // namespace

const PluginInfo* GetPluginInfo() { return &gPluginInfo; }

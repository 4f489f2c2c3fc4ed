// fxhost --version: fxhost's own version and the plugins it finds by default, each with the version it reports.
#pragma once

#include <string>

namespace fxhost {

// What --version prints: a line for fxhost, then one for each plugin where fxhost looks for it by default (the
// effect, and Qel Alpha beside it), with the version from the plugin's own record or why it has none.
std::string VersionText();

}  // namespace fxhost

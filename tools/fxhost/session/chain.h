// A host's effect stack in fxhost: plugins in front of the positional one (--chain), each one's output the next
// one's input, and settings addressed to one of them by name ("Qel Alpha:Threshold=0.4").
#pragma once

#include <string>
#include <vector>

#include "matte/matte_settings.h"

namespace fxhost {

// The alpha plugin that `--matte neural` puts in front: found beside `plugin`'s library unless `--matte-plugin`
// names one.
std::string AlphaPluginBeside(const std::string& plugin);

// `--matte neural` is the alpha plugin ("Method" "Neural") in front of the chain: it goes first in `chain`, its
// setting first in `sets`, and the matte becomes the input's own alpha, which that plugin hands on. Any other
// matte is left as it is. On failure (no alpha plugin there) prints why and returns false.
bool ResolveNeuralMatte(const std::string& plugin, MatteSettings* matte, std::vector<std::string>* chain,
                        std::vector<std::string>* sets);

// Splits NAME=VALUE settings among the links of a chain named `names` (the positional plugin last): a setting
// "PLUGIN:NAME=VALUE" goes to the link whose plugin is PLUGIN, any other to the last. False with the reason for a
// PLUGIN that is not in the chain.
bool RouteSettings(const std::vector<std::string>& names, const std::vector<std::string>& sets,
                   std::vector<std::vector<std::string>>* perLink, std::string* error);

}  // namespace fxhost

// The matte options, the same for every command that reads an input.
#pragma once

#include <string>

namespace fxhost {

// How the plugin's input gets its alpha (see matte/matte.h).
struct MatteSettings {
  std::string kind = "alpha";  // alpha, key (the --filter graph), motion, plate:PICTURE or neural
  std::string plugin;          // neural: the alpha plugin's library (default: QelAlpha beside the plugin's)
  std::string from;            // a matte clip or PNG frames whose luma becomes the alpha, frame for frame
  double threshold = 0.08;     // colour distance (0 to 1) from the background above which a pixel is the figure
  double soften = 1.5;         // the soft edge's width in pixels of the render size
};

}  // namespace fxhost

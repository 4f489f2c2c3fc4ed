// fxhost sheet: the --look cells drawn by the effect linked into fxhost, the sheet itself in the media module.
#include "commands/commands.h"
#include "modules/media.h"
#include "modules/module_entry.h"
#include "session/chain.h"

namespace fxhost {

int RunSheet(const SheetOptions& options) {
  SheetOptions resolved = options;
  if (!options.look.empty() && !LookCells(options, &resolved.cells)) return 2;
  if (!ResolveNeuralMatte(resolved.plugin, &resolved.matte, &resolved.chain, &resolved.sets)) return 2;
  const auto sheet = reinterpret_cast<MediaSheetEntry>(ModuleEntry(FXHOST_MEDIA_MODULE, kMediaSheetEntry));
  return sheet ? sheet(&resolved) : 1;
}

}  // namespace fxhost

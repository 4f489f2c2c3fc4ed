// Placeholder physics passes (replaced by the real passes).
#include "fx/fx_base.h"

void FXBase::RunBodyPhysics(const FrameContext&, float, float) {}
void FXBase::RunInertiaPrefilter(const FrameContext&) {}

// Placeholder debris system (replaced by the real simulation and drawing).
#include "fx/fx_base.h"

bool FXBase::EnsureDebrisResources(int, int) { return false; }
void FXBase::RunDebrisSection(const FrameContext&) {}
void FXBase::ReleaseDebris() {}

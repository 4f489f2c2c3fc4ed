// Placeholder analysis passes (replaced by the real passes).
#include "fx/fx_base.h"

void FXBase::RunInputStabiliser(FrameContext&) {}
void FXBase::RunRevealField(FrameContext&) {}
void FXBase::RunMaskField(const FrameContext&) {}
void FXBase::RunMotionField(const FrameContext&) {}
void FXBase::UpdateFrameInterval(double) {}

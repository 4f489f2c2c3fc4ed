// Placeholder memory passes (replaced by the real passes).
#include "fx/fx_base.h"

void FXBase::CaptureHistory(const FrameContext&) {}
void FXBase::RunPrePass(const FrameContext&) {}
void FXBase::RunStatePasses(const FrameContext&) {}
void FXBase::BindMemoryUniforms(ShaderProgram&, TextureUnits&, const FrameContext&) {}

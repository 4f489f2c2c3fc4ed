// The per-thread switch that turns GL deletes into forgetting names.
#include "frame/gl_names.h"

namespace ffglex {

namespace {
thread_local bool gForgetting = false;
}  // namespace

bool DeletesAllowed() { return !gForgetting; }

ScopedForgetNames::ScopedForgetNames() : previous(gForgetting) { gForgetting = true; }
ScopedForgetNames::~ScopedForgetNames() { gForgetting = previous; }

}  // namespace ffglex

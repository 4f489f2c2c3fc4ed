// The parameter behind each field of FrameValues, by name in one table.
#include "fx/frame_values.h"

namespace {

struct Binding {
  const char* name;
  float FrameValues::*field;
};

// A row's position is also its index in `bound`, so Bind, Read and Get all depend on this one
// order. A new field needs a row here and a higher kCount.
constexpr Binding kBindings[] = {
    {"Inertia", &FrameValues::inertia},         {"Edge_Smooth", &FrameValues::edgeSmooth},
    {"Scope", &FrameValues::scope},             {"Mask_Source", &FrameValues::maskSource},
    {"Luma_Key", &FrameValues::lumaKey},        {"Motion_Sens", &FrameValues::motionSens},
    {"Motion_Decay", &FrameValues::motionDecay}, {"Motion_Mode", &FrameValues::motionMode},
    {"Motion", &FrameValues::motion},           {"Studio_3D", &FrameValues::studio3D},
    {"Debris", &FrameValues::debris},           {"Collide", &FrameValues::collide},
    {"Ground", &FrameValues::ground},           {"Material", &FrameValues::material},
    {"Render_Scale", &FrameValues::renderScale},
};

}  // namespace

void FrameValueSource::Bind(const std::vector<std::shared_ptr<ffglqs::Param>>& params) {
  static_assert(std::size(kBindings) == kCount);
  for (size_t k = 0; k < kCount; ++k) {
    // Cleared first, so that a second Bind keeps no pointer from an earlier list.
    bound[k] = nullptr;
    for (const auto& p : params)
      if (p->name == kBindings[k].name) {
        // The first match wins. The pointer does not own the parameter, so a shared_ptr elsewhere
        // must keep it alive for as long as values are read.
        bound[k] = p.get();
        break;
      }
  }
}

FrameValues FrameValueSource::Read() const {
  FrameValues values;
  for (size_t k = 0; k < kCount; ++k)
    if (bound[k] != nullptr) values.*kBindings[k].field = bound[k]->CpuValue();
  return values;
}

float FrameValueSource::Get(float FrameValues::*field) const {
  // A field without a row gives 0, like a parameter that was not declared.
  for (size_t k = 0; k < kCount; ++k)
    if (kBindings[k].field == field) return bound[k] != nullptr ? bound[k]->CpuValue() : 0.0f;
  return 0.0f;
}

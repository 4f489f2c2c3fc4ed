// The linked-in effect as a chain link: its GL set-up, host time, frames and release, called directly.
#include "session/effect_stage.h"

#include <cstring>

#include "fx/fx_base.h"
#include "host/plugin_info.h"

namespace fxhost {

// Drives an effect held by reference through direct method calls, so that the frame driver can use
// it like any other stage. Create sets up the GL side and marks the stage as created, SendClock
// and Run then serve each frame, and Release undoes Create. DescribeEffect and LinkedEffect
// present the same effect to a session as a parameter table with set and get callbacks.
bool EffectStage::Create(int width, int height, std::string* error) {
  Release();
  if (effect.SetupGL({0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height)}) != ffgl::kSuccess) {
    if (error) *error = "the effect could not set up its GL resources";
    return false;
  }
  created = true;
  return true;
}

void EffectStage::SendClock(const hostkit::HostFrame& frame) {
  effect.SetHostTime(frame.time);
  if (frame.beat) effect.SetBeat(frame.bpm, frame.barPhase);
}

bool EffectStage::Run(const ffgl::HostTexture& input, GLuint framebuffer) {
  // The request takes pointers to a non-const texture, hence the local copy. It points into this
  // stack frame, so it is valid only until Run returns.
  ffgl::HostTexture texture = input;
  ffgl::HostTexture* inputs[1] = {&texture};
  const ffgl::ProcessRequest request{1, inputs, framebuffer};
  return effect.ProcessFrame(request) == ffgl::kSuccess;
}

bool EffectStage::StartingUp() const { return effect.StartingUp(); }

void EffectStage::Release() {
  // The flag lets Release run before a first Create, as Create itself does, or twice in a row
  // without a second ReleaseGL.
  if (created) effect.ReleaseGL();
  created = false;
}

std::vector<hostkit::ParamDescription> DescribeEffect(const FXBase& effect) {
  std::vector<hostkit::ParamDescription> out;
  for (const ParameterInfo& info : effect.paramInfos) {
    hostkit::ParamDescription d;
    d.index = info.index;
    d.name = info.name;
    d.displayName = info.displayName;
    d.type = info.type;
    d.defaultValue = info.defaultValue;
    d.minimum = info.minimum;
    d.maximum = info.maximum;
    if (info.type == ffgl::kTypeOption)
      for (const auto& e : info.elements) d.options.push_back(e.name);
    out.push_back(std::move(d));
  }
  return out;
}

LinkedPlugin LinkedEffect(FXBase& effect, EffectStage& stage) {
  const ffgl::PluginInfoRecord& info = GetPluginInfo()->info;
  // strnlen stops at the array's end, so a name that fills its field with no terminating zero is
  // still read within bounds.
  return {.name = std::string(info.name, strnlen(info.name, sizeof info.name)),
          .id = std::string(info.uniqueId, strnlen(info.uniqueId, sizeof info.uniqueId)),
          .stage = &stage,
          .params = DescribeEffect(effect),
          .set = [&effect](uint32_t i, float v) { effect.SetParameterFloat(i, v); },
          .get = [&effect](uint32_t i) { return effect.ParameterFloat(i); }};
}

}  // namespace fxhost

// A chain link that is the effect linked into fxhost (not the plugin library): what the fields dump, the --look
// sheets and bench's section times draw through, since they read the effect's own targets and texts.
#pragma once

#include <vector>

#include "frame_stage.h"
#include "plugin_host.h"
#include "session/render_session.h"

class FXBase;

namespace fxhost {

class EffectStage final : public hostkit::FrameStage {
 public:
  // `effect` outlives the stage.
  explicit EffectStage(FXBase& effect) : effect(effect) {}
  EffectStage(const EffectStage&) = delete;
  EffectStage& operator=(const EffectStage&) = delete;

  bool Create(int width, int height, std::string* error) override;
  void SendClock(const hostkit::HostFrame& frame) override;
  bool Run(const ffgl::HostTexture& input, GLuint framebuffer) override;
  bool StartingUp() const override;
  void Release() override;

 private:
  FXBase& effect;
  bool created = false;
};

// The parameter table of an effect linked into fxhost, in the form the plugin host reports it.
std::vector<hostkit::ParamDescription> DescribeEffect(const FXBase& effect);
// `effect`, drawn by `stage`, as the plugin of a session (both outlive it), named as the plugin it is linked from.
LinkedPlugin LinkedEffect(FXBase& effect, EffectStage& stage);

}  // namespace fxhost

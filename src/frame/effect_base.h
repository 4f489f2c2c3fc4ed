// The generic effect base: main program, quad, effect clock, default uniforms and parameter uniforms.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "frame/screen_quad.h"
#include "frame/shader_program.h"
#include "host/params.h"
#include "host/plugin.h"
#include "platform/platform.h"

namespace ffglqs {

// The version line and the default uniforms every fragment text of the effect base starts with.
extern const char* const kPluginPreamble;
// The input's sampler, declared after the preamble of every main fragment text of an effect.
inline constexpr const char* kInputTexture = "inputTexture";

class Plugin : public CFFGLPlugin {
 public:
  explicit Plugin(bool supportTopLeft);
  ~Plugin() override;

  // Host-facing operations.
  uint64_t SetupGL(const ffgl::HostViewport& viewport) override;
  uint64_t ReleaseGL() override;
  uint64_t ProcessFrame(const ffgl::ProcessRequest& request) override;
  const char* ParameterDisplay(uint32_t index) override;
  uint64_t SetParameterFloat(uint32_t index, float value) override;
  uint64_t SetParameterText(uint32_t index, const char* text) override;
  float ParameterFloat(uint32_t index) override;
  const char* ParameterText(uint32_t index) override;
  void SetAudioRate(int32_t rate) override;

  // Hooks of the effect base.
  virtual uint64_t OnSetup();
  virtual void BeforeRender();
  virtual uint64_t RenderFrame(const ffgl::ProcessRequest& request);
  virtual void OnRelease();
  // The program this frame's parameter and default uniforms go to: the main program unless an effect keeps
  // variants of it.
  virtual ShaderProgram& FrameProgram() { return mainProgram; }

  void SetEffectFragment(const std::string& text) { effectFragment = text; }
  // Preamble + one uniform declaration per parameter + text.
  std::string ComposeFragment(const std::string& text) const;

  // Declaring parameters (constructor only). A range, option, event or boolean returns the handle its reader keeps;
  // the other kinds their index.
  uint32_t AddParam(const std::shared_ptr<Param>& param);
  RangeHandle AddRange(const std::shared_ptr<ParamRange>& param);
  OptionHandle AddOption(const std::shared_ptr<ParamOption>& param);
  EventHandle AddEvent(const std::shared_ptr<ParamEvent>& param);
  BoolHandle AddBool(const std::shared_ptr<ParamBool>& param);
  uint32_t AddFFT(const std::shared_ptr<ParamFFT>& param);
  uint32_t AddText(const std::shared_ptr<ParamText>& param);
  // Three consecutive objects name, name_green, name_blue uploaded as one vec3.
  void AddRGBColor(const std::string& name, float r, float g, float b);
  // Four consecutive objects name, name_saturation, name_brightness, name_alpha uploaded as one vec4 (RGB + alpha).
  void AddHSBColor(const std::string& name, float h, float s, float v, float a);

  // Every parameter's display name: its name with blanks for underscores ("Motion_Sens" shows "Motion Sens"), the
  // names being the shaders' uniform names.
  void ShowNamesWithBlanks();

  // The first parameter whose name equals the given one exactly.
  std::shared_ptr<Param> FindParam(std::string_view name) const;
  // Its value as shaders read it (an option its selected index), or the fallback when the instance has no such
  // parameter.
  float ParamValue(std::string_view name, float fallback) const;

  // Uploads the parameter uniforms to the current program through its location cache.
  void UploadParameterUniforms(ShaderProgram& target);
  // Uploads time, deltaTime, frame, resolution, bpm and phase.
  void UploadDefaultUniforms(ShaderProgram& target);

  // Whether the main fragment text gets a uniform per parameter, uploaded every frame by name; off for an effect
  // whose shaders declare what they read and whose passes set it from their handles.
  bool parameterUniforms = true;
  std::string effectFragment;
  std::vector<std::shared_ptr<Param>> params;
  ShaderProgram mainProgram;
  ScreenQuad quad;
  float time = 0.0f;
  float deltaTime = 0.0f;
  float lastTime = 0.0f;
  int32_t frame = 0;
  int64_t start = 0;
  std::string fragmentPreamble;
  std::string vertexText;
  // The context SetupGL ran in: the owner of every GL name of the instance.
  platform::GLContextHandle glContext = nullptr;

 private:
  void AdvanceClock();
  uint32_t AddInfo(ParameterInfo info);
};

class Effect : public Plugin {
 public:
  explicit Effect(bool supportTopLeft);
  ~Effect() override;

  uint64_t RenderFrame(const ffgl::ProcessRequest& request) override;
};

// HSB to RGB as the colour-group upload uses it.
void HueToRGB(float h, float s, float v, float* r, float* g, float* b);

// Which clock the process runs on: chosen once, at the first frame of any instance.
bool UsesTransportClock();

}  // namespace ffglqs

// Effect base: set-up and release of the main program and quad, the clock, and the uniform uploads.
#include "frame/effect_base.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "frame/gl_names.h"
#include "frame/host_state.h"
#include "frame/scoped_bindings.h"
#include "platform/platform.h"
#include "shader_sources.h"

namespace ffglqs {

namespace {
// Shared by every instance: a pointer from code 7 is valid until the next code 7 call. Sixteen visible
// characters and a terminating zero that is always there, for hosts that read it as a C string.
constexpr size_t kDisplayChars = 16;
char gDisplayBuffer[kDisplayChars + 1];

}  // namespace

// The #version line has to stay first, since GLSL accepts nothing but blanks and comments before
// it. The uniform names are the ones UploadDefaultUniforms sets by string, so a rename must be
// made in both places.
const char* const kPluginPreamble =
    "#version 410 core\n"
    "out vec4 fragColor;\n"
    "uniform vec2 resolution;\n"
    "uniform float time;\n"
    "uniform float deltaTime;\n"
    "uniform int frame;\n"
    "uniform float bpm;\n"
    "uniform float phase;\n";

namespace {

bool IsTextType(uint32_t type) { return type == ffgl::kTypeText || type == ffgl::kTypeFile; }

bool IsRGBGroup(const std::vector<std::shared_ptr<Param>>& p, size_t i) {
  // The size test comes first so that p[i + 1] and p[i + 2] are not read past the end. A group is
  // recognised by the types of neighbours alone, not by their names.
  return i + 2 < p.size() && p[i]->type == ffgl::kTypeRed && p[i + 1]->type == ffgl::kTypeGreen &&
         p[i + 2]->type == ffgl::kTypeBlue;
}

bool IsHSBAGroup(const std::vector<std::shared_ptr<Param>>& p, size_t i) {
  return i + 3 < p.size() && p[i]->type == ffgl::kTypeHue && p[i + 1]->type == ffgl::kTypeSaturation &&
         p[i + 2]->type == ffgl::kTypeBrightness && p[i + 3]->type == ffgl::kTypeAlpha;
}
}  // namespace

bool UsesTransportClock() {
  // The static is initialised at the first call, so setting the variable later changes nothing and
  // lastTime never mixes readings of two clocks.
  static const bool transport = platform::HasEnv("FX_DEMO_CLOCK");
  return transport;
}

// The hue circle is cut into six sectors: k is the sector, f the position within it, and p, q and
// u are the low, falling and rising channel levels. For h 0.25, s 0.5, v 0.8: h6 is 1.5, k is 1, f
// is 0.5, p is 0.4 and q is 0.6, so the result is (0.6, 0.8, 0.4).
void HueToRGB(float h, float s, float v, float* r, float* g, float* b) {
  // A hue of 1 is the same red as 0. Without the wrap k would be 6, and the default case with f at
  // 0 would give magenta.
  if (h == 1.0f) h = 0.0f;
  if (s == 0.0f) {
    *r = *g = *b = v;
    return;
  }
  const float h6 = h * 6.0f;
  const float k = std::floor(h6);
  const float f = h6 - k;
  const float p = v * (1.0f - s);
  const float q = v * (1.0f - s * f);
  const float u = v * (1.0f - s * (1.0f - f));
  switch (static_cast<int>(k)) {
    case 0: *r = v; *g = u; *b = p; break;
    case 1: *r = q; *g = v; *b = p; break;
    case 2: *r = p; *g = v; *b = u; break;
    case 3: *r = p; *g = q; *b = v; break;
    case 4: *r = u; *g = p; *b = v; break;
    default: *r = v; *g = p; *b = q; break;
  }
}

// The real-time clock counts from construction, not from the first frame, so the first deltaTime
// also covers the wait between the two.
Plugin::Plugin(bool supportTopLeft)
    : CFFGLPlugin(supportTopLeft), start(platform::RealTimeNanoseconds()), fragmentPreamble(kPluginPreamble) {}

Plugin::~Plugin() = default;

// The index is the size of params before the new object is in it, so each caller must push its
// parameter right after this call. paramInfos[i] and params[i] then describe the same parameter,
// which AdvanceClock relies on.
uint32_t Plugin::AddInfo(ParameterInfo info) {
  info.index = static_cast<uint32_t>(params.size());
  paramInfos.push_back(std::move(info));
  return paramInfos.back().index;
}

namespace {
// The description every parameter starts from: its name, type, one unnamed element and its value as default.
ParameterInfo Describe(const Param& param) {
  ParameterInfo info;
  info.name = param.name;
  info.type = param.type;
  info.elements.push_back({});
  info.defaultValue = param.value;
  return info;
}
}  // namespace

uint32_t Plugin::AddParam(const std::shared_ptr<Param>& param) {
  const uint32_t index = AddInfo(Describe(*param));
  params.push_back(param);
  return index;
}

// The handle holds a raw pointer next to the index. It stays valid because params shares ownership
// of the object, so entries must not be dropped while handles are in use.
RangeHandle Plugin::AddRange(const std::shared_ptr<ParamRange>& param) {
  ParameterInfo info = Describe(*param);
  info.minimum = param->minimum;
  info.maximum = param->maximum;
  const uint32_t index = AddInfo(std::move(info));
  params.push_back(param);
  return {param.get(), index};
}

OptionHandle Plugin::AddOption(const std::shared_ptr<ParamOption>& param) {
  ParameterInfo info = Describe(*param);
  // Drops the unnamed element Describe put in, so that element k is option k. Three options get
  // the values 0, 1 and 2.
  info.elements.clear();
  for (size_t k = 0; k < param->options.size(); ++k)
    info.elements.push_back({param->options[k], static_cast<float>(k)});
  const uint32_t index = AddInfo(std::move(info));
  params.push_back(param);
  return {param.get(), index};
}

EventHandle Plugin::AddEvent(const std::shared_ptr<ParamEvent>& param) { return {param.get(), AddParam(param)}; }

BoolHandle Plugin::AddBool(const std::shared_ptr<ParamBool>& param) { return {param.get(), AddParam(param)}; }

uint32_t Plugin::AddFFT(const std::shared_ptr<ParamFFT>& param) {
  ParameterInfo info = Describe(*param);
  info.usage = ffgl::kUsageFFT;
  // One element per bin: the host writes the spectrum into these elements and AdvanceClock copies
  // them to the bins by position.
  info.elements.assign(param->bins.size(), {});
  const uint32_t index = AddInfo(std::move(info));
  params.push_back(param);
  return index;
}

uint32_t Plugin::AddText(const std::shared_ptr<ParamText>& param) {
  ParameterInfo info = Describe(*param);
  info.defaultText = param->text;
  // The cast finds a file parameter handed in as its text base, and a plain text parameter simply
  // gets no extensions.
  if (auto file = std::dynamic_pointer_cast<ParamFile>(param)) info.fileExtensions = file->extensions;
  const uint32_t index = AddInfo(std::move(info));
  params.push_back(param);
  return index;
}

// The three must stay adjacent and in this order, because IsRGBGroup finds them by position. Only
// the first name becomes a uniform; the green and blue names serve the host side.
void Plugin::AddRGBColor(const std::string& name, float r, float g, float b) {
  AddParam(std::make_shared<Param>(name, ffgl::kTypeRed, r));
  AddParam(std::make_shared<Param>(name + "_green", ffgl::kTypeGreen, g));
  AddParam(std::make_shared<Param>(name + "_blue", ffgl::kTypeBlue, b));
}

void Plugin::AddHSBColor(const std::string& name, float h, float s, float v, float a) {
  AddParam(std::make_shared<Param>(name, ffgl::kTypeHue, h));
  AddParam(std::make_shared<Param>(name + "_saturation", ffgl::kTypeSaturation, s));
  AddParam(std::make_shared<Param>(name + "_brightness", ffgl::kTypeBrightness, v));
  AddParam(std::make_shared<Param>(name + "_alpha", ffgl::kTypeAlpha, a));
}

// Reaches only the parameters declared before the call, so it belongs after the last Add call of a
// constructor.
void Plugin::ShowNamesWithBlanks() {
  for (uint32_t i = 0; i < ParamInfoCount(); ++i) {
    std::string shown = paramInfos[i].name;
    std::replace(shown.begin(), shown.end(), '_', ' ');
    SetDisplayName(i, shown, false);
  }
}

std::shared_ptr<Param> Plugin::FindParam(std::string_view name) const {
  for (const auto& p : params)
    if (p->name == name) return p;
  return nullptr;
}

float Plugin::ParamValue(std::string_view name, float fallback) const {
  for (const auto& p : params)
    if (p->name == name) return p->ShaderValue();
  return fallback;
}

// Walks the parameters with the same grouping as UploadParameterUniforms, so each declaration has
// an upload of matching type. A new parameter kind needs a branch in both. Spectrum buffers are
// skipped in both.
std::string Plugin::ComposeFragment(const std::string& text) const {
  std::string out = fragmentPreamble;
  for (size_t i = 0; parameterUniforms && i < params.size();) {
    if (IsRGBGroup(params, i)) {
      out += "uniform vec3 " + params[i]->name + ";\n";
      i += 3;
    } else if (IsHSBAGroup(params, i)) {
      out += "uniform vec4 " + params[i]->name + ";\n";
      i += 4;
    } else {
      const uint32_t type = params[i]->type;
      if (type == ffgl::kTypeBoolean || type == ffgl::kTypeEvent)
        out += "uniform bool " + params[i]->name + ";\n";
      else if (type != ffgl::kTypeBuffer)
        out += "uniform float " + params[i]->name + ";\n";
      i += 1;
    }
  }
  out += text;
  return out;
}

void Plugin::UploadParameterUniforms(ShaderProgram& target) {
  for (size_t i = 0; i < params.size();) {
    const Param& p = *params[i];
    if (IsRGBGroup(params, i)) {
      target.SetVec3(p.name, params[i]->value, params[i + 1]->value, params[i + 2]->value);
      i += 3;
    } else if (IsHSBAGroup(params, i)) {
      float r, g, b;
      // The shader receives RGB although the parameters hold hue, saturation and brightness; alpha
      // passes through unchanged.
      HueToRGB(params[i]->value, params[i + 1]->value, params[i + 2]->value, &r, &g, &b);
      target.SetVec4(p.name, r, g, b, params[i + 3]->value);
      i += 4;
    } else {
      if (p.type == ffgl::kTypeBoolean || p.type == ffgl::kTypeEvent)
        target.SetInt(p.name, p.Current() != 0.0f ? 1 : 0);
      else if (p.type != ffgl::kTypeBuffer)
        target.SetFloat(p.name, p.ShaderValue());
      i += 1;
    }
  }
}

void Plugin::UploadDefaultUniforms(ShaderProgram& target) {
  target.SetFloat("time", time);
  target.SetFloat("deltaTime", deltaTime);
  target.SetInt("frame", frame);
  target.SetVec2("resolution", static_cast<float>(viewport.width), static_cast<float>(viewport.height));
  target.SetFloat("bpm", bpm);
  target.SetFloat("phase", barPhase);
}

uint64_t Plugin::SetupGL(const ffgl::HostViewport& vp) {
  ffglex::ScopedHostState hostState;
  // Recorded before anything is created, so that a ReleaseGL after a failed step sees its own
  // context and really deletes what was made so far.
  glContext = platform::CurrentGLContext();
  const std::string fragment = ComposeFragment(effectFragment);
  if (!mainProgram.Create(vertexText, fragment)) {
    ReleaseGL();
    return ffgl::kFail;
  }
  if (!quad.Create()) {
    ReleaseGL();
    return ffgl::kFail;
  }
  // A failure here, or in either step before it, ends in ReleaseGL, which calls OnRelease. That
  // hook must therefore cope with a set-up that never ran or stopped halfway.
  if (OnSetup() == ffgl::kFail) {
    ReleaseGL();
    return ffgl::kFail;
  }
  viewport = vp;
  return ffgl::kSuccess;
}

uint64_t Plugin::ReleaseGL() {
  // In its own context the names are deleted, with the host's state kept. Released away from it (a host that
  // lost it, or called late) or never set up in one, the instance forgets its names and makes no GL call at all.
  std::optional<ffglex::ScopedHostState> hostState;
  // Both guards are declared outside the branch so that the chosen one lives until the function
  // returns, covering the two releases and OnRelease.
  std::optional<ffglex::ScopedForgetNames> forget;
  // The null test keeps an instance that was never set up from matching a current context that is
  // null as well.
  if (glContext != nullptr && glContext == platform::CurrentGLContext())
    hostState.emplace();
  else
    forget.emplace();
  mainProgram.Release();
  quad.Release();
  OnRelease();
  return ffgl::kSuccess;
}

void Plugin::AdvanceClock() {
  ++frame;
  if (UsesTransportClock()) {
    // Wrapping keeps the float fine enough for animation: below 4096 neighbouring values are at
    // most 1/4096 apart, while an unbounded host time would grow coarser.
    const float t = static_cast<float>(std::fmod(hostTime, 4096.0));
    float d = t - lastTime;
    // A jump from 10 to 12 counts as 0.25. A step backwards, including the wrap from 4095.9 to
    // 0.1, counts as 0, and the negated comparison also turns NaN into 0.
    if (d > 0.25f)
      d = 0.25f;
    else if (!(d > 0.0f))
      d = 0.0f;
    time = t;
    deltaTime = d;
    lastTime = t;
  } else {
    const int64_t now = platform::RealTimeNanoseconds();
    const float t = static_cast<float>(now - start) / 1000000.0f / 1000.0f;
    time = t;
    deltaTime = t - lastTime;
    lastTime = t;
  }
  // Spectrum bins follow the element values the host set since the last frame.
  for (size_t i = 0; i < params.size(); ++i) {
    if (params[i]->type != ffgl::kTypeBuffer) continue;
    // The unchecked cast relies on every parameter of buffer type being a ParamFFT, so no other
    // class may be declared with that type.
    auto* fft = static_cast<ParamFFT*>(params[i].get());
    const auto& elements = paramInfos[i].elements;
    for (size_t b = 0; b < fft->bins.size() && b < elements.size(); ++b) fft->bins[b] = elements[b].value;
  }
}

// The clock moves first so that the uploads carry this frame's time. The program is made current
// before them because glUniform calls act on the current program. BeforeRender comes after the
// uploads, so a parameter value it changes reaches these uniforms only on the next frame.
uint64_t Plugin::ProcessFrame(const ffgl::ProcessRequest& request) {
  ffglex::ScopedHostState hostState;
  AdvanceClock();
  ShaderProgram& program = FrameProgram();
  glUseProgram(program.Handle());
  UploadDefaultUniforms(program);
  if (parameterUniforms) UploadParameterUniforms(program);
  BeforeRender();
  const uint64_t result = RenderFrame(request);
  for (const auto& p : params)
    if (dynamic_cast<ParamTrigger*>(p.get())) p->value = 0.0f;
  return result;
}

uint64_t Plugin::OnSetup() { return ffgl::kSuccess; }
void Plugin::BeforeRender() {}
void Plugin::OnRelease() {}

uint64_t Plugin::RenderFrame(const ffgl::ProcessRequest&) {
  // Bound again because FrameProgram may have chosen another program and BeforeRender may have
  // switched it.
  ScopedProgram use(mainProgram.Handle());
  quad.Draw();
  return ffgl::kSuccess;
}

const char* Plugin::ParameterDisplay(uint32_t index) {
  // The failure code travels as a pointer value. Callers must compare against it before reading,
  // as it points to no text.
  if (index >= params.size() || IsTextType(params[index]->type))
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(ffgl::kFail));
  // The "%f" form (six digits after the point) without the process locale: a host running with a comma
  // decimal separator still gets "0.350000". The text of any float is at most 47 characters.
  char text[64];
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, static_cast<double>(params[index]->Current()), std::chars_format::fixed, 6);
  const size_t length = error == std::errc() ? static_cast<size_t>(end - text) : 0;
  // Clearing the whole buffer removes the tail of a longer earlier text and leaves the last byte
  // zero. The copy stops at sixteen characters, so 1e10 shows as "10000000000.0000".
  std::memset(gDisplayBuffer, 0, sizeof gDisplayBuffer);
  std::memcpy(gDisplayBuffer, text, std::min(length, kDisplayChars));
  return gDisplayBuffer;
}

uint64_t Plugin::SetParameterFloat(uint32_t index, float value) {
  if (index >= params.size()) return ffgl::kFail;
  params[index]->Assign(value);
  return ffgl::kSuccess;
}

uint64_t Plugin::SetParameterText(uint32_t index, const char* text) {
  if (index >= params.size()) return ffgl::kFail;
  auto* p = dynamic_cast<ParamText*>(params[index].get());
  if (!p) return ffgl::kFail;
  // A null pointer clears the text rather than failing.
  p->text = text ? text : "";
  return ffgl::kSuccess;
}

float Plugin::ParameterFloat(uint32_t index) { return index < params.size() ? params[index]->Current() : 0.0f; }

const char* Plugin::ParameterText(uint32_t index) {
  if (index < params.size())
    if (auto* p = dynamic_cast<ParamText*>(params[index].get())) return p->text.c_str();
  return reinterpret_cast<const char*>(static_cast<uintptr_t>(ffgl::kFail));
}

void Plugin::SetAudioRate(int32_t rate) {
  CFFGLPlugin::SetAudioRate(rate);
  for (const auto& p : params)
    if (auto* fft = dynamic_cast<ParamFFT*>(p.get())) fft->SetSampleRate(rate);
}

Effect::Effect(bool supportTopLeft) : Plugin(supportTopLeft) {
  minInputs = 1;
  maxInputs = 1;
  // Appended in the constructor because ComposeFragment reads the preamble at set-up. It lands
  // after the #version line and before the parameter uniforms.
  fragmentPreamble += std::string("in vec2 i_uv;\nuniform sampler2D ") + kInputTexture + ";\n";
  vertexText = kEffectVS;
}

Effect::~Effect() = default;

uint64_t Effect::RenderFrame(const ffgl::ProcessRequest& request) {
  // Without an input nothing is drawn and the frame reports failure; ProcessFrame still resets the
  // triggers.
  if (request.inputCount == 0 || request.inputs == nullptr || request.inputs[0] == nullptr) return ffgl::kFail;
  const ffgl::HostTexture& input = *request.inputs[0];
  glUseProgram(mainProgram.Handle());
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, input.handle);
  mainProgram.SetInt(kInputTexture, 0);
  // The image may fill only part of its texture, so maxUV is the used share: 1920 of 2048 texels
  // gives 0.9375.
  mainProgram.SetVec2("maxUV", static_cast<float>(input.width) / static_cast<float>(input.hardwareWidth),
                      static_cast<float>(input.height) / static_cast<float>(input.hardwareHeight));
  quad.Draw();
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glUseProgram(0);
  return ffgl::kSuccess;
}

}  // namespace ffglqs

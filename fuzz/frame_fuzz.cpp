// libFuzzer target: one instance on a small llvmpipe context driven through plugMain with hostile
// parameter values, host times, beats, resizes, odd input textures, connects, debris and render-scale
// switches and frames. After every frame: no GL error, the host's framebuffer bindings, viewport and
// other state as they were, and every pixel of the float host framebuffer finite with rgb <= a.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <GL/glew.h>

#include "fuzz_input.h"
#include "gl_helpers.h"
#include "headless_gl.h"
#include "host/ffgl_records.h"

extern "C" uint64_t plugMain(uint32_t functionCode, uint64_t inputValue, void* instanceId);

namespace {

constexpr int kMaxOps = 48;
constexpr int kMaxFrames = 10;
// On llvmpipe a frame costs about as much as its analysis-field passes: 480 texels wide and as many rows
// as the instance viewport's aspect asks for (16 to 1920). Each input may spend this many field rows on
// frames that render (five 16:9 frames, ten 4:1 ones) and always gets two frames, so portrait and
// degenerate viewports still reach a second, temporal frame without taking seconds each.
constexpr long kFieldRowBudget = 1200;
constexpr int kMinFrames = 2;

// Field rows the plugin renders for an instance viewport, as its frame pipeline sizes them.
long FieldRows(uint32_t w, uint32_t h) {
  const double ratio = static_cast<double>(std::max(1u, h)) / static_cast<double>(std::max(1u, w));
  return std::lround(std::clamp(480.0 * ratio, 16.0, 1920.0));
}

uint64_t Ptr(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

[[noreturn]] void Fault(const std::string& what) {
  std::fprintf(stderr, "frame fuzz invariant broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Host framebuffer sizes: the drawable the host hands over, including degenerate and very wide ones.
struct Size {
  int w, h;
};
constexpr Size kHostSizes[] = {{64, 36}, {1, 1}, {2, 3}, {17, 9}, {1024, 2}, {3, 200}, {96, 54}};
constexpr int kHostSizeCount = sizeof kHostSizes / sizeof kHostSizes[0];

// Input textures: picture size within a hardware size, with bytes that need not be premultiplied.
struct InputShape {
  uint32_t w, h, hw, hh;
};
constexpr InputShape kInputs[] = {
    {32, 18, 32, 18},  // exact
    {1, 1, 1, 1},      // one texel
    {20, 11, 64, 32},  // hardware larger than the picture
    {0, 0, 16, 16},    // picture size 0: the frame must fail cleanly
    {16, 0, 16, 16},   // zero height only
    {64, 32, 32, 16},  // picture claimed larger than the texture
    {7, 300, 8, 300},  // tall
};
constexpr int kInputCount = sizeof kInputs / sizeof kInputs[0];

struct World {
  hostkit::HeadlessGL gl;
  hostkit::HostTarget hosts[kHostSizeCount];
  GLuint textures[kInputCount] = {};
  std::vector<float> pixels;
  void* keeper = nullptr;
  bool ready = false;

  bool Create() {
    std::string error;
    if (!gl.Create(&error)) {
      std::fprintf(stderr, "no GL context: %s\n", error.c_str());
      return false;
    }
    for (int i = 0; i < kHostSizeCount; ++i)
      if (!hosts[i].Create(kHostSizes[i].w, kHostSizes[i].h, GL_RGBA32F)) return false;
    uint32_t seed = 12345;
    for (int i = 0; i < kInputCount; ++i) {
      const int hw = static_cast<int>(kInputs[i].hw), hh = static_cast<int>(kInputs[i].hh);
      std::vector<uint8_t> rgba(static_cast<size_t>(hw) * hh * 4);
      for (uint8_t& b : rgba) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
      }
      textures[i] = hostkit::UploadTexture(rgba, hw, hh);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return hostkit::DrainGLErrors().empty();
  }

  // An instance that lives as long as the process and has compiled every program once (debris and
  // scaled output included), so the program cache hands them to each fuzzed instance without the
  // second-long llvmpipe compiles.
  void WarmProgramCache(int debris, int material, int renderScale) {
    ffgl::HostViewport vp{0, 0, 64, 36};
    const uint64_t r = plugMain(ffgl::kInstantiateGL, Ptr(&vp), nullptr);
    if (r == ffgl::kFail) return;
    keeper = reinterpret_cast<void*>(static_cast<uintptr_t>(r));
    auto set = [&](int index, float v) {
      ffgl::SetParameterRecord rec{static_cast<uint32_t>(index), ffgl::FloatResult(v)};
      if (index >= 0) plugMain(ffgl::kSetParameter, Ptr(&rec), keeper);
    };
    ffgl::HostTexture tex{kInputs[0].w, kInputs[0].h, kInputs[0].hw, kInputs[0].hh, textures[0]};
    ffgl::HostTexture* inputs[1] = {&tex};
    ffgl::ProcessRequest request{1, inputs, hosts[0].framebuffer};
    glBindFramebuffer(GL_FRAMEBUFFER, hosts[0].framebuffer);
    glViewport(0, 0, hosts[0].width, hosts[0].height);
    set(renderScale, 3.0f);
    plugMain(ffgl::kProcessOpenGL, Ptr(&request), keeper);
    set(debris, 1.0f);
    set(material, 1.0f);
    plugMain(ffgl::kProcessOpenGL, Ptr(&request), keeper);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    hostkit::DrainGLErrors();
  }
};

World& TheWorld() {
  static World* world = [] {
    auto* w = new World;  // lives for the process: the context must outlast every instance
    w->ready = w->Create();
    return w;
  }();
  return *world;
}

void CheckFrame(World& w, int hostIndex, const hostkit::GLStateSnapshot& before, uint64_t result) {
  if (result != ffgl::kSuccess && result != ffgl::kFail) Fault("frame returned neither success nor failure");
  const std::string errors = hostkit::DrainGLErrors();
  if (!errors.empty()) Fault("GL error after a frame: " + errors);
  const hostkit::GLStateSnapshot after = hostkit::GLStateSnapshot::Take();
  if (!(before == after)) Fault("host state changed: before " + before.Describe() + " after " + after.Describe());
  const hostkit::HostTarget& host = w.hosts[hostIndex];
  w.pixels = hostkit::ReadPixelsFloat(host.framebuffer, host.width, host.height);
  // ReadPixelsFloat leaves its framebuffer bound; put the host's binding back for the next call.
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(before.drawFbo));
  for (size_t i = 0; i + 3 < w.pixels.size(); i += 4) {
    const float* p = &w.pixels[i];
    for (int k = 0; k < 4; ++k)
      if (!std::isfinite(p[k])) Fault("non-finite output pixel " + std::to_string(i / 4));
    const float a = p[3];
    if (a < -1e-6f || a > 1.0f + 1e-4f) Fault("alpha out of range at pixel " + std::to_string(i / 4));
    for (int k = 0; k < 3; ++k)
      if (p[k] < -1e-6f || p[k] > a + 1e-4f)
        Fault("rgb above alpha at pixel " + std::to_string(i / 4) + ": " + std::to_string(p[k]) + " > " +
              std::to_string(a));
  }
}

// Index of a named parameter in the plugin's table, or -1.
int ParamIndex(const char* name) {
  const uint64_t n = plugMain(ffgl::kGetNumParameters, 0, nullptr);
  for (uint64_t i = 0; n != ffgl::kFail && i < n; ++i) {
    const char* p = reinterpret_cast<const char*>(static_cast<uintptr_t>(plugMain(ffgl::kGetParameterName, i, nullptr)));
    if (p && std::string(p) == name) return static_cast<int>(i);
  }
  return -1;
}

void SetParam(void* instance, uint32_t index, float value) {
  ffgl::SetParameterRecord rec{index, ffgl::FloatResult(value)};
  plugMain(ffgl::kSetParameter, Ptr(&rec), instance);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = TheWorld();
  if (!w.ready) std::abort();
  static const int debris = ParamIndex("Debris");
  static const int material = ParamIndex("Material");
  static const int renderScale = ParamIndex("Render_Scale");
  static const uint32_t paramCount = static_cast<uint32_t>(plugMain(ffgl::kGetNumParameters, 0, nullptr));
  static const bool warmed = (w.WarmProgramCache(debris, material, renderScale), true);
  (void)warmed;

  fuzz::Input in(data, size);
  int hostIndex = static_cast<int>(in.Below(kHostSizeCount));
  auto bindHost = [&] {
    glBindFramebuffer(GL_FRAMEBUFFER, w.hosts[hostIndex].framebuffer);
    glViewport(0, 0, w.hosts[hostIndex].width, w.hosts[hostIndex].height);
  };
  bindHost();
  ffgl::HostViewport vp{0, 0, in.HostileU32() % 2049, in.HostileU32() % 2049};
  void* instance = reinterpret_cast<void*>(static_cast<uintptr_t>(plugMain(ffgl::kInstantiateGL, Ptr(&vp), nullptr)));
  if (instance == reinterpret_cast<void*>(static_cast<uintptr_t>(ffgl::kFail))) Fault("instantiation failed");
  if (!hostkit::DrainGLErrors().empty()) Fault("GL error after instantiation");
  long fieldRows = FieldRows(vp.width, vp.height), rowsSpent = 0;

  int frames = 0;
  auto mayRender = [&] { return frames < kMaxFrames && (frames < kMinFrames || rowsSpent < kFieldRowBudget); };
  for (int op = 0; op < kMaxOps && mayRender() && !in.Empty(); ++op) {
    switch (in.Below(12)) {
      case 0:
      case 1: {
        const uint32_t index = in.Byte() < 240 ? in.Below(paramCount + 2) : in.HostileU32();
        SetParam(instance, index, in.HostileFloat());
        break;
      }
      case 2: {
        double t = in.HostileDouble();
        plugMain(ffgl::kSetTime, Ptr(&t), instance);
        break;
      }
      case 3: {
        ffgl::BeatRecord beat{in.HostileFloat(), in.HostileFloat()};
        plugMain(ffgl::kSetBeatInfo, Ptr(&beat), instance);
        break;
      }
      case 4: {
        ffgl::HostViewport r{in.HostileU32(), in.HostileU32(), in.HostileU32(), in.HostileU32()};
        if (in.Byte() < 192) r = {0, 0, in.HostileU32() % 4097, in.HostileU32() % 4097};
        if (plugMain(ffgl::kResize, Ptr(&r), instance) == ffgl::kSuccess) fieldRows = FieldRows(r.width, r.height);
        break;
      }
      case 5:
        plugMain(in.Byte() & 1 ? ffgl::kConnect : ffgl::kDisconnect, 0, instance);
        break;
      case 6:
        if (debris >= 0) SetParam(instance, static_cast<uint32_t>(debris), in.Byte() & 1 ? 1.0f : in.HostileFloat());
        if (material >= 0) SetParam(instance, static_cast<uint32_t>(material), static_cast<float>(in.Below(12)));
        break;
      case 7:
        if (renderScale >= 0) SetParam(instance, static_cast<uint32_t>(renderScale), static_cast<float>(in.Below(5)));
        break;
      case 8:
        hostIndex = static_cast<int>(in.Below(kHostSizeCount));
        bindHost();
        break;
      case 9: {
        // The host's viewport inside its framebuffer, possibly empty or reaching past it.
        const Size s = kHostSizes[hostIndex];
        glViewport(static_cast<GLint>(in.Below(3)), static_cast<GLint>(in.Below(3)),
                   static_cast<GLsizei>(in.Below(static_cast<uint32_t>(s.w) + 2)),
                   static_cast<GLsizei>(in.Below(static_cast<uint32_t>(s.h) + 2)));
        break;
      }
      default: {
        const int k = static_cast<int>(in.Below(kInputCount));
        ffgl::HostTexture tex{kInputs[k].w, kInputs[k].h, kInputs[k].hw, kInputs[k].hh, w.textures[k]};
        ffgl::HostTexture* inputs[1] = {&tex};
        ffgl::ProcessRequest request{1, inputs, w.hosts[hostIndex].framebuffer};
        if (in.Byte() < 8) request.inputCount = 0;
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        const hostkit::GLStateSnapshot before = hostkit::GLStateSnapshot::Take();
        const uint64_t r = plugMain(ffgl::kProcessOpenGL, Ptr(&request), instance);
        const bool zeroPicture = tex.width == 0 || tex.height == 0 || request.inputCount == 0;
        if (zeroPicture && r != ffgl::kFail) Fault("a frame without a usable input did not fail");
        CheckFrame(w, hostIndex, before, r);
        ++frames;
        if (r == ffgl::kSuccess) rowsSpent += fieldRows;
        break;
      }
    }
  }
  if (plugMain(ffgl::kDeinstantiateGL, 0, instance) != ffgl::kSuccess) Fault("deinstantiation failed");
  if (!hostkit::DrainGLErrors().empty()) Fault("GL error after deinstantiation");
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return 0;
}

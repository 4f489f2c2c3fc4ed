// Hostile host input and resource lifetime: regression cases found by the fuzzers, and a leak test
// that builds and drops instances many times (also across a destroyed and recreated context) and then
// counts the GL objects still alive and the resident memory.
#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effect/glimmerdrift.h"
#include "frame/shader_program.h"
#include "fx/fx_base.h"
#include "frame/render_target.h"
#include "gl_fixture.h"
#include "resident_memory.h"
#include "gl_helpers.h"
#include "headless_gl.h"

namespace {

constexpr int kW = 64, kH = 36;

// Every pixel finite, alpha in [0, 1] and rgb <= a: the output contract of every frame.
std::string OutputFault(const std::vector<float>& px) {
  for (size_t i = 0; i + 3 < px.size(); i += 4) {
    const float* p = &px[i];
    for (int k = 0; k < 4; ++k)
      if (!std::isfinite(p[k])) return "non-finite value at pixel " + std::to_string(i / 4);
    for (int k = 0; k < 3; ++k)
      if (p[k] < -1e-6f || p[k] > p[3] + 1e-4f) return "rgb above alpha at pixel " + std::to_string(i / 4);
  }
  return "";
}

// A host for one effect object: an RGBA8 input with a figure-like blob, a float host framebuffer.
struct Host {
  hostkit::HostTarget target;
  GLuint input = 0;
  int inW = 48, inH = 27;

  bool Create(int w, int h) {
    std::vector<uint8_t> px(static_cast<size_t>(inW) * inH * 4);
    for (int y = 0; y < inH; ++y)
      for (int x = 0; x < inW; ++x) {
        uint8_t* p = &px[(static_cast<size_t>(y) * inW + x) * 4];
        const bool body = std::hypot(x - inW / 2.0, y - inH / 2.0) < inH / 3.0;
        p[0] = static_cast<uint8_t>(x * 5);
        p[1] = static_cast<uint8_t>(y * 9);
        p[2] = 90;
        p[3] = body ? 255 : 0;
        if (!body) p[0] = p[1] = p[2] = 0;
      }
    input = hostkit::UploadTexture(px, inW, inH, 64, 32);
    return input != 0 && target.Create(w, h, GL_RGBA32F);
  }
  void Release() {
    target.Release();
    if (input) glDeleteTextures(1, &input);
    input = 0;
  }

  // One frame; checks the GL error queue, the host state and the pixels.
  uint64_t Frame(CFFGLPlugin& fx, double t, int vw = 0, int vh = 0) {
    fx.SetHostTime(t);
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glViewport(0, 0, target.width, target.height);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glViewport(0, 0, vw ? vw : target.width, vh ? vh : target.height);
    const hostkit::GLStateSnapshot before = hostkit::GLStateSnapshot::Take();
    ffgl::HostTexture tex{static_cast<uint32_t>(inW), static_cast<uint32_t>(inH), 64, 32, input};
    ffgl::HostTexture* inputs[] = {&tex};
    const uint64_t r = fx.ProcessFrame({1, inputs, target.framebuffer});
    EXPECT_EQ(hostkit::DrainGLErrors(), "") << "frame at t = " << t;
    const hostkit::GLStateSnapshot after = hostkit::GLStateSnapshot::Take();
    EXPECT_TRUE(before == after) << "before " << before.Describe() << "\nafter " << after.Describe();
    const std::vector<float> px = hostkit::ReadPixelsFloat(target.framebuffer, target.width, target.height);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(OutputFault(px), "") << "frame at t = " << t;
    return r;
  }
};

// The sticker effect as the factory builds it, with the host-side defaults it would get, drawing from its first frame.
CFFGLPlugin* MakeGlimmerdrift() { return new IMAG_Glimmerdrift(testgl::kNoStartUp); }

void SetByName(CFFGLPlugin& fx, const std::string& name, float value) {
  for (const ParameterInfo& info : fx.paramInfos)
    if (info.name == name) {
      fx.SetParameterFloat(info.index, value);
      return;
    }
  ADD_FAILURE() << "no parameter " << name;
}

// A test effect with every memory feature on: history, state, pre-pass and its own motion field.
class EveryMemoryEffect : public FXBase {
 public:
  EveryMemoryEffect() : FXBase(testgl::kNoStartUp) {
    EnableMotion();
    EnableHistory(4, 0.5f, 0.05f);
    EnableState(0.5f, 2);
    EnablePre(0.5f);
    SetupEffect(
        "\nvec4 fxPre( vec2 uv ) { return vec4( srcPM( uv ).rgb, 1.0 ); }\n"
        "vec4 fxState( vec2 uv ) { return stateCell( uv ) * 0.9 + 0.1 * srcPM( uv ); }\n"
        "void main() {\n"
        "    vec2 uv = i_uv / maxUV;\n"
        "    fragColor = mix( srcPM( uv ), echoAt( 1, uv ), 0.5 ) * 0.5 + 0.25 * preCell( uv ) + 0.25 * stateCell( uv );\n"
        "}\n",
        false, 3, 2);
  }
};

// Names of the five object kinds that answer glIs* with true, over small name ranges.
struct LiveObjects {
  std::set<GLuint> programs, textures, framebuffers, buffers, vertexArrays;

  static LiveObjects Take() {
    LiveObjects o;
    for (GLuint n = 1; n < 3000; ++n) {
      if (glIsProgram(n)) o.programs.insert(n);
      if (glIsTexture(n)) o.textures.insert(n);
      if (glIsFramebuffer(n)) o.framebuffers.insert(n);
      if (glIsBuffer(n)) o.buffers.insert(n);
      if (glIsVertexArray(n)) o.vertexArrays.insert(n);
    }
    hostkit::DrainGLErrors();  // glIsProgram on a shader name may raise an error on some drivers
    return o;
  }
  // Objects alive now that were not alive in `base`, by kind.
  std::string Beyond(const LiveObjects& base) const {
    std::string out;
    auto diff = [&](const char* kind, const std::set<GLuint>& now, const std::set<GLuint>& was) {
      for (GLuint n : now)
        if (!was.count(n)) out += std::string(kind) + " " + std::to_string(n) + "; ";
    };
    diff("program", programs, base.programs);
    diff("texture", textures, base.textures);
    diff("framebuffer", framebuffers, base.framebuffers);
    diff("buffer", buffers, base.buffers);
    diff("vertex array", vertexArrays, base.vertexArrays);
    return out;
  }
};

using testgl::ResidentKB;

size_t CachedPrograms() {
  ProgramCache& cache = ProgramCache::Instance();
  std::lock_guard<std::mutex> lock(cache.mutex);
  return cache.entries.size();
}

// One life of an instance: set up, a few frames with debris and scaled output, release, delete.
void OneLife(Host& host, bool memoryEffect) {
  CFFGLPlugin* fx = memoryEffect ? static_cast<CFFGLPlugin*>(new EveryMemoryEffect) : MakeGlimmerdrift();
  ASSERT_NE(fx, nullptr);
  ASSERT_EQ(fx->SetupGL({0, 0, static_cast<uint32_t>(host.target.width), static_cast<uint32_t>(host.target.height)}),
            ffgl::kSuccess);
  SetByName(*fx, "Debris", 1.0f);
  SetByName(*fx, "Material", 4.0f);
  EXPECT_EQ(host.Frame(*fx, 0.0), ffgl::kSuccess);
  EXPECT_EQ(host.Frame(*fx, 0.02), ffgl::kSuccess);
  SetByName(*fx, "Debris", 0.0f);
  SetByName(*fx, "Render_Scale", 3.0f);
  EXPECT_EQ(host.Frame(*fx, 0.2), ffgl::kSuccess);
  fx->ReleaseGL();
  delete fx;
}

class Robustness : public testgl::GLTest {};

// Resizes to degenerate and extreme viewports: the field height follows the aspect ratio and once
// overflowed the int (1 x 4294967295) or asked for a texture beyond any limit (1 x 4096).
TEST_F(Robustness, ExtremeViewportsStillRenderCleanFrames) {
  struct Case {
    uint32_t w, h;
  };
  const Case cases[] = {{1, 4096}, {1, 0xFFFFFFFFu}, {0xFFFFFFFFu, 1}, {0, 0}, {1, 1}, {4096, 1}, {0x80000000u, 0x7FFFFFFFu}};
  Host host;
  ASSERT_TRUE(host.Create(kW, kH));
  CFFGLPlugin* fx = MakeGlimmerdrift();
  ASSERT_NE(fx, nullptr);
  ASSERT_EQ(fx->SetupGL({0, 0, kW, kH}), ffgl::kSuccess);
  for (const Case& c : cases) {
    SCOPED_TRACE("viewport " + std::to_string(c.w) + " x " + std::to_string(c.h));
    EXPECT_EQ(fx->ResizeViewport({0, 0, c.w, c.h}), ffgl::kSuccess);
    EXPECT_EQ(host.Frame(*fx, 0.1), ffgl::kSuccess);
    EXPECT_EQ(host.Frame(*fx, 0.2), ffgl::kSuccess);
  }
  fx->ReleaseGL();
  delete fx;
  host.Release();
}

// A NaN or infinite host time is a clock that stands still; finite times, negative ones too, are taken.
TEST(HostTime, NonFiniteTimeKeepsThePreviousTime) {
  struct Case {
    double sent, expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {{std::numeric_limits<double>::quiet_NaN(), 5.0}, {inf, 5.0}, {-inf, 5.0}, {-1.0, -1.0},
                        {1e300, 1e300}};
  for (const Case& c : cases) {
    CFFGLPlugin plugin(false);
    ASSERT_EQ(plugin.SetHostTime(5.0), ffgl::kSuccess);
    EXPECT_EQ(plugin.SetHostTime(c.sent), ffgl::kSuccess);
    EXPECT_EQ(plugin.hostTime, c.expected) << "sent " << c.sent;
  }
}

// Frames after non-finite times on the memory effect (whose clocks subtract host times) stay clean.
TEST_F(Robustness, NonFiniteTimesBetweenFramesOfTheMemoryEffect) {
  Host host;
  ASSERT_TRUE(host.Create(kW, kH));
  EveryMemoryEffect fx;
  ASSERT_EQ(fx.SetupGL({0, 0, kW, kH}), ffgl::kSuccess);
  const double inf = std::numeric_limits<double>::infinity();
  for (double t : {0.0, std::numeric_limits<double>::quiet_NaN(), 0.1, inf, 0.2, -inf, 0.3})
    EXPECT_EQ(host.Frame(fx, t), ffgl::kSuccess);
  EXPECT_EQ(fx.hostTime, 0.3);
  fx.ReleaseGL();
  host.Release();
}

// Many lives in one context leave no program, texture, framebuffer, buffer or vertex array behind,
// no cache entry or pooled target, and the resident memory does not grow with the number of lives.
TEST_F(Robustness, InstancesLeaveNothingBehindInOneContext) {
  ResidentKB();  // fixes the allocator's threshold before the first life
  Host host;
  ASSERT_TRUE(host.Create(kW, kH));
  const LiveObjects base = LiveObjects::Take();
  ASSERT_FALSE(base.textures.empty()) << "the name scan sees nothing: the host's own texture is missing";

  // Warm-up: drivers keep caches of their own after the first compiles.
  for (int i = 0; i < 3; ++i) {
    OneLife(host, i % 2 == 0);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(LiveObjects::Take().Beyond(base), "");

  // Keepers hold every program in the cache, as other slots of a host would: the lives below then
  // reuse them, and llvmpipe's per-compile memory stays out of the resident-size measure.
  EveryMemoryEffect keeperA;
  CFFGLPlugin* keeperB = MakeGlimmerdrift();
  ASSERT_NE(keeperB, nullptr);
  for (CFFGLPlugin* k : {static_cast<CFFGLPlugin*>(&keeperA), keeperB}) {
    ASSERT_EQ(k->SetupGL({0, 0, kW, kH}), ffgl::kSuccess);
    SetByName(*k, "Debris", 1.0f);
    SetByName(*k, "Material", 4.0f);
    host.Frame(*k, 0.0);
    SetByName(*k, "Debris", 0.0f);
    SetByName(*k, "Render_Scale", 3.0f);
    host.Frame(*k, 0.1);
  }
  const LiveObjects withKeepers = LiveObjects::Take();
  OneLife(host, true);
  OneLife(host, false);
  const long warm = ResidentKB();
  constexpr int kLives = 16;
  for (int i = 0; i < kLives; ++i) {
    OneLife(host, i % 2 == 0);
    if (HasFatalFailure()) return;
  }
  const long growth = ResidentKB() - warm;
  RecordProperty("resident_growth_kb", std::to_string(growth));
  EXPECT_EQ(LiveObjects::Take().Beyond(withKeepers), "");
  // Measured over 128 lives, resident memory does not grow with the number of lives: it steps between
  // 0 and 3.3 MB because llvmpipe keeps the stores of up to three deleted 1 MB field textures past
  // their deletion (a loop of plain GL textures without any of our code shows the same), and the rest
  // stays within 100 kB. A leaked field target alone would add 1 MB per life (llvmpipe keeps textures
  // in process memory); small CPU-side leaks are LeakSanitizer's job in the sanitizer build.
  constexpr long kDriverHeldKB = 4 * 1024, kPerLifeKB = 32;
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed memory in quarantine, so resident memory grows by design there.
  (void)growth;
  (void)kDriverHeldKB;
  (void)kPerLifeKB;
#else
  EXPECT_LT(growth, kDriverHeldKB + kLives * kPerLifeKB)
      << "resident memory grew by " << growth << " kB over " << kLives << " lives";
#endif

  keeperA.ReleaseGL();
  keeperB->ReleaseGL();
  delete keeperB;
  EXPECT_EQ(LiveObjects::Take().Beyond(base), "");
  EXPECT_EQ(CachedPrograms(), 0u);
  EXPECT_EQ(SharedTargetCount(), 0u);
  host.Release();
}

// Lives in a second context that is then destroyed, and again in a fresh one: each context ends with
// nothing of ours alive, and the process-wide cache and pool hold no records of the dead context.
TEST_F(Robustness, InstancesAcrossDestroyedAndRecreatedContexts) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("context round " + std::to_string(round));
    hostkit::HeadlessGL other;
    std::string error;
    ASSERT_TRUE(other.Create(&error)) << error;
    Host host;
    ASSERT_TRUE(host.Create(kW, kH));
    const LiveObjects base = LiveObjects::Take();
    OneLife(host, true);
    OneLife(host, false);
    EXPECT_EQ(LiveObjects::Take().Beyond(base), "");
    EXPECT_EQ(CachedPrograms(), 0u);
    EXPECT_EQ(SharedTargetCount(), 0u);
    host.Release();
    other.Destroy();
  }
  ASSERT_TRUE(testgl::Context().MakeCurrent());
}

}  // namespace

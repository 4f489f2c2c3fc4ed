// Test support: one headless GL context per test process and small helpers to run a fragment text.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/gl.h"
#include "fx/start_up.h"
#include "headless_gl.h"
#include "host/plugin.h"

namespace testgl {

// How the tests of what the passes compute make their instances: without start-up frames, so that an instance's
// first frame is a drawn one. The start-up's own tests make theirs as a host does.
inline constexpr startup::Options kNoStartUp{.frames = 0};

// Makes the process's GL 4.1 core context current (created on first use); false when none can be had.
bool MakeContext();
hostkit::HeadlessGL& Context();

// Compiles and links a vertex and a fragment text; 0 with the compiler's or linker's log on failure.
GLuint LinkProgram(const char* vertexText, const char* fragmentText, std::string* log);

// Compiles `fragmentText` with a pass vertex shader (attribute 0 vPosition, 1 vUV -> out vec2 uv),
// draws one full-screen quad into a w x h GL_RGBA32F target and returns the floats (rows bottom-up, RGBA).
// `setUniforms` runs with the program current, before the draw. Fails the test (ADD_FAILURE) on a
// compile error or a GL error and then returns an empty vector.
std::vector<float> RenderFloat(const std::string& fragmentText, int w, int h,
                               const std::function<void(GLuint program)>& setUniforms = {});

// A texture from float RGBA data (rows bottom-up), GL_RGBA32F, linear filtering, clamp to edge.
GLuint MakeFloatTexture(const std::vector<float>& rgba, int w, int h);

// One host frame: clears `framebuffer`, sets a w x h viewport and the host time t, and has the plugin process
// `input` (w x h, the whole texture) into the framebuffer. Returns the plugin's answer; leaves the framebuffer bound.
uint64_t ProcessHostFrame(CFFGLPlugin& plugin, GLuint input, int w, int h, GLuint framebuffer, double t);

// One host frame at time t as the pipeline tests draw it: `input` (pw x ph) into `framebuffer` under a vw x vh
// viewport, the framebuffer not cleared; fails the test on a failure code or a GL error and unbinds the framebuffer.
void DrawPipelineFrame(CFFGLPlugin& plugin, GLuint input, int pw, int ph, GLuint framebuffer, int vw, int vh,
                       double t);

// Fixture for GL tests: skips nothing; fails when no context exists; checks glGetError after each test.
class GLTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace testgl

// Fails the current test when the GL error queue is not empty.
#define EXPECT_NO_GL_ERROR() EXPECT_EQ(hostkit::DrainGLErrors(), "")

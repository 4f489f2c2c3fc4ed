// Headless GL context and fragment-text runner for the tests.
#include "gl_fixture.h"

#include "gl_helpers.h"

namespace testgl {

namespace {
// Draws shader texts and plugin frames in one headless GL context that the whole test process
// shares. MakeContext creates that context once and makes it current; RenderFloat and the GLTest
// fixture call it themselves. RenderFloat links this vertex text with a given fragment text, draws
// a quad and reads the floats back. The two host-frame functions instead hand a plugin an input
// texture and a framebuffer, and rely on their caller for the context.
const char* kTestPassVS =
    "#version 410 core\n"
    "layout( location = 0 ) in vec4 vPosition;\n"
    "layout( location = 1 ) in vec2 vUV;\n"
    "out vec2 uv;\n"
    "void main() { gl_Position = vPosition; uv = vUV; }\n";

// Six vertices of five floats: u and v first, then x, y, z. The corner (-1, -1) carries uv (0, 0),
// so v grows upwards like the rows read back. Both triangles are wound clockwise, which GL takes
// for back faces by default: the quad vanishes if culling is on.
constexpr float kQuad[] = {0, 1, -1, 1, 0, 1, 1, 1, 1, 0, 0, 0, -1, -1, 0,
                           0, 0, -1, -1, 0, 1, 1, 1, 1, 0, 1, 0, 1, -1, 0};

GLuint Compile(GLenum stage, const char* text, std::string* log) {
  GLuint s = glCreateShader(stage);
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char buf[4096] = {};
    glGetShaderInfoLog(s, sizeof buf - 1, nullptr, buf);
    *log = buf;
    glDeleteShader(s);
    return 0;
  }
  return s;
}
}  // namespace

GLuint LinkProgram(const char* vertexText, const char* fragmentText, std::string* log) {
  GLuint v = Compile(GL_VERTEX_SHADER, vertexText, log);
  GLuint f = v ? Compile(GL_FRAGMENT_SHADER, fragmentText, log) : 0;
  if (!v || !f) {
    if (v) glDeleteShader(v);
    return 0;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, v);
  glAttachShader(p, f);
  glLinkProgram(p);
  // A shader attached to a program is only marked for deletion and goes when the program does, so
  // both can be given up before the link result is known.
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char buf[4096] = {};
    glGetProgramInfoLog(p, sizeof buf - 1, nullptr, buf);
    *log = buf;
    glDeleteProgram(p);
    return 0;
  }
  return p;
}

hostkit::HeadlessGL& Context() {
  static hostkit::HeadlessGL* gl = new hostkit::HeadlessGL();
  return *gl;
}

bool MakeContext() {
  static bool created = false;
  static bool ok = false;
  // One attempt per process: after a failure each later call returns false at once, without trying
  // or printing again.
  if (!created) {
    created = true;
    std::string error;
    ok = Context().Create(&error);
    if (!ok) std::fprintf(stderr, "no GL context: %s\n", error.c_str());
  }
  return ok && Context().MakeCurrent();
}

GLuint MakeFloatTexture(const std::vector<float>& rgba, int w, int h) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  // Empty data gives a null pointer, which allocates the texture with undefined contents;
  // otherwise the vector must hold w * h * 4 floats.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, rgba.empty() ? nullptr : rgba.data());
  // The default minifying filter needs mipmaps, and with level 0 alone the texture would be
  // incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  return tex;
}

std::vector<float> RenderFloat(const std::string& fragmentText, int w, int h,
                               const std::function<void(GLuint program)>& setUniforms) {
  if (!MakeContext()) {
    ADD_FAILURE() << "no GL context";
    return {};
  }
  std::string log;
  const GLuint prog = LinkProgram(kTestPassVS, fragmentText.c_str(), &log);
  if (!prog) {
    ADD_FAILURE() << "compile or link failed: " << log;
    return {};
  }
  hostkit::HostTarget target;
  target.Create(w, h, GL_RGBA32F);
  GLuint vao = 0, vbo = 0;
  glGenVertexArrays(1, &vao);
  glGenBuffers(1, &vbo);
  glBindVertexArray(vao);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  // The stride is 5 floats of 4 bytes, 20, and the position starts after u and v, at byte 8. GL
  // fills in w = 1 for the vec4.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(8));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, nullptr);
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  glViewport(0, 0, w, h);
  glUseProgram(prog);
  if (setUniforms) setUniforms(prog);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  glUseProgram(0);
  std::vector<float> out = hostkit::ReadPixelsFloat(target.framebuffer, w, h);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindVertexArray(0);
  glDeleteBuffers(1, &vbo);
  glDeleteVertexArrays(1, &vao);
  glDeleteProgram(prog);
  target.Release();
  // Errors queue up until read, so one raised before this call also fails it.
  const std::string errors = hostkit::DrainGLErrors();
  if (!errors.empty()) {
    ADD_FAILURE() << "GL error: " << errors;
    return {};
  }
  return out;
}

void GLTest::SetUp() {
  ASSERT_TRUE(MakeContext()) << "no GL 4.1 core context";
  // Errors left by earlier work are dropped here, so that TearDown reports this test's own.
  hostkit::DrainGLErrors();
}

void GLTest::TearDown() { EXPECT_NO_GL_ERROR(); }

uint64_t ProcessHostFrame(CFFGLPlugin& plugin, GLuint input, int w, int h, GLuint framebuffer, double t) {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glViewport(0, 0, w, h);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  plugin.SetHostTime(t);
  const auto uw = static_cast<uint32_t>(w), uh = static_cast<uint32_t>(h);
  ffgl::HostTexture tex{uw, uh, uw, uh, input};
  ffgl::HostTexture* inputs[1] = {&tex};
  return plugin.ProcessFrame({1, inputs, framebuffer});
}

void DrawPipelineFrame(CFFGLPlugin& plugin, GLuint input, int pw, int ph, GLuint framebuffer, int vw, int vh,
                       double t) {
  plugin.SetHostTime(t);
  ffgl::HostTexture texture{static_cast<uint32_t>(pw), static_cast<uint32_t>(ph), static_cast<uint32_t>(pw),
                            static_cast<uint32_t>(ph), input};
  ffgl::HostTexture* inputs[] = {&texture};
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glViewport(0, 0, vw, vh);
  // A check that does not return, so the framebuffer is unbound after a failed frame as well.
  EXPECT_EQ(plugin.ProcessFrame({1, inputs, framebuffer}), ffgl::kSuccess) << "frame at t = " << t;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  EXPECT_NO_GL_ERROR() << "frame at t = " << t;
}

}  // namespace testgl

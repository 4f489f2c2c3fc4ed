// Shader programs: the per-context program cache, error logging, the location cache and scoped bindings.
#include "frame/shader_program.h"
#include "frame/host_state.h"
#include "frame/pass_draw.h"
#include "frame/scoped_bindings.h"
#include "gl_fixture.h"
#include "gl_helpers.h"

namespace {

// Compiled by every test here, mostly together with kFS. Identical text lands on the same cache
// entry, so a program left unreleased would shift the reference and entry counts that other tests
// read.
const char* kVS =
    "#version 410 core\nlayout(location=0) in vec4 vPosition;\nvoid main() { gl_Position = vPosition; }\n";
// gain feeds fragColor, which keeps it an active uniform. A linker may drop an unused one, and its
// location would then be -1.
const char* kFS = "#version 410 core\nout vec4 fragColor;\nuniform float gain;\nvoid main() { fragColor = vec4(gain); }\n";

// Holds the cache's mutex until the size is read. std::mutex is not recursive, so a caller must
// not already hold that lock.
size_t CacheSize() {
  ProgramCache& cache = ProgramCache::Instance();
  std::lock_guard<std::mutex> lock(cache.mutex);
  return cache.entries.size();
}

using ShaderProgramTest = testgl::GLTest;

TEST_F(ShaderProgramTest, TwoHoldersShareOneProgramUntilTheLastRelease) {
  // The cache is shared by the whole process, so entries are counted relative to this start value
  // rather than from zero.
  const size_t before = CacheSize();
  ShaderProgram a, b;
  ASSERT_TRUE(a.Create(kVS, kFS));
  ASSERT_TRUE(b.Create(kVS, kFS));
  EXPECT_EQ(a.Handle(), b.Handle());
  ASSERT_EQ(a.CacheEntry(), b.CacheEntry());
  EXPECT_EQ(a.CacheEntry()->refCount, 2);
  EXPECT_EQ(CacheSize(), before + 1);
  // Keeps the name itself, since GL is asked about it after both holders have let go.
  const GLuint shared = a.Handle();
  a.Release();
  EXPECT_FALSE(a.IsReady());
  EXPECT_EQ(glIsProgram(shared), GL_TRUE);
  EXPECT_EQ(b.CacheEntry()->refCount, 1);
  b.Release();
  // The count went 2, 1, 0, and the last step deleted the program. GL would defer the deletion if
  // the program were still current, and glIsProgram would keep answering true.
  EXPECT_EQ(glIsProgram(shared), GL_FALSE);
  EXPECT_EQ(CacheSize(), before);
}

TEST_F(ShaderProgramTest, ProgramsAreKeyedByContext) {
  hostkit::HeadlessGL other;
  ASSERT_TRUE(other.Create());
  ShaderProgram inOther;
  ASSERT_TRUE(inOther.Create(kVS, kFS));
  ASSERT_TRUE(testgl::Context().MakeCurrent());
  ShaderProgram inMain;
  ASSERT_TRUE(inMain.Create(kVS, kFS));
  // Compares entries, not GL names: two separate contexts may hand out the same number for
  // unrelated programs.
  EXPECT_NE(inMain.CacheEntry(), inOther.CacheEntry());
  inMain.Release();
  // A GL delete acts on the current context, so inOther must be released with its own context
  // current and before that context is destroyed.
  ASSERT_TRUE(other.MakeCurrent());
  inOther.Release();
  other.Destroy();
  // Later tests expect the fixture's context to be current again.
  ASSERT_TRUE(testgl::Context().MakeCurrent());
}

TEST_F(ShaderProgramTest, StageAndLinkErrorsAreLoggedWithTheirPrefix) {
  struct Case {
    const char* vertex;
    const char* fragment;
    const char* prefix;
  };
  const char* badVS = "#version 410 core\nvoid main() { gl_Position = nope; }\n";
  const char* badFS = "#version 410 core\nout vec4 fragColor;\nvoid main() { fragColor = 1.0 +; }\n";
  // Compiles, but calls a function that is declared and never defined: the link fails.
  const char* unlinkedFS = "#version 410 core\nout vec4 c;\nvec4 missing();\nvoid main() { c = missing(); }\n";
  // In the third case both stages compile and only the link fails, yet the log is expected under
  // the fragment prefix.
  for (const Case& c : {Case{kVS, badFS, "Fragment Shader error: "}, Case{badVS, kFS, "Vertex Shader error: "},
                        Case{kVS, unlinkedFS, "Fragment Shader error: "}}) {
    ShaderProgram p;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(p.Create(c.vertex, c.fragment));
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 can match only at the start, so nothing may be printed ahead of the
    // prefix.
    EXPECT_EQ(out.rfind(c.prefix, 0), 0u) << out;
    // The extra 1 means a lone newline is not enough: the fragment prefix has 23 characters, so at
    // least 25 must be printed.
    EXPECT_GT(out.size(), std::string(c.prefix).size() + 1) << "the compiler's log follows the prefix";
    EXPECT_FALSE(p.IsReady());
    hostkit::DrainGLErrors();
  }
}

TEST_F(ShaderProgramTest, EmptyTextChangesNothingAndLogsNothing) {
  ShaderProgram p;
  ASSERT_TRUE(p.Create(kVS, kFS));
  const GLuint held = p.Handle();
  testing::internal::CaptureStdout();
  // Empty and null sources are refused before the held program is touched, so a failed Create
  // leaves p usable with the same handle.
  EXPECT_FALSE(p.Create(kVS, ""));
  EXPECT_FALSE(p.Create(nullptr, nullptr, kFS));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(p.Handle(), held);
  p.Release();
}

TEST_F(ShaderProgramTest, LocationsAreQueriedOncePerName) {
  ShaderProgram p;
  ASSERT_TRUE(p.Create(kVS, kFS));
  const GLint gain = p.Location("gain");
  EXPECT_GE(gain, 0);
  // This first miss puts -1 in the cache too, which the repeat after the deletion relies on.
  EXPECT_EQ(p.Location("unused"), -1);
  // Take the program away behind the cache's back: a second query would now fail with
  // GL_INVALID_VALUE, so equal answers and no error prove the cached values are served.
  glDeleteProgram(p.Handle());
  EXPECT_EQ(p.Location("gain"), gain);
  EXPECT_EQ(p.Location("unused"), -1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // The name is already deleted, so releasing it may raise a GL error; the drain keeps that from
  // reaching the next test.
  p.Release();
  hostkit::DrainGLErrors();
}

TEST_F(ShaderProgramTest, ScopedFramebufferRestoresDrawAndReadBindings) {
  hostkit::HostTarget a, b, pass;
  ASSERT_TRUE(a.Create(4, 4));
  ASSERT_TRUE(b.Create(4, 4));
  ASSERT_TRUE(pass.Create(4, 4));
  // Draw and read get different framebuffers, so a scope that saved one binding and restored it to
  // both would be caught.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, a.framebuffer);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, b.framebuffer);
  {
    ScopedFramebuffer scoped(pass.framebuffer, true);
    GLint draw = 0, read = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    EXPECT_EQ(static_cast<GLuint>(draw), pass.framebuffer);
    EXPECT_EQ(static_cast<GLuint>(read), pass.framebuffer);
  }
  GLint draw = 0, read = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  EXPECT_EQ(static_cast<GLuint>(draw), a.framebuffer);
  EXPECT_EQ(static_cast<GLuint>(read), b.framebuffer);
  {
    // Without restoring, the scope ends on framebuffer 0, not on the one bound before it.
    ScopedFramebuffer noRestore(pass.framebuffer, false);
  }
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  EXPECT_EQ(draw, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  a.Release();
  b.Release();
  pass.Release();
}

// A frame's passes ask GL for no binding: within a host call a framebuffer scope hands back the bindings known since
// the guard read the host's (a binding made behind the scopes' back does not come back), nested scopes hand back
// the outer one's, and the frame's output goes where the guard found the host drawing. Outside a host call a scope
// asks GL.
TEST_F(ShaderProgramTest, FramebufferScopesInAHostCallHandBackWhatTheGuardRead) {
  hostkit::HostTarget draw, read, pass, nested, stray;
  for (hostkit::HostTarget* t : {&draw, &read, &pass, &nested, &stray}) ASSERT_TRUE(t->Create(4, 4));
  const auto bound = [](GLenum binding) {
    GLint name = 0;
    glGetIntegerv(binding, &name);
    return static_cast<GLuint>(name);
  };
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw.framebuffer);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, read.framebuffer);
  {
    // Must come after the two binds above, because the guard takes the host's bindings when it is
    // constructed.
    ffglex::ScopedHostState call;
    EXPECT_EQ(::HostTarget::Current().framebuffer, draw.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, stray.framebuffer);
    {
      ScopedFramebuffer outer(pass.framebuffer, true);
      { ScopedFramebuffer inner(nested.framebuffer, true); }
      // The inner scope has just ended, so pass is back, not the host's framebuffers.
      EXPECT_EQ(bound(GL_DRAW_FRAMEBUFFER_BINDING), pass.framebuffer);
      EXPECT_EQ(bound(GL_READ_FRAMEBUFFER_BINDING), pass.framebuffer);
    }
    // stray was bound when outer opened, yet draw and read return: the scope did not query GL.
    EXPECT_EQ(bound(GL_DRAW_FRAMEBUFFER_BINDING), draw.framebuffer);
    EXPECT_EQ(bound(GL_READ_FRAMEBUFFER_BINDING), read.framebuffer);
  }
  EXPECT_EQ(bound(GL_DRAW_FRAMEBUFFER_BINDING), draw.framebuffer);
  EXPECT_EQ(bound(GL_READ_FRAMEBUFFER_BINDING), read.framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, stray.framebuffer);
  { ScopedFramebuffer outside(pass.framebuffer, true); }
  // With the guard gone, the same kind of scope does query GL, so this time stray comes back.
  EXPECT_EQ(bound(GL_DRAW_FRAMEBUFFER_BINDING), stray.framebuffer);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  for (hostkit::HostTarget* t : {&draw, &read, &pass, &nested, &stray}) t->Release();
}

}  // namespace

// Per-section GPU timing with "FX_PASS_TIMES" present (empty) when the library loads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "diag/perf_log.h"
#include "gl_fixture.h"
#include "gl_helpers.h"

namespace {

// Runs before any ordinary static initialiser of the program, the library's load-time read included.
struct EnableBeforeLoad {
  EnableBeforeLoad() { setenv("FX_PASS_TIMES", "", 1); }
};
__attribute__((init_priority(101))) EnableBeforeLoad gEnableBeforeLoad;

enum Section { kStab, kFields, kHist, kPre, kState, kMain, kBlit, kDebris, kRotate };

// A fragment shader slow enough on llvmpipe that the section drawing it stands out from empty ones.
class SlowDraw {
 public:
  bool Create() {
    const char* vs =
        "#version 410 core\n"
        "void main() {\n"
        "  vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);\n"
        "  gl_Position = vec4(p, 0.0, 1.0);\n"
        "}\n";
    const char* fs =
        "#version 410 core\n"
        "out vec4 fragColor;\n"
        "void main() {\n"
        "  float v = gl_FragCoord.x * 0.001;\n"
        "  for (int i = 0; i < 10; ++i) v = fract(sin(v * 12.9898 + float(i)) * 43758.5453);\n"
        "  fragColor = vec4(v, 0.5, 0.25, 1.0);\n"
        "}\n";
    program = glCreateProgram();
    for (auto [stage, text] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
      const GLuint s = glCreateShader(stage);
      glShaderSource(s, 1, &text, nullptr);
      glCompileShader(s);
      glAttachShader(program, s);
      glDeleteShader(s);
    }
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    glGenVertexArrays(1, &vao);
    if (!linked || !target.Create(320, 180)) return false;
    // llvmpipe reports an absurd elapsed time around a program's first draw; keep it out of the lines.
    Draw(1);
    glFinish();
    return true;
  }
  void Draw(int times) {
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glViewport(0, 0, 320, 180);
    glUseProgram(program);
    glBindVertexArray(vao);
    for (int i = 0; i < times; ++i) glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  void Release() {
    glDeleteProgram(program);
    glDeleteVertexArrays(1, &vao);
    target.Release();
  }

 private:
  GLuint program = 0;
  GLuint vao = 0;
  hostkit::HostTarget target;
};

struct PassLine {
  double ms[8] = {};
};

// Parses every pass-timing line; fails the test when a line does not have the exact layout.
std::vector<PassLine> ParseLines(const std::string& text) {
  static const std::regex line(
      "passes ms: stab (\\d+\\.\\d{3}) fields (\\d+\\.\\d{3}) hist (\\d+\\.\\d{3}) pre (\\d+\\.\\d{3}) "
      "state (\\d+\\.\\d{3}) main (\\d+\\.\\d{3}) blit (\\d+\\.\\d{3}) debris (\\d+\\.\\d{3})\n");
  std::vector<PassLine> out;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string one = text.substr(begin, end - begin);
    std::smatch m;
    if (std::regex_match(one, m, line)) {
      PassLine p;
      for (int k = 0; k < 8; ++k) p.ms[k] = std::stod(m[k + 1].str());
      out.push_back(p);
    } else {
      ADD_FAILURE() << "unexpected stderr line: [" << one << "]";
    }
    begin = end;
  }
  return out;
}

// Replays the marks of pipeline frames and keeps its own account of what the line must say: while a
// section runs, its query is the current elapsed-time query, and after the frame end its result is
// still readable, so the expected sums come from the very results the timer consumed.
class FrameDriver {
 public:
  explicit FrameDriver(SlowDraw& slow) : slow(slow) {}

  // The hist, pre and state sections are never reached, as for an effect without memory features;
  // every other frame skips the blit, as a frame at full render scale does.
  void Frame(Section slowSection) {
    if (slowSection == kRotate) slowSection = kReached[frame % 5];
    const bool withBlit = frame % 2 == 0;
    ++frame;
    GLuint names[8] = {};
    for (Section s : kReached) {
      if (s == kBlit && !withBlit) continue;
      diag::PassTimerStart(s);
      GLint current = 0;
      glGetQueryiv(GL_TIME_ELAPSED, GL_CURRENT_QUERY, &current);
      names[s] = static_cast<GLuint>(current);
      EXPECT_NE(names[s], 0u) << "section " << s << " has no running query";
      for (Section earlier : {kStab, kFields, kMain, kBlit}) {
        if (earlier < s) {
          EXPECT_NE(names[earlier], names[s]) << "sections " << earlier << " and " << s;
        }
      }
      if (s == slowSection) slow.Draw(1);
    }
    diag::PassTimesFrameEnd();
    GLint current = -1;
    glGetQueryiv(GL_TIME_ELAPSED, GL_CURRENT_QUERY, &current);
    EXPECT_EQ(current, 0) << "a section is still running after the frame end";
    for (Section s : kReached) {
      if (names[s] == 0) continue;
      GLuint64 ns = 0;
      glGetQueryObjectui64v(names[s], GL_QUERY_RESULT, &ns);
      expectedTotal[s] += static_cast<double>(ns) / 1e6;
    }
  }

  // Compares a printed line with the account of the last 30 frames, then starts a new account.
  void CheckLine(const PassLine& line, const char* label) {
    double sum = 0.0;
    for (int k = 0; k < 8; ++k) {
      const double expected = expectedTotal[k] / 30.0;
      EXPECT_NEAR(line.ms[k], expected, 0.0006) << label << " section " << k;
      sum += expected;
      expectedTotal[k] = 0.0;
    }
    EXPECT_GT(sum, 0.001) << label << ": no time measured at all, the comparison above proves nothing";
  }

 private:
  static constexpr Section kReached[5] = {kStab, kFields, kMain, kBlit, kDebris};
  SlowDraw& slow;
  double expectedTotal[8] = {};
  int frame = 0;
};

class PassTimingTest : public testgl::GLTest {};

TEST_F(PassTimingTest, EmptyValueEnablesAndEveryThirtiethFramePrintsSectionAverages) {
  ASSERT_TRUE(diag::PassTimesEnabled());
  EXPECT_FALSE(diag::PassTimerQueriesGenerated());  // created at the first mark, not at load

  SlowDraw slow;
  ASSERT_TRUE(slow.Create());
  FrameDriver driver(slow);

  testing::internal::CaptureStderr();
  for (int f = 1; f <= 29; ++f) driver.Frame(kRotate);
  const std::string before30 = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(diag::PassTimerQueriesGenerated());
  testing::internal::CaptureStderr();
  driver.Frame(kRotate);
  const std::string at30 = testing::internal::GetCapturedStderr();
  const std::vector<PassLine> first = ParseLines(at30);
  ASSERT_EQ(first.size(), 1u) << at30;
  driver.CheckLine(first[0], "frame 30");

  testing::internal::CaptureStderr();
  for (int f = 31; f <= 59; ++f) driver.Frame(kStab);
  const std::string before60 = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  driver.Frame(kStab);
  const std::string at60 = testing::internal::GetCapturedStderr();
  const std::vector<PassLine> second = ParseLines(at60);
  ASSERT_EQ(second.size(), 1u) << at60;
  driver.CheckLine(second[0], "frame 60");
  slow.Release();

  EXPECT_EQ(before30, "");
  EXPECT_EQ(before60, "");
  std::printf("%s%s", at30.c_str(), at60.c_str());
  // Sections the frames never started add nothing.
  for (Section s : {kHist, kPre, kState}) {
    EXPECT_EQ(first[0].ms[s], 0.0) << s;
    EXPECT_EQ(second[0].ms[s], 0.0) << s;
  }
}

}  // namespace

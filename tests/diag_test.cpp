// Pass timing while switched off, the candidate folders and the per-instance performance log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "diag/perf_log.h"
#include "gl_fixture.h"
#include "gl_helpers.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

// Before any ordinary static initialiser runs (the library reads "FX_PASS_TIMES" then): pass timing
// off, and four candidate folders under a temporary root, known before the folder list is built.
struct TestEnvironment {
  TestEnvironment() {
    unsetenv("FX_PASS_TIMES");
    unsetenv("FX_PERF");
    unsetenv("XDG_DOCUMENTS_DIR");
    char pattern[] = "/tmp/qel_diag_XXXXXX";
    if (const char* made = mkdtemp(pattern)) root = made;
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("OneDrive", (root + "/onedrive").c_str(), 1);
    setenv("USERPROFILE", (root + "/profile").c_str(), 1);
    setenv("PUBLIC", (root + "/public").c_str(), 1);
    folders = {root + "/home/Documents/QelFX/", root + "/onedrive/Documents/QelFX/",
               root + "/profile/Documents/QelFX/", root + "/public/Documents/QelFX/"};
    std::error_code ec;
    for (const std::string& f : folders) fs::create_directories(f, ec);
  }
  ~TestEnvironment() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
  std::string root;
  std::vector<std::string> folders;
};
__attribute__((init_priority(101))) TestEnvironment gEnv;

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line + "\n");
  return lines;
}

void Touch(const std::string& path) { std::ofstream(path, std::ios::binary) << ""; }

// ---------------------------------------------------------------------------------------------
// Pass timing with the variable absent at load.

class PassTimingOffTest : public testgl::GLTest {};

TEST_F(PassTimingOffTest, MarksDoNothingAndSettingTheVariableLaterChangesNothing) {
  EXPECT_FALSE(diag::PassTimesEnabled());
  setenv("FX_PASS_TIMES", "1", 1);
  EXPECT_FALSE(diag::PassTimesEnabled());

  testing::internal::CaptureStderr();
  for (int frame = 0; frame < 60; ++frame) {
    for (int section = 0; section < 8; ++section) {
      diag::PassTimerStart(section);
      GLint current = -1;
      glGetQueryiv(GL_TIME_ELAPSED, GL_CURRENT_QUERY, &current);
      EXPECT_EQ(current, 0) << "frame " << frame << " section " << section;
    }
    diag::PassTimesFrameEnd();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(diag::PassTimerQueriesGenerated());
  unsetenv("FX_PASS_TIMES");
}

// ---------------------------------------------------------------------------------------------
// Candidate folders.

TEST(PerfFolders, PersonalThenOneDriveUserProfilePublicEachWithTheFamilyFolder) {
  const std::vector<std::string> folders = diag::PerfFolders();
  EXPECT_EQ(folders, gEnv.folders);
  EXPECT_EQ(diag::PerfFolders(), folders);  // kept, not rebuilt differently
}

TEST(PerfFolders, PersonalFolderPrefersXdgDocumentsThenHome) {
  std::string home;
  ASSERT_TRUE(platform::GetEnv("HOME", &home));
  struct Case {
    const char* xdg;   // null: unset
    const char* home;  // null: unset
    std::string expected;
  };
  const Case cases[] = {
      {"/data/docs", "/h/user", "/data/docs"},
      {nullptr, "/h/user", "/h/user/Documents"},
      {"", "/h/user", "/h/user/Documents"},  // an empty value says nothing
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    c.xdg ? setenv("XDG_DOCUMENTS_DIR", c.xdg, 1) : unsetenv("XDG_DOCUMENTS_DIR");
    c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
    EXPECT_EQ(platform::PersonalFolder(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
  unsetenv("XDG_DOCUMENTS_DIR");
  setenv("HOME", home.c_str(), 1);
}

// ---------------------------------------------------------------------------------------------
// Performance log on a simulated clock.

// Counts the query objects alive in the context among the small names.
int LiveQueries() {
  int n = 0;
  for (GLuint name = 1; name <= 512; ++name) n += glIsQuery(name) ? 1 : 0;
  return n;
}

double gNow = 0.0;
double SimulatedClock() { return gNow; }

class PerfLogTest : public testgl::GLTest {
 protected:
  void SetUp() override {
    testgl::GLTest::SetUp();
    ASSERT_FALSE(gEnv.root.empty());
    // Far past any earlier test's evaluation, so the shared switch is due again.
    gNow += 1000.0;
    diag::SetClockOverride(SimulatedClock);
    ASSERT_EQ(diag::PerfFolders(), gEnv.folders);
  }
  void TearDown() override {
    diag::SetClockOverride(nullptr);
    unsetenv("FX_PERF");
    std::error_code ec;
    for (const std::string& f : gEnv.folders) {
      fs::remove(f + "perf_on", ec);
      fs::remove_all(f + "perf.log", ec);
    }
    testgl::GLTest::TearDown();
  }

  // One frame: the begin mark at the current time, the end mark `cpuSeconds` later.
  static void Frame(diag::PerfLog& log, double cpuSeconds = 0.004, int width = 320, int height = 180,
                    float scale = 1.0f) {
    log.FrameBegin();
    gNow += cpuSeconds;
    log.FrameEnd(width, height, scale);
  }

  static std::string LogPath(int folder) { return gEnv.folders[folder] + "perf.log"; }
};

// Which folder receives "perf.log" for a given set of markers and "FX_PERF".
TEST_F(PerfLogTest, LogGoesToTheFirstMarkedFolderOrTheFirstCandidateWithFxPerf) {
  struct Case {
    const char* name;
    std::vector<int> markers;
    const char* fxPerf;  // null: unset
    int expectedFolder;  // -1: logging off
  };
  const Case cases[] = {
      {"marker in the second folder only", {1}, nullptr, 1},
      {"first marked folder wins", {2, 1}, nullptr, 1},
      {"FX_PERF alone, empty value", {}, "", 0},
      {"marker beats FX_PERF's default", {3}, "yes", 3},
      {"neither", {}, nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int m : c.markers) Touch(gEnv.folders[m] + "perf_on");
    c.fxPerf ? setenv("FX_PERF", c.fxPerf, 1) : unsetenv("FX_PERF");

    const int queriesBefore = LiveQueries();
    diag::PerfLog log;
    for (int i = 0; i < 55; ++i) {
      Frame(log);
      gNow += 0.1 - 0.004;
    }
    EXPECT_EQ(log.Active(), c.expectedFolder >= 0);
    if (c.expectedFolder < 0) {
      EXPECT_EQ(LiveQueries(), queriesBefore) << "queries made while logging is off";
    }
    EXPECT_EQ(log.Folder(), c.expectedFolder >= 0 ? gEnv.folders[c.expectedFolder] : std::string());
    for (int f = 0; f < 4; ++f) {
      const size_t lines = ReadLines(LogPath(f)).size();
      EXPECT_EQ(lines, f == c.expectedFolder ? 1u : 0u) << "folder " << f;
    }
    log.ReleaseGL();
    std::error_code ec;
    for (const std::string& f : gEnv.folders) {
      fs::remove(f + "perf_on", ec);
      fs::remove(f + "perf.log", ec);
    }
    gNow += 1000.0;
  }
}

// "FX_PERF" with no "QelFX" folder yet: the folder is made and one line says where the log goes.
TEST_F(PerfLogTest, FxPerfMakesTheMissingFolderAndSaysWhereTheLogGoes) {
  std::error_code ec;
  fs::remove_all(gEnv.folders[0], ec);
  ASSERT_FALSE(fs::exists(gEnv.folders[0]));
  setenv("FX_PERF", "1", 1);
  testing::internal::CaptureStdout();
  diag::PerfLog log;
  for (int i = 0; i < 55; ++i) {
    Frame(log);
    gNow += 0.1 - 0.004;
  }
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fs::is_directory(gEnv.folders[0]));
  EXPECT_EQ(ReadLines(LogPath(0)).size(), 1u);
  EXPECT_EQ(said, "Performance log: " + LogPath(0) + "\n");
  log.ReleaseGL();
}

// Worst case for the delay: one instance's check reuses an evaluation made just before the removal.
TEST_F(PerfLogTest, LinesStopWithinSixSecondsOfRemovingTheMarker) {
  Touch(gEnv.folders[1] + "perf_on");
  const double t0 = gNow;
  const double step = 1.0 / 30.0;
  diag::PerfLog a, b;
  double removedAt = -1.0, aStopped = -1.0, bStopped = -1.0;
  for (int i = 0; i <= 15 * 30; ++i) {
    gNow = t0 + i * step;
    if (i == 92) {  // just after the evaluation at t0 + 3 s
      EXPECT_TRUE(a.Active());
      EXPECT_TRUE(b.Active());
      ASSERT_TRUE(fs::remove(gEnv.folders[1] + "perf_on"));
      removedAt = gNow;
    }
    const double frameTime = gNow;
    Frame(a);
    if (!a.Active() && removedAt > 0 && aStopped < 0) aStopped = frameTime;
    gNow = frameTime;
    if (i >= 87) {  // the second instance starts at t0 + 2.9 s
      Frame(b);
      if (!b.Active() && removedAt > 0 && bStopped < 0) bStopped = frameTime;
    }
  }
  ASSERT_GT(aStopped, 0.0);
  ASSERT_GT(bStopped, 0.0);
  // a re-evaluates at t0 + 6 s and stops. b's check at t0 + 5.9 s still reuses the evaluation made
  // at t0 + 3 s, before the removal; only its check at t0 + 8.9 s sees the one made at t0 + 6 s.
  EXPECT_NEAR(aStopped - removedAt, 6.0 - 92 * step, 1e-6);
  EXPECT_NEAR(bStopped - removedAt, 8.9 - 92 * step, step);
  EXPECT_LE(bStopped - removedAt, 6.0);
  EXPECT_FALSE(a.Active());
  EXPECT_FALSE(b.Active());
  // a wrote at t0 + 5 s and b at t0 + 7.9 s; nothing after they stopped.
  EXPECT_EQ(ReadLines(LogPath(1)).size(), 2u);
  a.ReleaseGL();
  b.ReleaseGL();
}

TEST_F(PerfLogTest, ClockGoingBackMoreThanTenSecondsForcesAnEvaluation) {
  Touch(gEnv.folders[2] + "perf_on");
  const double t = gNow;
  diag::PerfLog first;
  Frame(first);
  ASSERT_TRUE(first.Active());
  fs::remove(gEnv.folders[2] + "perf_on");

  diag::PerfLog slightlyLater;  // the last evaluation is reused within its 3 s
  gNow = t + 1.0;
  Frame(slightlyLater);
  EXPECT_TRUE(slightlyLater.Active());

  diag::PerfLog backInTime;
  gNow = t - 8.0;  // next evaluation 11 s ahead: the clock went back
  Frame(backInTime);
  EXPECT_FALSE(backInTime.Active());

  first.ReleaseGL();
  slightlyLater.ReleaseGL();
  backInTime.ReleaseGL();
}

TEST_F(PerfLogTest, ClockGoingBackLessThanTenSecondsReusesTheEvaluation) {
  Touch(gEnv.folders[2] + "perf_on");
  const double t = gNow;
  diag::PerfLog first;
  Frame(first);
  ASSERT_TRUE(first.Active());
  fs::remove(gEnv.folders[2] + "perf_on");

  diag::PerfLog backInTime;
  gNow = t - 6.0;  // next evaluation 9 s ahead: not yet due
  Frame(backInTime);
  EXPECT_TRUE(backInTime.Active());
  first.ReleaseGL();
  backInTime.ReleaseGL();
}

// The pieces of one line, split along the format's columns.
struct LogLine {
  std::string dateTime, name, width, height, scale, fps, gpuAverage, gpuMax, cpuAverage, cpuMax;
};

bool ParseLine(const std::string& line, LogLine* out) {
  static const std::regex layout(
      "(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)  (.{16})  ( {0,4}\\d+)x(\\d+ *) scale ( *\\d+)%  "
      "( *-?\\d+\\.\\d) fps  gpu ( *-?\\d+\\.\\d\\d) ms \\(max ( *\\d+\\.\\d\\d)\\)  "
      "cpu ( *\\d+\\.\\d\\d) ms \\(max ( *\\d+\\.\\d\\d)\\)\n");
  std::smatch m;
  if (!std::regex_match(line, m, layout)) return false;
  *out = {m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10]};
  return true;
}

TEST_F(PerfLogTest, WindowWithoutGpuResultsPrintsMinusOneAndZero) {
  Touch(gEnv.folders[0] + "perf_on");
  diag::PerfLog log;
  // One frame lasting the whole window: its GPU pair is never collected, since collecting
  // happens at the start of a later frame.
  Frame(log, 5.0, 320, 180, 0.5f);
  const std::vector<std::string> lines = ReadLines(LogPath(0));
  ASSERT_EQ(lines.size(), 1u);
  LogLine l;
  ASSERT_TRUE(ParseLine(lines[0], &l)) << lines[0];
  EXPECT_EQ(l.name, "Qel Glimmerdrift");  // the plugin's name from its information record
  EXPECT_EQ(l.width, "  320");
  EXPECT_EQ(l.height, "180  ");
  EXPECT_EQ(l.scale, " 50");
  EXPECT_EQ(l.fps, "  0.2");
  EXPECT_EQ(l.gpuAverage, " -1.00");
  EXPECT_EQ(l.gpuMax, "  0.00");
  EXPECT_EQ(l.cpuAverage, "5000.00");
  EXPECT_EQ(l.cpuMax, "5000.00");
  EXPECT_EQ(lines[0].substr(19), std::string("  Qel Glimmerdrift  ") +
                                     "  320x180   scale  50%    0.2 fps  gpu  -1.00 ms (max   0.00)  "
                                     "cpu 5000.00 ms (max 5000.00)\n");
  log.ReleaseGL();
}

// GPU pairs are collected once their results are in, and each window counts its own frames.
TEST_F(PerfLogTest, CollectedWindowsReportGpuTimeFrameRateAndCpuTime) {
  Touch(gEnv.folders[0] + "perf_on");
  hostkit::HostTarget target;
  ASSERT_TRUE(target.Create(160, 90));
  diag::PerfLog log;
  const double t0 = gNow;
  // 11 frames from t0 to t0 + 5 s, then 10 more to t0 + 10 s; each 20 ms of CPU time but the
  // seventh, which takes 50 ms.
  for (int i = 0; i <= 20; ++i) {
    gNow = t0 + 0.5 * i;
    log.FrameBegin();
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gNow += i == 6 ? 0.05 : 0.02;
    log.FrameEnd(640, 360, 0.75f);
    glFinish();  // results are available by the next frame's begin mark
  }
  target.Release();
  const std::vector<std::string> lines = ReadLines(LogPath(0));
  ASSERT_EQ(lines.size(), 2u);
  LogLine first, second;
  ASSERT_TRUE(ParseLine(lines[0], &first)) << lines[0];
  ASSERT_TRUE(ParseLine(lines[1], &second)) << lines[1];
  std::printf("%s%s", lines[0].c_str(), lines[1].c_str());

  // 11 frames over 5.02 s; then 10 frames over the 5 s from that end mark to the next.
  EXPECT_EQ(first.fps, "  2.2");
  EXPECT_EQ(second.fps, "  2.0");
  EXPECT_EQ(first.cpuAverage, "22.73");  // (10 x 20 + 50) / 11
  EXPECT_EQ(first.cpuMax, "50.00");
  EXPECT_EQ(second.cpuAverage, "20.00");
  EXPECT_EQ(second.cpuMax, "20.00");
  EXPECT_EQ(first.scale, " 75");
  EXPECT_EQ(first.width, "  640");
  EXPECT_EQ(first.height, "360  ");
  for (const LogLine* l : {&first, &second}) {
    const double average = std::stod(l->gpuAverage);
    const double max = std::stod(l->gpuMax);
    EXPECT_GE(average, 0.0) << "no GPU measurement collected";
    EXPECT_GE(max, average);
  }
  log.ReleaseGL();
}

TEST_F(PerfLogTest, UnopenableLogLosesTheLineAndStartsTheNextWindow) {
  Touch(gEnv.folders[0] + "perf_on");
  fs::create_directory(LogPath(0));  // a folder where the file should be: opening fails
  diag::PerfLog log;
  const double t0 = gNow;
  Frame(log, 5.0);  // due at t0 + 5 s: the line is lost
  fs::remove(LogPath(0));
  gNow = t0 + 6.0;
  Frame(log);  // the new window runs to t0 + 10 s, so no line yet
  EXPECT_TRUE(ReadLines(LogPath(0)).empty());
  gNow = t0 + 10.0;
  Frame(log, 2.0);  // ends at t0 + 12 s
  const std::vector<std::string> lines = ReadLines(LogPath(0));
  ASSERT_EQ(lines.size(), 1u);
  LogLine l;
  ASSERT_TRUE(ParseLine(lines[0], &l)) << lines[0];
  // 2 frames over the 7 s from the lost line's end mark to this one.
  EXPECT_EQ(l.fps, "  0.3");
  EXPECT_EQ(l.cpuAverage, "1002.00");
  log.ReleaseGL();
}

TEST_F(PerfLogTest, ReleaseDeletesTheQueriesAndKeepsActiveAndFolder) {
  Touch(gEnv.folders[1] + "perf_on");
  const int before = LiveQueries();
  diag::PerfLog log;
  for (int i = 0; i < 3; ++i) {
    Frame(log);
    glFinish();
  }
  EXPECT_GE(LiveQueries(), before + 2);
  log.ReleaseGL();
  EXPECT_EQ(LiveQueries(), before);
  EXPECT_TRUE(log.Active());
  EXPECT_EQ(log.Folder(), gEnv.folders[1]);
  log.ReleaseGL();  // nothing left to delete
  // The next frame makes new queries, and the window goes on.
  Frame(log, 5.0);
  EXPECT_GE(LiveQueries(), before + 1);
  EXPECT_EQ(ReadLines(LogPath(1)).size(), 1u);
  log.ReleaseGL();
  EXPECT_EQ(LiveQueries(), before);
}

// ---------------------------------------------------------------------------------------------
// The line layout itself.

TEST(PerfLineFormat, ColumnsMatchTheFixedLayout) {
  struct Case {
    const char* name;
    int width, height;
    float scale;
    double fps, gpuAverage, gpuMax, cpuAverage, cpuMax;
    const char* expected;
  };
  const Case cases[] = {
      {"Qel Glimmerdrift", 1920, 1080, 1.0f, 59.94, 1.234, 5.678, 3.456, 12.3456,
       "2024-01-02 03:04:05  Qel Glimmerdrift   1920x1080  scale 100%   59.9 fps  gpu   1.23 ms (max   5.68)"
       "  cpu  3.46 ms (max 12.35)\n"},
      {"Ab", 64, 4, 0.25f, 120.0, 0.5, 0.75, 0.1, 0.2,
       "2024-01-02 03:04:05  Ab                   64x4     scale  25%  120.0 fps  gpu   0.50 ms (max   0.75)"
       "  cpu  0.10 ms (max  0.20)\n"},
      {"", 123456, 7, 0.5f, 0.0, -1.0, 0.0, 0.0, 0.0,
       "2024-01-02 03:04:05                    123456x7     scale  50%    0.0 fps  gpu  -1.00 ms (max   0.00)"
       "  cpu  0.00 ms (max  0.00)\n"},
  };
  for (const Case& c : cases) {
    char line[512];
    const int n = diag::FormatPerfLine(line, sizeof line, "2024-01-02 03:04:05", c.name, c.width, c.height,
                                       c.scale, c.fps, c.gpuAverage, c.gpuMax, c.cpuAverage, c.cpuMax);
    EXPECT_EQ(std::string(line), c.expected);
    EXPECT_EQ(n, static_cast<int>(std::string(c.expected).size()));
  }
}

}  // namespace

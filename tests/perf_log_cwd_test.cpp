// The performance log when no candidate folder can be named: the current directory, and later retries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diag/perf_log.h"
#include "gl_fixture.h"

namespace {

namespace fs = std::filesystem;

// Before the folder list can be built: nothing that names a candidate folder.
struct NoCandidates {
  NoCandidates() {
    for (const char* name : {"XDG_DOCUMENTS_DIR", "HOME", "OneDrive", "USERPROFILE", "PUBLIC", "FX_PERF"}) {
      unsetenv(name);
    }
  }
};
// Priority 101 runs ahead of static initialisers with default priority, so the variables are gone
// before one of those could read them.
__attribute__((init_priority(101))) NoCandidates gNoCandidates;

double gNow = 5000.0;
double SimulatedClock() { return gNow; }

size_t CountLines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

class PerfLogCwdTest : public testgl::GLTest {
 protected:
  void SetUp() override {
    testgl::GLTest::SetUp();
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char pattern[] = "/tmp/qel_cwd_XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    dir = made;
    previous = fs::current_path();
    fs::current_path(dir);
    // The clock is shared by the tests and only moves forward; the jump keeps one test's frames
    // far from the last one's.
    gNow += 1000.0;
    diag::SetClockOverride(SimulatedClock);
  }
  void TearDown() override {
    diag::SetClockOverride(nullptr);
    unsetenv("FX_PERF");
    std::error_code ec;
    // Step out of the folder before deleting it; previous is still empty if SetUp stopped early.
    if (!previous.empty()) fs::current_path(previous, ec);
    if (!dir.empty()) fs::remove_all(dir, ec);
    testgl::GLTest::TearDown();
  }

  // Frames every 0.1 s for a little over one 5 s window.
  static void RunWindow(diag::PerfLog& log) {
    // The last frame ends 51 * 0.1 + 0.01 = 5.11 s after the first began: past one window, well
    // short of a second, hence the single line expected below.
    for (int i = 0; i < 52; ++i) {
      log.FrameBegin();
      gNow += 0.01;
      log.FrameEnd(160, 90, 1.0f);
      gNow += 0.09;
    }
  }

  fs::path dir, previous;
};

TEST_F(PerfLogCwdTest, WithoutCandidatesOnlyFxPerfSwitchesOnAndTheLogGoesToTheCurrentDirectory) {
  ASSERT_TRUE(diag::PerfFolders().empty());

  diag::PerfLog off;
  RunWindow(off);
  EXPECT_FALSE(off.Active());
  EXPECT_FALSE(fs::exists(dir / "perf.log"));

  setenv("FX_PERF", "1", 1);
  gNow += 1000.0;
  diag::PerfLog on;
  RunWindow(on);
  EXPECT_TRUE(on.Active());
  EXPECT_EQ(on.Folder(), "");
  EXPECT_EQ(CountLines(dir / "perf.log"), 1u);
  off.ReleaseGL();
  on.ReleaseGL();
}

// Has to run after the test above: once the list holds a folder it stays filled for the process,
// and that test needs it empty.
TEST(PerfFoldersRetry, AnEmptyListIsBuiltAgainAndThenKept) {
  ASSERT_TRUE(diag::PerfFolders().empty());
  setenv("PUBLIC", "/srv/public", 1);
  const std::vector<std::string> expected = {"/srv/public/Documents/QelFX/"};
  EXPECT_EQ(diag::PerfFolders(), expected);
  unsetenv("PUBLIC");
  // A rebuild now would see OneDrive and no PUBLIC, so an unchanged list shows that it was kept.
  setenv("OneDrive", "/srv/cloud", 1);
  EXPECT_EQ(diag::PerfFolders(), expected);  // built once it holds a folder
  unsetenv("OneDrive");
}

}  // namespace

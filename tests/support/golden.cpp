// Test support: comparing a rendered picture with a checked-in golden picture under tests/golden/.
#include "golden.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <cstdio>

#include "frame/gl.h"
#include "png_io.h"

namespace testgl {

namespace {

// llvmpipe, where the golden pictures are made.
bool OnReferenceDriver() {
  // glGetString returns null without a current context, and that counts as another driver. Only a
  // name that begins with llvmpipe matches, not one that mentions it further on.
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return renderer && std::string(renderer).rfind("llvmpipe", 0) == 0;
}

bool UpdateRequested() {
  const char* update = std::getenv("QEL_UPDATE_GOLDEN");
  return update && std::string(update) == "1";
}

}  // namespace

testing::AssertionResult MatchesGolden(const std::string& name, const std::vector<uint8_t>& rgba, int w, int h,
                                       GoldenTolerance tolerance) {
  const std::string golden = std::string(QEL_SOURCE_DIR) + "/tests/golden/" + name + ".png";
  std::string error;
  // Comes before the read, so a golden picture that does not exist yet can be written.
  if (UpdateRequested()) {
    if (!hostkit::WritePNG(golden, rgba, w, h, &error)) return testing::AssertionFailure() << error;
    std::printf("wrote %s\n", golden.c_str());
    return testing::AssertionSuccess();
  }
  std::vector<uint8_t> want;
  int gw = 0, gh = 0;
  if (!hostkit::ReadPNG(golden, &want, &gw, &gh, &error))
    return testing::AssertionFailure() << "no golden picture " << golden << " (" << error
                                       << "); QEL_UPDATE_GOLDEN=1 writes it";
  // The loop below indexes both pictures by the same i, so the sizes have to agree first.
  if (gw != w || gh != h)
    return testing::AssertionFailure() << golden << " is " << gw << "x" << gh << ", the picture " << w << "x" << h;

  const bool referenceDriver = OnReferenceDriver();
  std::vector<uint8_t> diff(rgba.size());
  int worst = 0, outliers = 0;
  double sum = 0.0;
  for (size_t i = 0; i < rgba.size(); i += 4) {
    int d = 0;
    // The largest of the three colour differences stands for the pixel; alpha is not compared.
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(static_cast<int>(rgba[i + c]) - static_cast<int>(want[i + c])));
    // Only another driver can set a pixel aside. On the reference driver a pixel beyond max stays
    // in worst and fails the comparison. At the default share of 0.005, a 100 x 100 picture may
    // have 50 such pixels on another driver, but not 51.
    if (!referenceDriver && d > tolerance.max) {
      ++outliers;
    } else {
      worst = std::max(worst, d);
      sum += d;
    }
    // A difference of 10 shows as 40; from 64 on it is capped at 255.
    for (int c = 0; c < 3; ++c)
      diff[i + c] = static_cast<uint8_t>(std::min(255, 4 * std::abs(static_cast<int>(rgba[i + c]) - want[i + c])));
    diff[i + 3] = 255;
  }
  const double pixels = static_cast<double>(w) * h;
  // The divisor is held at 1 or more for the case where every pixel was set aside.
  const double mean = sum / std::max(pixels - outliers, 1.0);
  const double outlierShare = outliers / pixels;
  if (worst <= tolerance.max && mean <= tolerance.mean && outlierShare <= tolerance.otherDriverOutliers)
    return testing::AssertionSuccess();

  // The file names depend on the picture's name alone, so a later failure overwrites the earlier
  // pair.
  const std::filesystem::path folder = std::filesystem::path(QEL_BINARY_DIR) / "golden-failures";
  std::filesystem::create_directories(folder);
  const std::string actual = (folder / (name + ".actual.png")).string();
  const std::string difference = (folder / (name + ".diff.png")).string();
  hostkit::WritePNG(actual, rgba, w, h);
  hostkit::WritePNG(difference, diff, w, h);
  return testing::AssertionFailure() << name << " differs from " << golden << ": largest difference " << worst
                                     << " (allowed " << tolerance.max << "), mean " << mean << " (allowed "
                                     << tolerance.mean << ")"
                                     << (referenceDriver ? "" : ", pixels beyond it on this driver " +
                                                                    std::to_string(outlierShare * 100.0) + " %")
                                     << "\n  actual:     " << actual
                                     << "\n  difference: " << difference;
}

}  // namespace testgl

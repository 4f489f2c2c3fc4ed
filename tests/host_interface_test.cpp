// The exported entry points as a host sees them: function codes, records, failure values.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "gl_fixture.h"
#include "gl_helpers.h"
#include "plugin_host.h"
#include "qel_version.h"

namespace {

using ffgl::kFail;
using ffgl::kSuccess;

// Calls a plugin library by numeric function code, as a host would, and checks the 64-bit results
// and the records it fills in. A result may be a status, a count, the bits of a float or a
// pointer, so each check decodes it to suit the code it called. One fixture loads the library for
// codes that need no instance; the other adds a GL context and a live 64x36 instance. The two
// order tests at the end use no fixture, because they arrange loading, context and
// deinitialisation themselves.
const char* Text(uint64_t r) { return reinterpret_cast<const char*>(static_cast<uintptr_t>(r)); }

// Switches the process to a German locale (comma decimal separator), made into the build folder with localedef
// (Debian's "locales"), so the test does not depend on the machine's generated locales.
bool CommaLocale() {
  const std::string dir = std::string(QEL_BINARY_DIR) + "/locales";
  const std::string locale = dir + "/de_DE.UTF-8";
  // The compiled locale stays in the build folder, so localedef runs only when it is missing.
  if (!std::filesystem::exists(locale)) {
    std::filesystem::create_directories(dir);
    const std::string command = "localedef -i de_DE -f UTF-8 '" + locale + "' 2>/dev/null";
    // localedef can exit non-zero for mere warnings after writing its output, so the step counts
    // as failed only if the locale is also missing.
    if (std::system(command.c_str()) != 0 && !std::filesystem::exists(locale)) return false;
  }
  // Has to precede setlocale, which searches LOCPATH for the named locale; the final 1 replaces a
  // value already in the environment.
  setenv("LOCPATH", dir.c_str(), 1);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) return false;
  char text[16];
  // Proves that the comma is in force: 0.5 must print as "0,5". The locale stays switched for the
  // whole process, so the caller has to put it back.
  std::snprintf(text, sizeof text, "%.1f", 0.5);
  return std::string(text) == "0,5";
}

// A fresh copy of the plugin library: its process-wide state (the loaded GL entry points) starts anew.
std::string FreshPluginCopy() {
  const std::string copy = std::string(QEL_BINARY_DIR) + "/fresh_plugin_copy.so";
  // The dynamic loader reuses a library it already holds when asked for the same file, so separate
  // statics need a separate file. Without overwrite_existing, copy_file would throw on a copy left
  // by an earlier run.
  std::filesystem::copy_file(hostkit::DefaultPluginPath(), copy, std::filesystem::copy_options::overwrite_existing);
  return copy;
}

// Makes no GL context and no instance, so tests here are limited to codes that work, or must fail,
// without them.
class HostInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.Load(hostkit::DefaultPluginPath(), &error)) << error;
  }
  // Runs even after a test has deinitialised by itself; a repeated kDeinitialise also returns
  // kSuccess.
  void TearDown() override { host.Call(ffgl::kDeinitialise); }

  // Turns a record's address into the integer input that Call takes. The record must outlive the
  // call, since only its address is passed.
  template <typename T>
  static uint64_t Ptr(T* p) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
  }

  hostkit::PluginHost host;
};

TEST_F(HostInterfaceTest, InformationRecordsBeforeAnyOtherCall) {
  const auto* info = host.Info();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->apiMajor, 2u);
  EXPECT_EQ(info->apiMinor, 1u);
  // Fixed-length comparisons need no terminator. The name is exactly 16 characters long, so a
  // string comparison would depend on whatever follows it in the record.
  EXPECT_EQ(std::memcmp(info->uniqueId, "QG29", 4), 0);
  EXPECT_EQ(std::memcmp(info->name, "Qel Glimmerdrift", 16), 0);
  EXPECT_EQ(info->type, 0u);
  const auto* ext = host.ExtendedInfo();
  ASSERT_NE(ext, nullptr);
  // Hosts show the plugin's version as major.minor of the project's.
  EXPECT_EQ(ext->pluginMajor, QEL_VERSION_MAJOR);
  EXPECT_EQ(ext->pluginMinor, QEL_VERSION_MINOR);
  ASSERT_NE(ext->description, nullptr);
  ASSERT_NE(ext->about, nullptr);
  EXPECT_STREQ(ext->description, "");
  EXPECT_STREQ(ext->about, "");
  EXPECT_EQ(ext->extendedDataSize, 0u);
  EXPECT_EQ(ext->extendedData, nullptr);
}

TEST_F(HostInterfaceTest, ParameterCountBuildsTheQueryInstanceOnDemand) {
  const uint64_t count = host.Call(ffgl::kGetNumParameters);
  // Checked separately, because the lower bound alone would let through a failure code that
  // happens to be a large number.
  EXPECT_NE(count, kFail);
  EXPECT_GE(count, 10u);
  // Deinitialise, then ask again: the tables are rebuilt.
  EXPECT_EQ(host.Call(ffgl::kDeinitialise), kSuccess);
  EXPECT_EQ(host.Call(ffgl::kDeinitialise), kSuccess);  // idempotent
  EXPECT_EQ(host.Call(ffgl::kGetNumParameters), count);
  EXPECT_EQ(host.Call(ffgl::kInitialiseV2), kSuccess);
  EXPECT_EQ(host.Call(ffgl::kInitialiseV2), kSuccess);
}

TEST_F(HostInterfaceTest, CapabilitiesAndEnable) {
  struct Case {
    uint32_t capability;
    uint64_t expected;
  };
  // Capabilities that are not offered answer a plain 0 rather than kFail; trying to enable 16
  // fails below and leaves its answer at 0.
  for (const Case& c : {Case{5, 1}, Case{10, 1}, Case{11, 1}, Case{16, 0}, Case{4, 0}, Case{99, 0}})
    EXPECT_EQ(host.Call(ffgl::kGetPluginCaps, c.capability), c.expected) << "capability " << c.capability;
  EXPECT_EQ(host.Call(ffgl::kEnablePluginCap, 16), kFail);
  EXPECT_EQ(host.Call(ffgl::kGetPluginCaps, 16), 0u);
}

TEST_F(HostInterfaceTest, UnknownCodesFail) {
  // A code that gains a handler able to succeed with zero input and no instance has to leave this
  // list.
  for (uint32_t code : {1u, 3u, 11u, 12u, 14u, 24u, 25u, 26u, 27u, 28u, 29u, 30u, 52u, 1000u})
    EXPECT_EQ(host.Call(code, 0, nullptr), kFail) << "code " << code;
}

TEST_F(HostInterfaceTest, InstanceCodesFailWithoutInstance) {
  // The pointer inputs below refer to real records, so these failures do not come from a null
  // record, which kSetTime and kProcessOpenGL refuse even with an instance.
  double t = 1.0;
  ffgl::HostViewport vp{0, 0, 16, 16};
  ffgl::BeatRecord beat{120, 0};
  ffgl::HostDetailsRecord details{"h", "1"};
  ffgl::EventsRecord events{0, nullptr};
  ffgl::SetParameterRecord set{0, ffgl::FloatResult(0.5f)};
  ffgl::ElementRecord element{0, 0, 0.5f};
  char buf[8];
  ffgl::TextQueryRecord text{0, buf, sizeof buf};
  ffgl::HostTexture* inputs[1] = {nullptr};
  ffgl::ProcessRequest request{0, inputs, 0};
  const std::pair<uint32_t, uint64_t> cases[] = {
      {ffgl::kGetParameterDisplay, 0}, {ffgl::kSetParameter, Ptr(&set)},  {ffgl::kGetParameter, 0},
      {ffgl::kGetInputStatus, 0},      {ffgl::kProcessOpenGL, Ptr(&request)}, {ffgl::kDeinstantiateGL, 0},
      {ffgl::kSetTime, Ptr(&t)},       {ffgl::kConnect, 0},                {ffgl::kDisconnect, 0},
      {ffgl::kResize, Ptr(&vp)},       {ffgl::kSetParamElementValue, Ptr(&element)},
      {ffgl::kSetBeatInfo, Ptr(&beat)}, {ffgl::kSetHostInfo, Ptr(&details)}, {ffgl::kSetSampleRate, 44100},
      {ffgl::kGetParameterEvents, Ptr(&events)}, {ffgl::kGetParameterDisplayName, Ptr(&text)},
  };
  for (const auto& [code, input] : cases) EXPECT_EQ(host.Call(code, input, nullptr), kFail) << "code " << code;
  EXPECT_EQ(host.Call(ffgl::kInstantiateGL, 0, nullptr), kFail);  // null viewport
}

TEST_F(HostInterfaceTest, ParameterQueriesOutOfRange) {
  // Parameters count from 0, so n is the first index past the end. Failure values differ by code:
  // names, file extensions and the two count queries answer 0, the others kFail, and a host has to
  // test for the right one.
  const uint32_t n = host.ParamCount();
  EXPECT_EQ(host.Call(ffgl::kGetParameterName, n), 0u);
  EXPECT_EQ(host.Call(ffgl::kGetParameterDefault, n), kFail);
  EXPECT_EQ(host.Call(ffgl::kGetParameterType, n), kFail);
  EXPECT_EQ(host.Call(ffgl::kGetRangeElementCount, n), kFail);
  EXPECT_EQ(host.Call(ffgl::kGetParameterUsage, n), kFail);
  EXPECT_EQ(host.Call(ffgl::kGetParameterVisibility, n), kFail);
  EXPECT_EQ(host.Call(ffgl::kGetNumFileExtensions, n), 0u);
  EXPECT_EQ(host.Call(ffgl::kGetNumElementSeparators, n), 0u);
  // Element queries take a pair: parameter index, then element index.
  uint32_t pair[2] = {n, 0};
  EXPECT_EQ(host.Call(ffgl::kGetParamElementName, Ptr(pair)), 0u);
  EXPECT_EQ(host.Call(ffgl::kGetParamElementValue, Ptr(pair)), kFail);
  EXPECT_EQ(host.Call(ffgl::kGetFileExtension, Ptr(pair)), 0u);
  EXPECT_EQ(host.Call(ffgl::kGetElementSeparator, Ptr(pair)), kFail);
  // Parameter 0 has a single element, so element 1 is the first one out of range.
  uint32_t badElement[2] = {0, 1};
  EXPECT_EQ(host.Call(ffgl::kGetParamElementName, Ptr(badElement)), 0u);

  // The range query succeeds even for an unknown index and writes 0 to 1. Starting from 5 and 7
  // shows that the record was really overwritten.
  ffgl::RangeRecord range{n, 5.0f, 7.0f};
  EXPECT_EQ(host.CallWith(ffgl::kGetRange, &range), kSuccess);
  EXPECT_EQ(range.minimum, 0.0f);
  EXPECT_EQ(range.maximum, 1.0f);
  EXPECT_EQ(host.Call(ffgl::kGetPluginShortName), 0u);
}

TEST_F(HostInterfaceTest, RangeDefaultAndDescriptionOfAmountAndSize) {
  EXPECT_STREQ(Text(host.Call(ffgl::kGetParameterName, 0)), "Amount");
  EXPECT_EQ(host.Call(ffgl::kGetParameterType, 0), 10u);
  // The default arrives as the bits of a float, so it must be converted before it is compared as a
  // number.
  EXPECT_FLOAT_EQ(ffgl::FloatFromBits(host.Call(ffgl::kGetParameterDefault, 0)), 0.75f);
  EXPECT_EQ(host.Call(ffgl::kGetRangeElementCount, 0), 1u);
  EXPECT_EQ(host.Call(ffgl::kGetParameterUsage, 0), 0u);
  EXPECT_EQ(host.Call(ffgl::kGetParameterVisibility, 0), 1u);
  ffgl::RangeRecord range{1, 0, 0};
  EXPECT_EQ(host.CallWith(ffgl::kGetRange, &range), kSuccess);
  EXPECT_FLOAT_EQ(range.minimum, 0.008f);
  EXPECT_FLOAT_EQ(range.maximum, 0.08f);
}

TEST_F(HostInterfaceTest, ThumbnailWritesZeroSizeAndFails) {
  // Starts at 7 by 9 so that the zeros can only come from the call: the record is cleared although
  // the result is kFail.
  ffgl::ThumbnailRecord thumb{7, 9, nullptr};
  EXPECT_EQ(host.CallWith(ffgl::kGetThumbnail, &thumb), kFail);
  EXPECT_EQ(thumb.width, 0u);
  EXPECT_EQ(thumb.height, 0u);
  EXPECT_EQ(host.Call(ffgl::kGetThumbnail, 0), kFail);
}

TEST_F(HostInterfaceTest, GroupCopyRule) {
  char buffer[4] = {'x', 'x', 'x', 'x'};
  // A usable pointer with size 0 is refused, just like a null record.
  ffgl::TextQueryRecord zero{0, buffer, 0};
  EXPECT_EQ(host.CallWith(ffgl::kGetParameterGroup, &zero), kFail);
  EXPECT_EQ(host.Call(ffgl::kGetParameterGroup, 0), kFail);
  // Groups are empty here: nothing is copied, the buffer stays as the host gave it.
  ffgl::TextQueryRecord rec{0, buffer, sizeof buffer};
  EXPECT_EQ(host.CallWith(ffgl::kGetParameterGroup, &rec), kSuccess);
  EXPECT_EQ(std::string(buffer, 4), "xxxx");
  // An unknown index succeeds too, so kSuccess from this code does not tell a host that the
  // parameter exists.
  ffgl::TextQueryRecord missing{999, buffer, sizeof buffer};
  EXPECT_EQ(host.CallWith(ffgl::kGetParameterGroup, &missing), kSuccess);
}

// Codes that need a live instance and a GL context.
class InstanceTest : public testgl::GLTest {
 protected:
  void SetUp() override {
    // The base set-up goes first because instantiation needs a current GL context.
    testgl::GLTest::SetUp();
    std::string error;
    ASSERT_TRUE(host.Load(hostkit::DefaultPluginPath(), &error)) << error;
    instance = host.Instantiate(64, 36);
    ASSERT_NE(instance, nullptr);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when a fatal assertion ended SetUp, so instance may still be
    // null here.
    if (instance) {
      EXPECT_TRUE(host.Deinstantiate(instance));
    }
    // Undoes SetUp in reverse: the instance goes first, then the plugin's shared state, and the GL
    // fixture last.
    host.Call(ffgl::kDeinitialise);
    testgl::GLTest::TearDown();
  }
  hostkit::PluginHost host;
  void* instance = nullptr;
};

TEST_F(InstanceTest, InputStatusAndConnect) {
  // There is one input: index 0 reports 1, and index 1 is already out of range.
  EXPECT_EQ(host.Call(ffgl::kGetInputStatus, 0, instance), 1u);
  EXPECT_EQ(host.Call(ffgl::kGetInputStatus, 1, instance), kFail);
  EXPECT_EQ(host.Call(ffgl::kConnect, 0, instance), kSuccess);
  EXPECT_EQ(host.Call(ffgl::kConnect, 0, instance), kSuccess);
  EXPECT_EQ(host.Call(ffgl::kDisconnect, 0, instance), kSuccess);
  EXPECT_EQ(host.Call(ffgl::kEnablePluginCap, 16, instance), kFail);
}

TEST_F(InstanceTest, DisplayNameCopyRuleAndEvents) {
  char buffer[8];
  // The filler exposes stray writes: after six bytes of name, the last two must still be '#'.
  std::memset(buffer, '#', sizeof buffer);
  ffgl::TextQueryRecord rec{6, buffer, 6};  // "Motion Sens" cut to six bytes, no terminator
  EXPECT_EQ(host.CallWith(ffgl::kGetParameterDisplayName, &rec, instance), kSuccess);
  EXPECT_EQ(std::string(buffer, 8), "Motion##");
  ffgl::TextQueryRecord zero{6, buffer, 0};
  EXPECT_EQ(host.CallWith(ffgl::kGetParameterDisplayName, &zero, instance), kFail);

  // Display names are set without notifying: no events are pending.
  ffgl::EventsRecord query{0, nullptr};
  EXPECT_EQ(host.CallWith(ffgl::kGetParameterEvents, &query, instance), kSuccess);
  EXPECT_EQ(query.count, 0u);
  ffgl::ParameterEvent slots[4] = {};
  // The count is the number of slots on the way in and the number of events on the way out, here 4
  // becoming 0.
  ffgl::EventsRecord collect{4, slots};
  EXPECT_EQ(host.CallWith(ffgl::kGetParameterEvents, &collect, instance), kSuccess);
  EXPECT_EQ(collect.count, 0u);
}

TEST_F(InstanceTest, SetGetAndDisplayValues) {
  EXPECT_TRUE(host.SetParam(instance, 0, 0.35f));
  EXPECT_FLOAT_EQ(host.GetParam(instance, 0), 0.35f);
  EXPECT_STREQ(Text(host.Call(ffgl::kGetParameterDisplay, 0, instance)), "0.350000");
  // Out of the declared range is stored unchanged, without clamping; the display keeps its first sixteen
  // characters and is always terminated, whatever the process locale (a host with a comma decimal separator).
  const struct {
    float value;
    const char* shown;
  } displays[] = {{0.35f, "0.350000"},
                  {100000000.0f, "100000000.000000"},
                  {-10000000.0f, "-10000000.000000"},
                  {3.0e30f, "2999999894026671"},
                  {-0.0f, "-0.000000"}};
  // Must come before the loop, so that the expected points are checked while the C library itself
  // would print commas.
  ASSERT_TRUE(CommaLocale());
  // The second and third values fill sixteen characters exactly (9 + 1 + 6 and 1 + 8 + 1 + 6);
  // 3.0e30 is cut within its integer digits. For -0.0 only the text checks the sign, as the float
  // comparison treats both zeros as equal.
  for (const auto& d : displays) {
    EXPECT_TRUE(host.SetParam(instance, 4, d.value));
    EXPECT_FLOAT_EQ(host.GetParam(instance, 4), d.value);
    EXPECT_STREQ(Text(host.Call(ffgl::kGetParameterDisplay, 4, instance)), d.shown) << d.value;
  }
  // The locale belongs to the process, so later tests would otherwise inherit the comma.
  std::setlocale(LC_ALL, "C");
  EXPECT_FALSE(host.SetParam(instance, 999, 1.0f));
  EXPECT_EQ(host.Call(ffgl::kGetParameterDisplay, 999, instance), kFail);
  // Reading an unknown index gives 0.0, which looks the same as a stored zero; the display query
  // answers kFail instead.
  EXPECT_FLOAT_EQ(host.GetParam(instance, 999), 0.0f);
  // A text on a float parameter is refused.
  EXPECT_EQ(host.Call(ffgl::kGetParameter, 0, instance), ffgl::FloatResult(0.35f));
  // Element values are stored in the instance's table.
  ffgl::ElementRecord element{0, 0, 0.25f};
  EXPECT_EQ(host.CallWith(ffgl::kSetParamElementValue, &element, instance), kSuccess);
  uint32_t pair[2] = {0, 0};
  // An exact comparison works because 0.25 has an exact binary form.
  EXPECT_EQ(ffgl::FloatFromBits(host.CallWith(ffgl::kGetParamElementValue, pair, instance)), 0.25f);
  ffgl::ElementRecord badElement{0, 5, 0.25f};
  EXPECT_EQ(host.CallWith(ffgl::kSetParamElementValue, &badElement, instance), kFail);
}

TEST_F(InstanceTest, HostRecordsAreAcceptedAndNullRecordsRefused) {
  ffgl::BeatRecord beat{128.0f, 0.25f};
  EXPECT_EQ(host.CallWith(ffgl::kSetBeatInfo, &beat, instance), kSuccess);
  ffgl::HostDetailsRecord details{"Test Host", "9.1"};
  EXPECT_EQ(host.CallWith(ffgl::kSetHostInfo, &details, instance), kSuccess);
  EXPECT_EQ(host.Call(ffgl::kSetSampleRate, 48000, instance), kSuccess);
  EXPECT_EQ(host.Call(ffgl::kSetTime, 0, instance), kFail);
  EXPECT_EQ(host.Call(ffgl::kProcessOpenGL, 0, instance), kFail);
  EXPECT_TRUE(host.Resize(instance, 32, 32));
}

TEST_F(InstanceTest, FrameDrawsTheInputAndZeroInputsFail) {
  const int w = 32, h = 18;
  std::vector<uint8_t> pixels(static_cast<size_t>(w * h * 4));
  for (size_t i = 0; i < pixels.size(); i += 4) {
    // Red rises by one per texel and wraps after 199. A picture shifted by one row would be off by
    // 32 or more, far above the tolerance of 2.
    pixels[i] = static_cast<uint8_t>((i / 4) % 200);
    pixels[i + 1] = 60;
    pixels[i + 2] = 200;
    pixels[i + 3] = 255;
  }
  // Hardware size larger than the picture: the plugin must read only the picture.
  const GLuint tex = hostkit::UploadTexture(pixels, w, h, 64, 32);
  hostkit::HostTarget target;
  ASSERT_TRUE(target.Create(w, h));
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  glViewport(0, 0, w, h);
  // The instance was created at 64x36, so it has to be told the size of this target.
  ASSERT_TRUE(host.Resize(instance, w, h));

  ffgl::HostTexture* none[1] = {nullptr};
  ffgl::ProcessRequest empty{0, none, target.framebuffer};
  // Taken after the binding, viewport and resize above, so a difference can only come from the two
  // refused calls.
  const auto before = hostkit::GLStateSnapshot::Take();
  EXPECT_EQ(host.CallWith(ffgl::kProcessOpenGL, &empty, instance), kFail);
  // Claims one input but passes a null pointer for it, a separate case from a count of zero.
  ffgl::ProcessRequest nullInput{1, none, target.framebuffer};
  EXPECT_EQ(host.CallWith(ffgl::kProcessOpenGL, &nullInput, instance), kFail);
  EXPECT_TRUE(hostkit::GLStateSnapshot::Take() == before);

  // "Mix" 0 hands the input through the effect unchanged.
  ASSERT_TRUE(host.SetParam(instance, 9, 0.0f));
  const ffgl::HostTexture input{static_cast<uint32_t>(w), static_cast<uint32_t>(h), 64, 32, tex};
  EXPECT_EQ(host.ProcessFrame(instance, input, target.framebuffer), kSuccess);
  const auto out = hostkit::ReadPixels(target.framebuffer, w, h);
  int maxDiff = 0;
  for (size_t i = 0; i < out.size(); ++i) maxDiff = std::max(maxDiff, std::abs(out[i] - pixels[i]));
  // Two steps out of 255 leave room for rounding on the way through the shader and the target.
  EXPECT_LE(maxDiff, 2);
  EXPECT_NO_GL_ERROR();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteTextures(1, &tex);
  target.Release();
}

TEST(HostInterfaceOrder, DeinitialiseWhileInstancesLiveAndSetupTwice) {
  ASSERT_TRUE(testgl::MakeContext());
  hostkit::PluginHost host;
  ASSERT_TRUE(host.Load(hostkit::DefaultPluginPath()));
  void* a = host.Instantiate(32, 32);
  ASSERT_NE(a, nullptr);
  // Succeeds while a is still alive, and a must stay usable: it takes a parameter and is released
  // normally further down.
  EXPECT_EQ(host.Call(ffgl::kDeinitialise), kSuccess);
  void* b = host.Instantiate(32, 32);  // rebuilds the query instance
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_TRUE(host.SetParam(a, 0, 0.5f));
  EXPECT_TRUE(host.Deinstantiate(a));
  EXPECT_TRUE(host.Deinstantiate(b));
  host.Call(ffgl::kDeinitialise);
  EXPECT_NO_GL_ERROR();
}

// An instantiation without a current context fails; the next one, with the context current, loads the GL entry
// points it could not load before and succeeds.
TEST(HostInterfaceOrder, AFailedInstantiationIsNotFinal) {
  ASSERT_TRUE(testgl::MakeContext());
  hostkit::PluginHost host;
  // The default library may already hold GL entry points loaded by an earlier test in this
  // process, which would hide the failure wanted here.
  ASSERT_TRUE(host.Load(FreshPluginCopy()));
  // The context is released rather than never made, so that the same one can be made current again
  // for the second attempt.
  hostkit::HeadlessGL::ReleaseCurrent();
  EXPECT_EQ(host.Instantiate(32, 32), nullptr);
  ASSERT_TRUE(testgl::Context().MakeCurrent());
  void* instance = host.Instantiate(32, 32);
  ASSERT_NE(instance, nullptr);
  EXPECT_TRUE(host.Deinstantiate(instance));
  host.Call(ffgl::kDeinitialise);
  EXPECT_NO_GL_ERROR();
}

}  // namespace

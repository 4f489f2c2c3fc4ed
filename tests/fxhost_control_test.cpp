// fxhost live's outside control without a window: OSC messages over the loopback address, the MIDI mapping with
// recorded messages (and through a virtual port where an ALSA sequencer exists), MIDI bindings kept in presets.
#include <gtest/gtest.h>

#ifndef QEL_NO_CONTROL
#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <thread>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "control/midi_input.h"
#include "control/midi_map.h"
#include "control/osc_control.h"
#include "demo_figure.h"
#include "session/render_session.h"

#ifndef QEL_NO_OSC
#include <lo/lo.h>
#endif
#ifndef QEL_NO_MIDI
#include <RtMidi.h>
#endif

namespace fs = std::filesystem;
using namespace fxhost;

namespace {

hostkit::ParamDescription Param(uint32_t index, const char* name, uint32_t type, float lo = 0.0f, float hi = 1.0f,
                                std::vector<std::string> options = {}) {
  hostkit::ParamDescription p;
  p.index = index;
  p.name = name;
  p.type = type;
  p.minimum = lo;
  p.maximum = hi;
  p.options = std::move(options);
  return p;
}

// Parameters of the kinds the mapping treats apart: two ranges, an option and an event.
std::vector<hostkit::ParamDescription> TestParams() {
  return {Param(0, "Amount", ffgl::kTypeStandard), Param(1, "Motion_Sens", ffgl::kTypeStandard, -2.0f, 2.0f),
          Param(2, "Material", ffgl::kTypeOption, 0.0f, 1.0f, {"Auto", "Leaf Paper", "Sparks"}),
          Param(3, "Burst", ffgl::kTypeEvent)};
}

fs::path Scratch(const std::string& name) {
  const fs::path dir = fs::path(QEL_BINARY_DIR) / "fxhost_control_test_tmp" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

}  // namespace

// Recorded messages through the mapping: control changes span a range, step an option and fire an event; notes
// step an option on and fire an event; a note off and other messages move nothing; learning binds the next
// control moved (and ignores the release of a learnt note); a second binding of one control replaces the first.
TEST(FxhostMidi, RecordedMessagesMoveTheirParameters) {
  const auto params = TestParams();
  constexpr int kApply = -1;
  constexpr float kHalf = 64.0f / 127.0f;
  struct Case {
    std::vector<uint8_t> bytes;
    int learn;                  // the parameter learnt from this message, or kApply
    std::array<float, 4> after;  // Amount, Motion_Sens, Material, Burst
  };
  const Case cases[] = {
      {{0xB0, 7, 0}, 0, {0, 0, 0, 0}},          // CC 7 on channel 1 learnt for Amount
      {{0xB0, 7, 127}, kApply, {1, 0, 0, 0}},    // ... spans its range
      {{0xB0, 7, 64}, kApply, {kHalf, 0, 0, 0}},
      {{0xB1, 7, 127}, kApply, {kHalf, 0, 0, 0}},  // the same controller on channel 2 is another control
      {{0xB0, 8, 0}, 1, {kHalf, 0, 0, 0}},       // CC 8 learnt for Motion Sens, range -2 to 2
      {{0xB0, 8, 127}, kApply, {kHalf, 2, 0, 0}},
      {{0xB0, 8, 0}, kApply, {kHalf, -2, 0, 0}},
      {{0x90, 60, 100}, 2, {kHalf, -2, 0, 0}},   // note 60 learnt for Material
      {{0x80, 60, 0}, kApply, {kHalf, -2, 0, 0}},  // its release steps nothing
      {{0x90, 60, 90}, kApply, {kHalf, -2, 1, 0}},  // a note on steps to the next entry
      {{0x90, 60, 0}, kApply, {kHalf, -2, 1, 0}},   // a note on with velocity 0 is a note off
      {{0x90, 60, 1}, kApply, {kHalf, -2, 2, 0}},
      {{0x90, 60, 1}, kApply, {kHalf, -2, 0, 0}},   // ... and wraps round
      {{0xB0, 9, 0}, 2, {kHalf, -2, 0, 0}},      // CC 9 for Material too: it picks an entry by its value
      {{0xB0, 9, 127}, kApply, {kHalf, -2, 2, 0}},
      {{0xB0, 9, 50}, kApply, {kHalf, -2, 1, 0}},
      {{0x99, 36, 127}, 3, {kHalf, -2, 1, 0}},   // a drum pad on channel 10 fires Burst
      {{0x99, 36, 127}, kApply, {kHalf, -2, 1, 1}},
      {{0xE0, 0, 64}, kApply, {kHalf, -2, 1, 1}},  // pitch bend moves nothing
      {{0xB0, 7, 64}, 3, {kHalf, -2, 1, 1}},     // CC 7 learnt anew for Burst: no longer Amount's
      {{0xB0, 7, 0}, kApply, {kHalf, -2, 1, 0}},
      {{0xB0, 7, 127}, kApply, {kHalf, -2, 1, 1}},
  };
  MidiMap map;
  std::array<float, 4> values{};
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE("message " + std::to_string(k));
    if (c.learn != kApply) map.Learn(static_cast<uint32_t>(c.learn));
    map.Handle(c.bytes, params, [&](uint32_t i) { return values[i]; }, [&](uint32_t i, float v) { values[i] = v; });
    EXPECT_FALSE(map.Learning().has_value());
    for (size_t i = 0; i < params.size(); ++i) EXPECT_NEAR(values[i], c.after[i], 1e-5f) << params[i].name;
  }
  EXPECT_EQ(map.Describe("Burst"), "note 36 ch 10, CC 7 ch 1");
  EXPECT_EQ(map.Describe("Amount"), "");
}

// MIDI bindings are saved in the preset JSON with the values, and come back with it.
TEST(FxhostMidi, BindingsSavedInAPresetLoadWithIt) {
  const fs::path dir = Scratch("midi_preset");
  const auto params = TestParams();
  const std::vector<MidiMapping> midi = {{1, false, 7, "Amount"}, {10, true, 36, "Burst"}};
  std::string error;
  ASSERT_TRUE(WritePreset((dir / "show.json").string(), "Qel Glimmerdrift", "QG29", params, {0.25f, 0.0f, 2.0f, 0.0f},
                          midi, "--out", {}, &error))
      << error;
  Preset preset;
  ASSERT_TRUE(LoadPreset((dir / "show.json").string(), "Qel Glimmerdrift", "QG29", &preset, &error)) << error;
  EXPECT_EQ(preset.midi, midi);
  EXPECT_NE(std::find(preset.sets.begin(), preset.sets.end(), "Material=Sparks"), preset.sets.end());
  // Another plugin refuses it, naming both.
  EXPECT_FALSE(LoadPreset((dir / "show.json").string(), "Other", "OTHR", &preset, &error));
  EXPECT_NE(error.find("made for Qel Glimmerdrift (QG29), not for Other (OTHR)"), std::string::npos) << error;
  // A binding without a control number is refused, not dropped.
  std::ofstream(dir / "bad.json") << R"({"parameters": {}, "midi": [{"channel": 1, "parameter": "Amount"}]})";
  EXPECT_FALSE(LoadPreset((dir / "bad.json").string(), "Qel Glimmerdrift", "QG29", &preset, &error));
  EXPECT_NE(error.find("\"midi\""), std::string::npos) << error;
}

// Through RtMidi's virtual port where the ALSA sequencer exists: a control change sent to fxhost's port arrives.
TEST(FxhostMidi, VirtualPortReceivesAControlChange) {
#ifdef QEL_NO_MIDI
  GTEST_SKIP() << "built without RtMidi";
#else
  MidiInput input;
  std::string error;
  if (!input.Open("fxhost control test", &error)) GTEST_SKIP() << error;
  RtMidiOut out(RtMidi::LINUX_ALSA);
  unsigned port = out.getPortCount();
  for (unsigned i = 0; i < out.getPortCount(); ++i)
    if (out.getPortName(i).find("fxhost control test") != std::string::npos) port = i;
  ASSERT_LT(port, out.getPortCount());
  out.openPort(port);
  const std::vector<unsigned char> cc = {0xB0, 7, 100};
  out.sendMessage(&cc);
  std::vector<uint8_t> bytes;
  for (int tries = 0; tries < 100 && !input.Next(&bytes); ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xB0, 7, 100}));
#endif
}

#ifndef QEL_NO_OSC
namespace {

// OSC on a free port.
OscSettings Osc(std::vector<std::string> allow = {}, std::string bind = "127.0.0.1", std::string presetDir = ".") {
  OscSettings settings;
  settings.port = 0;
  settings.bind = std::move(bind);
  settings.allow = std::move(allow);
  settings.presetDir = std::move(presetDir);
  return settings;
}

// A sender on the loopback address with a server of its own, where fxhost's replies arrive.
struct OscSender {
  lo_server replies = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
  lo_address target;
  std::vector<std::string> received;

  explicit OscSender(int port) : target(lo_address_new("127.0.0.1", std::to_string(port).c_str())) {
    lo_server_add_method(replies, "/fxhost/error", "s", [](const char*, const char*, lo_arg** argv, int, lo_message, void* self) {
      static_cast<OscSender*>(self)->received.push_back(&argv[0]->s);
      return 0;
    }, this);
  }
  ~OscSender() {
    lo_address_free(target);
    lo_server_free(replies);
  }
  void Send(lo_message m, const char* path) {
    lo_send_message_from(target, replies, path, m);
    lo_message_free(m);
  }
  // Waits for the one reply a refused message gets, or a short while when none is expected.
  std::string Reply(bool expected) {
    const size_t before = received.size();
    for (int tries = 0; tries < (expected ? 50 : 3) && received.size() == before; ++tries) lo_server_recv_noblock(replies, 20);
    return received.size() > before ? received.back() : "";
  }
};

}  // namespace

// One message per row over the loopback address: what it changed, and the reply when it was refused.
TEST(FxhostOsc, MessagesOverLoopbackActOrAreAnswered) {
  const fs::path dir = Scratch("osc");
  std::ofstream(dir / "good.json") << R"({"parameters": {"Amount": 0.75}})";
  // A link out of the preset folder, to a file that exists and to one that does not: both answered alike.
  fs::create_symlink("/proc/self/environ", dir / "environ.json");
  fs::create_symlink("/nonexistent/x.json", dir / "nowhere.json");
  std::vector<float> values(4, 0.0f);
  int taps = 0, pauses = 0, loads = 0;
  OscControl control;
  ControlActions actions{.params = TestParams(),
                         .set = [&](uint32_t i, float v) { values[i] = v; },
                         .tap = [&] { ++taps; },
                         .pause = [&] { ++pauses; },
                         .loadPreset =
                             [&](const std::string& path, std::string* why) {
                               ++loads;
                               if (path.find("good") == std::string::npos)
                                 return *why = "cannot read preset " + path, false;
                               values[0] = 0.75f;
                               return true;
                             }};
  std::string error;
  ASSERT_TRUE(control.Open(Osc({}, "127.0.0.1", dir.string()), actions, &error)) << error;
  OscSender sender(control.Port());

  struct Case {
    const char* path;
    std::function<lo_message()> message;
    std::string reply;  // empty: none expected
    std::function<bool()> acted;
  };
  const auto floatArg = [](float v) { return [v] { lo_message m = lo_message_new(); lo_message_add_float(m, v); return m; }; };
  const auto stringArg = [](const char* s) { return [s] { lo_message m = lo_message_new(); lo_message_add_string(m, s); return m; }; };
  const auto none = [] { return lo_message_new(); };
  const Case cases[] = {
      {"/param/Amount", floatArg(0.5f), "", [&] { return values[0] == 0.5f; }},
      {"/param/Motion_Sens", floatArg(-1.5f), "", [&] { return values[1] == -1.5f; }},
      {"/param/Material", floatArg(2.0f), "", [&] { return values[2] == 2.0f; }},
      {"/param/Material", stringArg("Leaf Paper"), "", [&] { return values[2] == 1.0f; }},
      {"/param/Amount",
       [] {
         lo_message m = lo_message_new();
         lo_message_add_int32(m, 1);
         return m;
       },
       "", [&] { return values[0] == 1.0f; }},
      {"/tap", none, "", [&] { return taps == 1; }},
      {"/pause", none, "", [&] { return pauses == 1; }},
      {"/preset", stringArg("good.json"), "", [&] { return values[0] == 0.75f; }},
      {"/param/Amount", floatArg(1.5f), "1.5 is out of range for Amount: 0 to 1", [&] { return values[0] == 0.75f; }},
      {"/param/Material", floatArg(3.0f), "out of range for Material: 0 to 2", [&] { return values[2] == 1.0f; }},
      {"/param/Material", stringArg("Glitter"), "no option 'Glitter' in Material", [&] { return values[2] == 1.0f; }},
      {"/param/Amout", floatArg(0.1f), "unknown parameter Amout", [&] { return values[0] == 0.75f; }},
      {"/volume", floatArg(0.1f), "unknown address /volume", [] { return true; }},
      {"/preset", stringArg("missing.json"), "cannot read preset missing.json", [] { return true; }},
      {"/preset", stringArg("../osc/good.json"), "not a path", [] { return true; }},
      {"/preset", stringArg("/etc/passwd"), "not a path", [] { return true; }},
      {"/preset", stringArg(".."), "not a path", [] { return true; }},
      {"/preset", stringArg(""), "not a path", [] { return true; }},
      {"/preset", floatArg(1.0f), "/preset takes one string", [] { return true; }},
      {"/preset", stringArg("environ.json"), "cannot read preset environ.json", [&] { return loads == 2; }},
      {"/preset", stringArg("nowhere.json"), "cannot read preset nowhere.json", [&] { return loads == 3; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    sender.Send(c.message(), c.path);
    int handled = 0;
    for (int tries = 0; tries < 100 && handled == 0; ++tries) {
      handled = control.Poll();
      if (handled == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(handled, 1);
    const std::string reply = sender.Reply(!c.reply.empty());
    if (c.reply.empty()) EXPECT_EQ(reply, "");
    else EXPECT_NE(reply.find(c.reply), std::string::npos) << reply;
    EXPECT_TRUE(c.acted());
  }
}

// Replies to one bundle of a thousand refused messages stop at the rate limit; the messages are still handled.
TEST(FxhostOsc, RepliesAreRateLimited) {
  std::vector<float> values(4, 0.0f);
  OscControl control;
  std::string error;
  ASSERT_TRUE(control.Open(Osc(),
                           {.params = TestParams(),
                            .set = [&](uint32_t i, float v) { values[i] = v; },
                            .tap = [] {},
                            .pause = [] {},
                            .loadPreset = [](const std::string&, std::string*) { return false; }},
                           &error))
      << error;
  OscSender sender(control.Port());
  lo_bundle bundle = lo_bundle_new(LO_TT_IMMEDIATE);
  for (int k = 0; k < 1000; ++k) {
    lo_message m = lo_message_new();
    lo_message_add_float(m, 5.0f);
    lo_bundle_add_message(bundle, "/param/Amount", m);
  }
  lo_message last = lo_message_new();
  lo_message_add_float(last, 0.5f);
  lo_bundle_add_message(bundle, "/param/Amount", last);
  lo_send_bundle_from(sender.target, sender.replies, bundle);
  lo_bundle_free_recursive(bundle);
  for (int tries = 0; tries < 100 && control.Poll() == 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(values[0], 0.5f) << "the bundle's last message was not handled";
  for (int tries = 0; tries < 20; ++tries) lo_server_recv_noblock(sender.replies, 10);
  EXPECT_GE(sender.received.size(), 1u);
  EXPECT_LE(sender.received.size(), 40u);
}

// Where OSC listens and whom it hears: the loopback address unless told otherwise, senders outside --osc-allow
// dropped without a reply, and bad addresses or networks refused when opening.
TEST(FxhostOsc, ListensOnLoopbackAndHearsOnlyAllowedSenders) {
  std::vector<float> values(4, 0.0f);
  const ControlActions actions{.params = TestParams(),
                               .set = [&](uint32_t i, float v) { values[i] = v; },
                               .tap = [] {},
                               .pause = [] {},
                               .loadPreset = [](const std::string&, std::string*) { return false; }};
  EXPECT_EQ(OscSettings().bind, "127.0.0.1");
  struct Case {
    OscSettings settings;
    bool heard;
  };
  const Case cases[] = {
      {Osc({"10.20.0.0/16", "192.168.1.7"}), false},
      {Osc({"127.0.0.0/8"}), true},
      {Osc({"localhost"}, "0.0.0.0"), true},
      {Osc({"127.0.0.1"}, "::"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.bind + " " + c.settings.allow[0]);
    values[0] = 0.0f;
    OscControl control;
    std::string error;
    if (!control.Open(c.settings, actions, &error)) {
      EXPECT_EQ(c.settings.bind, "::") << error;  // a machine without IPv6
      continue;
    }
    OscSender sender(control.Port());
    lo_message m = lo_message_new();
    lo_message_add_float(m, 0.25f);
    sender.Send(m, "/param/Amount");
    lo_message bad = lo_message_new();
    sender.Send(bad, "/volume");
    int handled = 0;
    for (int tries = 0; tries < 100 && handled < 2; ++tries) {
      handled += control.Poll();
      if (handled < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(handled, 2);
    EXPECT_EQ(values[0], c.heard ? 0.25f : 0.0f);
    EXPECT_EQ(sender.Reply(c.heard), c.heard ? "unknown address /volume" : "");
  }
  const std::pair<OscSettings, std::string> refused[] = {
      {Osc({}, "not-an-address"), "--osc-bind not-an-address"},
      {Osc({"10.0.0.0/40"}), "--osc-allow 10.0.0.0/40"},
      {Osc({"no-such-host.invalid"}), "--osc-allow no-such-host.invalid"},
  };
  for (const auto& [settings, mentions] : refused) {
    OscControl control;
    std::string error;
    EXPECT_FALSE(control.Open(settings, actions, &error));
    EXPECT_NE(error.find(mentions), std::string::npos) << error;
  }
}

// A parameter set over OSC shows in the next frame the plugin draws: Mix 0 hands the input through.
TEST(FxhostOsc, ParameterSetOverLoopbackShowsInTheNextFrame) {
  RenderSession session;
  std::string error;
  constexpr int w = 96, h = 54;
  ASSERT_TRUE(session.Open(QEL_BINARY_DIR "/plugin/QelGlimmerdrift.so", w, h, false, &error)) << error;
  ASSERT_TRUE(session.Instantiate(&error)) << error;
  // A figure standing still: with Mix 0 the output is its input (a moving one reaches the output a frame late).
  const std::vector<uint8_t> input = hostkit::DrawFigure(w, h, 0.5);
  OscControl control;
  ASSERT_TRUE(control.Open(Osc(),
                           {.params = session.Params(),
                            .set = [&](uint32_t i, float v) { session.SetParam(i, v); },
                            .tap = [] {},
                            .pause = [] {},
                            .loadPreset = [](const std::string&, std::string*) { return false; }},
                           &error))
      << error;
  std::vector<uint8_t> out;
  ASSERT_TRUE(session.Render(input, 0, &out, &error)) << error;
  const auto differing = [&] {
    int off = 0;
    for (size_t i = 0; i < out.size(); ++i) off += std::abs(int(out[i]) - int(input[i])) > 3;
    return off;
  };
  const int withEffect = differing();
  ASSERT_GT(withEffect, 100) << "the effect draws nothing: the test cannot tell Mix 0 from Mix 1";
  OscSender sender(control.Port());
  lo_message m = lo_message_new();
  lo_message_add_float(m, 0.0f);
  sender.Send(m, "/param/Mix");
  for (int tries = 0; tries < 100 && control.Poll() == 0; ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(session.Render(input, 1, &out, &error)) << error;
  // Mix 0 is the input, but for a stray rounding at an edge of the figure.
  EXPECT_LE(differing(), 2) << withEffect;
  session.Close();
}
#endif

#endif

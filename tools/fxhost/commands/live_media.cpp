// fxhost live in the live module: the plugin in a window at the input's rate, through render's session, with the panel and keys.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>

#include <unistd.h>

#include "live/live_window.h"  // GLEW before GLFW

#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

extern "C" {
#include <libavdevice/avdevice.h>
}

#include "live/alpha_overlay.h"
#include "live/live_control.h"
#include "live/live_decoder.h"
#include "live/live_key_codes.h"
#include "live/live_panel.h"
#include "live/live_pass_times.h"
#include "live/live_recording.h"
#include "live/live_script.h"
#include "matte/live_background.h"
#include "matte/matte.h"
#include "media/output_path.h"
#include "media/video_input.h"
#include "media/video_output.h"
#include "modules/media.h"
#include "png_io.h"
#include "session/progress.h"
#include "session/render_session.h"
#include "session/settings.h"

namespace fxhost {

namespace {

using Clock = std::chrono::steady_clock;

int Fail(const std::string& message) {
  std::fprintf(stderr, "fxhost: %s\n", message.c_str());
  return 1;
}

// Everything one run of the window holds, and what its keys do.
class LiveRun {
 public:
  LiveRun(const LiveOptions& o, RenderSession& s, LiveWindow& w, Matte& m, double rate, const StderrPassTimes* times)
      : options(o),
        session(s),
        window(w),
        matte(m),
        fps(rate),
        passTimes(times),
        panel(
            s, [this](LiveCommand c) { Run(c); }, [this](const std::string& text, bool error) { Say(text, error); }),
        recording(o.record, status, [this](const std::string& text, bool error) { Say(text, error); }) {
    status.bpm = static_cast<float>(o.bpm);
    status.passTimes = times != nullptr;
    status.monitor = o.outputMonitor >= 0 ? o.outputMonitor : o.monitor;
    panel.SetMatte(&m);
    panelShown = !o.noPanel;
    const int mix = hostkit::FindParamByName(panel.Params(), "Mix");
    mixIndex = mix;
  }

  void Run(LiveCommand command) {
    switch (command) {
      case LiveCommand::TogglePanel: panelShown = !panelShown; break;
      case LiveCommand::ToggleMix:
        if (mixIndex >= 0) panel.SetParam(static_cast<uint32_t>(mixIndex), session.GetParam(static_cast<uint32_t>(mixIndex)) < 0.5f ? 1.0f : 0.0f);
        break;
      case LiveCommand::Pause: status.paused = !status.paused; break;
      case LiveCommand::Step: stepRequested = true; break;
      case LiveCommand::Record: ToggleRecording(); break;
      case LiveCommand::Screenshot: screenshots.push_back(NumberedShot()); break;
      case LiveCommand::Fullscreen: window.ToggleFullscreen(status.monitor); break;
      case LiveCommand::NextMonitor: status.monitor = (status.monitor + 1) % std::max(1, LiveWindow::MonitorCount()); break;
      case LiveCommand::ShowWindow: ToggleShowWindow(); break;
      case LiveCommand::Alpha: status.alpha = !status.alpha; break;
      case LiveCommand::TapTempo: Tap(); break;
      case LiveCommand::ResetAll: panel.ResetAll(); break;
      case LiveCommand::RelearnMatte: matte.LearnNow(); break;
      case LiveCommand::Help: status.help = !status.help; break;
      case LiveCommand::Quit: glfwSetWindowShouldClose(window.Handle(), GLFW_TRUE); break;
    }
  }

  // The status line: one line in the window until the next, and once on standard error.
  void Say(const std::string& text, bool error) {
    if (text == status.message && error == status.messageIsError) return;
    status.message = text;
    status.messageIsError = error;
    std::fprintf(stderr, "fxhost: %s\n", text.c_str());
  }

  // What the window checks as it opens: where a recording would go, the GL driver, the outside controls.
  // `inputs`: every file the run reads.
  void Prepare(const std::vector<std::string>& inputs) {
    readFiles = inputs;
    panel.SetReadFiles(readFiles);
    recording.CheckPath(readFiles);

    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const std::string name = renderer ? renderer : "";
    for (const char* software : {"llvmpipe", "softpipe", "lavapipe", "SwiftShader", "Software Rasterizer"})
      if (name.find(software) != std::string::npos) status.softwareRenderer = name;

    ControlActions actions{.params = panel.Params(),
                           .set = [this](uint32_t i, float v) { panel.SetParam(i, v); },
                           .tap = [this] { Run(LiveCommand::TapTempo); },
                           .pause = [this] { Run(LiveCommand::Pause); },
                           .loadPreset = [this](const std::string& path,
                                                std::string* message) { return panel.LoadPreset(path, message); }};
    // /preset names a preset in one folder: --preset-dir, else the start preset's, else the working folder.
    OscSettings settings;
    settings.port = options.oscPort;
    settings.bind = options.oscBind;
    settings.allow = options.oscAllow;
    if (!options.presetDir.empty())
      settings.presetDir = options.presetDir;
    else if (!options.preset.empty())
      settings.presetDir = std::filesystem::absolute(options.preset).parent_path().string();
    status.controls =
        control.Open(settings, std::move(actions), [this](const std::string& text, bool error) { Say(text, error); });
  }

  void OnKey(int key, int action, int mods) {
    if (action != GLFW_PRESS && !(action == GLFW_REPEAT && key == GLFW_KEY_PERIOD)) return;
    // Keys typed into a text field (the preset's name) belong to the field.
    if (ImGui::GetCurrentContext() && ImGui::GetIO().WantTextInput) return;
    (void)mods;
    if (key == GLFW_KEY_Q) return Run(LiveCommand::Quit);
    for (const LiveShortcut& s : kLiveShortcuts)
      if (KeyCode(s.key) == key) return Run(s.command);
  }

  // The loop; the exit code of the command.
  int Loop(DecodeThread& decoder, const std::vector<ScriptAction>& script) {
    // With --frames each frame of the window takes the next input frame (none while paused), however long
    // it takes: a run is the same on a slow machine. Without, frames come at the input's rate.
    const bool fixedCount = options.frames > 0;
    size_t nextAction = 0;
    Clock::time_point nextDue = Clock::now(), lastLoop = Clock::now();
    std::vector<uint8_t> frame, untouched;
    bool haveFrame = false;
    std::string error;
    int exitCode = 0;
    // Ctrl-C and SIGTERM close the window as q does: a recording is finished into a playable file.
    InstallInterruptHandler();
    while (!glfwWindowShouldClose(window.Handle()) && !InterruptRequested()) {
      glfwPollEvents();
      Guarded([&] { control.Poll([this](const std::vector<uint8_t>& message) { panel.HandleMidi(message); }); });
      bool performed = true;
      while (performed && nextAction < script.size() && script[nextAction].frame <= status.windowFrames)
        Guarded([&] { performed = Perform(script[nextAction++], &exitCode); });
      if (!performed) return exitCode;
      const bool stepping = status.paused && stepRequested;
      const bool due = stepping || (!status.paused && (fixedCount || Clock::now() >= nextDue));
      if (due) {
        if (decoder.Pop(&frame, fixedCount || !haveFrame, &error, background ? &untouched : nullptr)) {
          haveFrame = true;
          if (background && !untouched.empty()) background->SetPicture(untouched);
        }
        else if (!error.empty()) return Fail(error);
        else decoder.CountLate();
        if (!RenderFrame(frame, true, &error)) return Fail(error);
        stepRequested = false;
        nextDue += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
        // After a stall, start afresh rather than rushing through the frames missed.
        if (Clock::now() - nextDue > std::chrono::milliseconds(250)) nextDue = Clock::now();
      } else if (status.paused && haveFrame && panel.TakeChanged()) {
        // Paused, a changed parameter shows at once: the same input at the same time, drawn again.
        if (!RenderFrame(frame, false, &error)) return Fail(error);
      }
      const Clock::time_point now = Clock::now();
      const double loopSeconds = std::chrono::duration<double>(now - lastLoop).count();
      if (due && loopSeconds > 0.0) status.fps = status.fps * 0.9f + static_cast<float>(1.0 / loopSeconds) * 0.1f;
      if (due) lastLoop = now;
      status.dropped = decoder.Dropped();
      status.queued = decoder.Queued();
      if (passTimes) status.sectionLines = passTimes->Latest(&status.sectionMs);
      const bool last = fixedCount && status.windowFrames + 1 >= options.frames;
      if (last && !options.screenshot.empty()) screenshots.push_back(options.screenshot);
      DrawWindow();
      const std::string glErrors = hostkit::DrainGLErrors();
      if (!glErrors.empty()) return Fail("GL error in frame " + std::to_string(status.frame) + ": " + glErrors);
      glfwSwapBuffers(window.Handle());
      ++status.windowFrames;
      if (last) break;
      if (!fixedCount) {
        const auto wait = std::chrono::duration<double>(nextDue - Clock::now()).count();
        if (wait > 0.0 && !status.paused) glfwWaitEventsTimeout(wait);
        else if (status.paused) glfwWaitEventsTimeout(0.05);
      }
    }
    if (status.recording) ToggleRecording();
    show.Close(window.Handle());
    return recording.Failed() || screenshotFailed ? 1 : exitCode;
  }

 private:
  bool Perform(const ScriptAction& a, int* exitCode) {
    const auto& params = panel.Params();
    if (a.verb == "set") {
      if (ApplySettings(params, {a.argument}, [&](uint32_t i, float v) { panel.SetParam(i, v); })) return true;
    } else if (a.verb == "key") {
      OnKey(KeyCode(a.argument), GLFW_PRESS, 0);
      return true;
    } else if (a.verb == "learn") {
      const int index = hostkit::FindParamByName(params, a.argument);
      if (index >= 0) {
        panel.Midi().Learn(static_cast<uint32_t>(index));
        return true;
      }
    } else if (a.verb == "midi") {
      std::istringstream in(a.argument);
      std::vector<uint8_t> bytes;
      for (std::string b; in >> b;) bytes.push_back(static_cast<uint8_t>(std::stoi(b, nullptr, 16)));
      panel.HandleMidi(bytes);
      return true;
    } else if (a.verb == "screenshot") {
      screenshots.push_back(a.argument);
      return true;
    } else if (a.verb == "drag") {
      const size_t space = a.argument.find(' ');
      const std::string name = a.argument.substr(0, space);
      if (panelShown && panel.SliderSpot(name, std::stof(a.argument.substr(space + 1)), &mouseSpot)) {
        mouseInjected = 1;
        return true;
      }
      std::fprintf(stderr, "fxhost: script line %d: no slider '%s' on the panel\n", a.line, name.c_str());
    } else if (a.verb == "save" || a.verb == "load") {
      // The panel has said why on the status line; the line below says which script line it was.
      std::string message;
      if (a.verb == "save" ? panel.SavePreset(a.argument, &message) : panel.LoadPreset(a.argument, &message))
        return true;
    } else if (a.verb == "expect" && HostValue(a.argument.substr(0, a.argument.find('=')))) {
      // The host's own figures: "frame" (effect frames rendered), "bar" (the bar phase last sent), "bpm",
      // "sections" (1 once the panel shows the plugin's section times).
      const std::string name = a.argument.substr(0, a.argument.find('='));
      const double wanted = std::atof(a.argument.c_str() + name.size() + 1);
      const double actual = *HostValue(name);
      if (std::fabs(actual - wanted) <= 1e-3 * std::max(1.0, std::fabs(wanted))) return true;
      std::fprintf(stderr, "fxhost: script line %d: %s is %g, expected %g\n", a.line, name.c_str(), actual, wanted);
      *exitCode = 3;
      return false;
    } else if (a.verb == "expect") {
      uint32_t index = 0;
      float wanted = 0.0f;
      if (ApplySettings(params, {a.argument}, [&](uint32_t i, float v) { index = i, wanted = v; })) {
        const float actual = session.GetParam(index);
        if (std::fabs(actual - wanted) <= 1e-3f * std::max(1.0f, std::fabs(wanted))) return true;
        std::fprintf(stderr, "fxhost: script line %d: %s is %g in the plugin, expected %g\n", a.line,
                     params[index].name.c_str(), static_cast<double>(actual), static_cast<double>(wanted));
        *exitCode = 3;
        return false;
      }
    }
    std::fprintf(stderr, "fxhost: script line %d: '%s %s' failed\n", a.line, a.verb.c_str(), a.argument.c_str());
    *exitCode = 2;
    return false;
  }

  // What comes from outside (a packet, a controller, a script line) runs inside this: whatever it throws goes to the
  // status line, and the show goes on.
  template <typename F>
  void Guarded(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      Say(std::string("error: ") + e.what(), true);
    }
  }

  // The next frame of the input, or with `advance` false the last one again at its own time.
  std::optional<double> HostValue(const std::string& name) const {
    if (name == "frame") return static_cast<double>(status.frame);
    if (name == "bar") return static_cast<double>(status.barPhase);
    if (name == "bpm") return static_cast<double>(status.bpm);
    if (name == "sections") return status.sectionLines > 0 ? 1.0 : 0.0;
    return std::nullopt;
  }

  bool RenderFrame(const std::vector<uint8_t>& input, bool advance, std::string* error) {
    const int64_t frame = advance ? status.frame : std::max<int64_t>(status.frame - 1, 0);
    const auto begin = Clock::now();
    panel.TakeChanged();  // whatever changed is in this frame
    // Tap tempo moves the tempo and the bar's start as the show goes.
    session.Clock().bpm = status.bpm;
    session.Clock().barStart = status.barStart;
    if (!session.Draw(input, options.start + frame, error)) return false;
    glFinish();  // the frame time shown is the GPU's too
    status.effectMs[static_cast<size_t>(status.effectMsHead)] =
        std::chrono::duration<float, std::milli>(Clock::now() - begin).count();
    status.effectMsHead = (status.effectMsHead + 1) % static_cast<int>(status.effectMs.size());
    status.barPhase = session.LastFrame().barPhase;
    if (!advance) return true;  // a recording keeps the frames that came in, not the redraws
    ++status.frame;
    if (status.recording)
      recording.Write(hostkit::ReadPixels(session.OutputFramebuffer(), session.Width(), session.Height()));
    return true;
  }

  void DrawWindow() {
    int fbW = 0, fbH = 0, winW = 0, winH = 0;
    window.FramebufferSize(&fbW, &fbH);
    glfwGetWindowSize(window.Handle(), &winW, &winH);
    const float scale = winW > 0 ? static_cast<float>(fbW) / static_cast<float>(winW) : 1.0f;
    const float panelW = panelShown ? std::min(340.0f, static_cast<float>(winW) * 0.45f) : 0.0f;
    const int panelPixels = static_cast<int>(panelW * scale);
    const Rect output = Letterbox({panelPixels, 0, fbW - panelPixels, fbH}, session.Width(), session.Height());

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, fbW, fbH);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // The output is premultiplied: over the black window it is its colour as it stands.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, session.OutputFramebuffer());
    glBlitFramebuffer(0, 0, session.Width(), session.Height(), output.x, output.y, output.x + output.w,
                      output.y + output.h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    if (status.alpha) overlay.Draw(session.InputTexture(), output);
    glViewport(0, 0, fbW, fbH);

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    if (mouseInjected) {
      // A scripted click: the pointer over the slider, pressed for one frame, released the next.
      ImGuiIO& io = ImGui::GetIO();
      io.MousePos = mouseSpot;
      io.MouseDown[0] = mouseInjected == 1;
      mouseInjected = mouseInjected == 1 ? 2 : 0;
    }
    ImGui::NewFrame();
    status.monitorCount = LiveWindow::MonitorCount();
    if (panelShown) panel.Draw(status, panelW, static_cast<float>(winH));
    else if (!status.message.empty()) {
      // Without the panel the status line still shows, wrapped along the bottom of the window.
      const float wrap = static_cast<float>(winW) - 16.0f;
      const float height = ImGui::CalcTextSize(status.message.c_str(), nullptr, false, wrap).y;
      ImGui::GetForegroundDrawList()->AddText(ImGui::GetFont(), ImGui::GetFontSize(),
                                              ImVec2(8.0f, static_cast<float>(winH) - height - 6.0f),
                                              status.messageIsError ? IM_COL32(255, 110, 90, 255) : IM_COL32(150, 230, 150, 255),
                                              status.message.c_str(), nullptr, wrap);
    }
    if (status.help) panel.DrawHelp(&status.help, static_cast<float>(winW), static_cast<float>(winH));
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

    // The show window: the picture alone, drawn from the same output texture in its own context.
    std::vector<uint8_t> showPixels;
    int showW = 0, showH = 0;
    if (show.IsOpen()) {
      show.Draw(window.Handle(), session.OutputTexture(), session.Width(), session.Height(),
                screenshots.empty() ? nullptr : &showPixels, &showW, &showH);
      for (size_t i = 3; i < showPixels.size(); i += 4) showPixels[i] = 255;
    }

    if (screenshots.empty()) return;
    std::vector<uint8_t> pixels = hostkit::ReadPixels(0, fbW, fbH);
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    // Every picture asked for in this frame (a key and a script line may ask at once). One that cannot be written
    // is said on the status line and fails the run at its end; the show goes on.
    for (const std::string& path : screenshots) {
      WriteScreenshot(path, pixels, fbW, fbH);
      if (showPixels.empty()) continue;
      // The show window beside it: NAME_show.png.
      const std::filesystem::path p(path);
      WriteScreenshot((p.parent_path() / (p.stem().string() + "_show" + p.extension().string())).string(), showPixels,
                      showW, showH);
    }
    screenshots.clear();
  }

  void WriteScreenshot(const std::string& path, const std::vector<uint8_t>& pixels, int w, int h) {
    std::string error;
    if (CheckOutput("the screenshot", path, readFiles, &error, true) &&
        WriteThroughTemporary(
            path, [&](const std::string& temp, std::string* why) { return hostkit::WritePNG(temp, pixels, w, h, why); },
            &error)) {
      std::fprintf(stderr, "fxhost: wrote %s\n", path.c_str());
      return;
    }
    Say("screenshot: " + error, true);
    screenshotFailed = true;
  }

  void ToggleShowWindow() {
    if (show.IsOpen()) {
      show.Close(window.Handle());
      status.showWindow = false;
      return;
    }
    std::string error;
    if (!show.Open(window.Handle(), status.monitor, &error)) return Say(error, true);
    status.showWindow = true;
  }

  // The live rate: one recorded frame per rendered frame.
  void ToggleRecording() { recording.Toggle(session.Width(), session.Height(), fps); }

  // fxhost_live_NNN.png, numbered on after the highest already in the working folder (of an earlier session too).
  std::string NumberedShot() {
    if (shots == 0) {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(".", ec)) {
        const std::string name = entry.path().filename().string();
        int number = 0;
        char end = 0;
        if (std::sscanf(name.c_str(), "fxhost_live_%d.pn%c", &number, &end) == 2 && end == 'g' && number < 1000000)
          shots = std::max(shots, number);
      }
    }
    char name[40];
    std::snprintf(name, sizeof name, "fxhost_live_%03d.png", ++shots);
    return name;
  }

  double FrameTime(int64_t frame) const { return session.Clock().At(options.start + frame).time; }

  // The first tap of a series starts a bar with the next frame; the taps after it set the tempo, from the
  // wall clock, as the music plays.
  void Tap() {
    const auto now = Clock::now();
    if (!taps.empty() && now - taps.back() > std::chrono::seconds(2)) taps.clear();
    if (taps.empty()) status.barStart = FrameTime(status.frame);
    taps.push_back(now);
    if (taps.size() > 5) taps.erase(taps.begin());
    if (taps.size() < 2) return;
    const double span = std::chrono::duration<double>(taps.back() - taps.front()).count();
    status.bpm = std::clamp(static_cast<float>(60.0 * static_cast<double>(taps.size() - 1) / span), 20.0f, 240.0f);
  }

 public:
  AlphaOverlay overlay;
  BackgroundStage* background = nullptr;  // set when the untouched input goes behind the output

 private:
  const LiveOptions& options;
  RenderSession& session;
  LiveWindow& window;
  Matte& matte;  // the decode thread's; LearnNow and SetTuning may be called from here
  double fps;
  const StderrPassTimes* passTimes;  // null while the plugin's pass timing is off
  LivePanel panel;
  LiveStatus status;
  LiveControl control;
  ShowWindow show;
  int mixIndex = -1;
  bool panelShown = true;
  bool stepRequested = false;
  LiveRecording recording;
  int shots = 0;
  int mouseInjected = 0;  // 1: press this frame, 2: release this frame
  ImVec2 mouseSpot;
  std::vector<std::string> screenshots;  // to write after this frame
  std::vector<std::string> readFiles;    // what the run reads: no screenshot, preset or recording replaces one
  bool screenshotFailed = false;         // the run's exit code says so at its end
  std::vector<Clock::time_point> taps;
};

void KeyCallback(GLFWwindow* w, int key, int, int action, int mods) {
  auto* run = static_cast<LiveRun*>(glfwGetWindowUserPointer(w));
  if (run) run->OnKey(key, action, mods);
}

}  // namespace

int LiveWithMedia(const LiveOptions& options) {
  int w = 0, h = 0, winW = 0, winH = 0;
  if (!ParseSize(options.size, &w, &h) || !ParseSize(options.window, &winW, &winH, "--window")) return 2;
  std::vector<ScriptAction> script;
  std::string error;
  if (!options.script.empty() && !LoadScript(options.script, &script, &error)) return Fail(error);
  // What the run reads, which no screenshot, saved preset or recording may replace: the last screenshot's place is
  // known now, and refused before the window opens rather than after the show.
  std::vector<std::string> readFiles =
      ReadFiles(options.plugin, options.chain,
                {options.input, options.preset, options.matte.from, options.matte.plugin, options.script,
                 options.matte.kind.rfind("plate:", 0) == 0 ? options.matte.kind.substr(6) : ""});
  if (!options.screenshot.empty() && !CheckOutput("--screenshot", options.screenshot, readFiles, &error, true))
    return Fail(error);

  InputRequest in = SizedInput(options.input, options.filter, w, h, options.fps, options.start);
  in.format = options.inputFormat;
  const bool camera = !options.inputFormat.empty() || options.input.rfind("/dev/video", 0) == 0;
  if (camera) {
    if (in.format.empty()) in.format = "video4linux2";
    in.formatOptions = "video_size=" + options.cameraSize + ":framerate=" + std::to_string(options.cameraFps);
    avdevice_register_all();
  }
  auto source = OpenSource(in, &error);
  if (!source) return Fail(camera ? "camera: " + error : error);
  // --background: the untouched input of each frame, or a fixed colour or picture; a clip would need a second
  // decoder in step with the input, which live does not have.
  const bool backgroundInput = options.background == "input";
  std::vector<uint8_t> backgroundPicture;
  if (!options.background.empty() && !backgroundInput) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(options.background, ec)) {
      auto picture = OpenSource(SizedInput(options.background, "", w, h, 30.0), &error);
      if (!picture) return Fail("cannot use " + options.background + " as background: " + error);
      if (!picture->Still())
        return Fail("live takes --background input, a colour or a picture; " + options.background +
                    " is a clip (render and sheet play a clip behind the result)");
    }
    if (!MakeBackground(options.background, w, h, &backgroundPicture, &error)) return Fail(error);
  }
  // Live learns a motion matte's background as it goes (the b key starts again), as from a camera.
  // A file's motion background is learnt up front, as render learns it; a camera learns as it goes.
  Matte matte;
  if (!matte.Open(options.matte, in, *source, camera ? MatteLearning::AsItGoes : MatteLearning::FromClip, &error))
    return Fail(error);
  double fps = (!options.fpsGiven && source->FrameRate() > 0.0) ? source->FrameRate() : options.fps;
  if (camera && !options.fpsGiven) fps = options.cameraFps;


  // The plugin reads its pass-timing switch when it is loaded; the panel then shows the section times it prints.
  const bool passTimes = options.passTimes || std::getenv("FX_PASS_TIMES") != nullptr;
  if (options.passTimes) setenv("FX_PASS_TIMES", "1", 1);
  StderrPassTimes stderrTap;
  if (passTimes && !stderrTap.Start()) return Fail("cannot read the plugin's pass timing: no pipe for standard error");

  LiveWindow window;
  if (!window.Open(winW, winH, "Qel Glimmerdrift - fxhost live", &error)) return Fail(error);
  glfwSwapInterval(options.frames > 0 ? 0 : 1);
  int code = 0;
  {
    RenderSession session;
    SessionPlan plan = PlanOf(options, fps);
    plan.currentContext = true;
    if (const int status = SetUpSession(plan, w, h, &session, &error)) return status == 2 ? 2 : Fail(error);
    BackgroundStage background;
    if (backgroundInput || !backgroundPicture.empty()) {
      if (!background.SetUp(w, h, &error) || !session.AddLink(&background, &error)) return Fail(error);
      if (!backgroundPicture.empty()) background.SetPicture(backgroundPicture);
    }

    LiveRun run(options, session, window, matte, fps, passTimes ? &stderrTap : nullptr);
    if (backgroundInput) run.background = &background;
    glfwSetWindowUserPointer(window.Handle(), &run);
    glfwSetKeyCallback(window.Handle(), KeyCallback);
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // the panel's layout is fixed; nothing to remember between runs
    ImGui::StyleColorsDark();
    // ImGui's callbacks chain to the key callback installed above.
    ImGui_ImplGlfw_InitForOpenGL(window.Handle(), true);
    ImGui_ImplOpenGL3_Init("#version 410 core");
    if (!run.overlay.Create()) std::fprintf(stderr, "fxhost: the alpha overlay's shader did not build\n");
    run.Prepare(readFiles);
    if (options.fullscreen) run.Run(LiveCommand::Fullscreen);
    if (options.outputMonitor >= 0) run.Run(LiveCommand::ShowWindow);
    {
      // Decoding stops (the thread joins) before the window and the session go.
      DecodeThread decoder(std::move(source), in, 3, !camera, &matte, backgroundInput);
      code = run.Loop(decoder, script);
    }
    run.overlay.Release();
    background.Release();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwSetWindowUserPointer(window.Handle(), nullptr);
    session.Close();
  }
  window.Close();
  return code;
}

}  // namespace fxhost

// fxhost live in the live module: the plugin in a window at the input's rate, through render's session, with the
// panel and keys. The run ties live's parts together: the panel, the display and show window, the keys, the
// recording and screenshots, the outside control, the script and the tap tempo.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <unistd.h>

#include "live/live_window.h"  // GLEW before GLFW

#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

extern "C" {
#include <libavdevice/avdevice.h>
}

#include "live/live_control.h"
#include "live/live_decoder.h"
#include "live/live_display.h"
#include "live/live_key_codes.h"
#include "live/live_panel.h"
#include "live/live_pass_times.h"
#include "live/live_recording.h"
#include "live/live_screenshots.h"
#include "live/live_script.h"
#include "live/live_script_actions.h"
#include "live/live_tempo.h"
#include "matte/live_background.h"
#include "matte/matte.h"
#include "media/output_path.h"
#include "media/video_input.h"
#include "media/video_output.h"
#include "modules/media.h"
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

// One run of the window: the parts of live tied together, what its keys do, and the loop.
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
        recording(o.record, status, [this](const std::string& text, bool error) { Say(text, error); }),
        screenshots([this](const std::string& text, bool error) { Say(text, error); }),
        display(w, s, panel, status, screenshots, [this](const std::string& text, bool error) { Say(text, error); }) {
    status.bpm = static_cast<float>(o.bpm);
    status.passTimes = times != nullptr;
    status.monitor = o.outputMonitor >= 0 ? o.outputMonitor : o.monitor;
    panel.SetMatte(&m);
    display.SetPanelShown(!o.noPanel);
    mixIndex = hostkit::FindParamByName(panel.Params(), "Mix");
  }

  void Run(LiveCommand command) {
    switch (command) {
      case LiveCommand::TogglePanel: display.SetPanelShown(!display.PanelShown()); break;
      case LiveCommand::ToggleMix:
        if (mixIndex >= 0)
          panel.SetParam(static_cast<uint32_t>(mixIndex),
                         session.GetParam(static_cast<uint32_t>(mixIndex)) < 0.5f ? 1.0f : 0.0f);
        break;
      case LiveCommand::Pause: status.paused = !status.paused; break;
      case LiveCommand::Step: stepRequested = true; break;
      case LiveCommand::Record: ToggleRecording(); break;
      case LiveCommand::Screenshot: screenshots.AskNumbered(); break;
      case LiveCommand::Fullscreen: window.ToggleFullscreen(status.monitor); break;
      case LiveCommand::NextMonitor:
        status.monitor = (status.monitor + 1) % std::max(1, LiveWindow::MonitorCount());
        break;
      case LiveCommand::ShowWindow: display.ToggleShowWindow(); break;
      case LiveCommand::Alpha: status.alpha = !status.alpha; break;
      case LiveCommand::TapTempo: tempo.Tap(session.Clock().At(options.start + status.frame).time, &status); break;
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
    panel.SetReadFiles(inputs);
    screenshots.SetReadFiles(inputs);
    recording.CheckPath(inputs);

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
    const ScriptReach reach{
        .panel = panel,
        .session = session,
        .status = status,
        .key = [this](const std::string& key) { OnKey(KeyCode(key), GLFW_PRESS, 0); },
        .screenshot = [this](const std::string& path) { screenshots.Ask(path); },
        .click = [this](const std::string& slider, float fraction) { return display.Click(slider, fraction); }};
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
        Guarded([&] { performed = PerformScriptAction(script[nextAction++], reach, &exitCode); });
      if (!performed) return exitCode;
      const bool stepping = status.paused && stepRequested;
      const bool due = stepping || (!status.paused && (fixedCount || Clock::now() >= nextDue));
      if (due) {
        if (decoder.Pop(&frame, fixedCount || !haveFrame, &error, background ? &untouched : nullptr)) {
          haveFrame = true;
          if (background && !untouched.empty()) background->SetPicture(untouched);
        } else if (!error.empty()) {
          return Fail(error);
        } else {
          decoder.CountLate();
        }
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
      if (last && !options.screenshot.empty()) screenshots.Ask(options.screenshot);
      display.Draw();
      const std::string glErrors = hostkit::DrainGLErrors();
      if (!glErrors.empty()) return Fail("GL error in frame " + std::to_string(status.frame) + ": " + glErrors);
      glfwSwapBuffers(window.Handle());
      ++status.windowFrames;
      if (last) break;
      if (!fixedCount) {
        const auto wait = std::chrono::duration<double>(nextDue - Clock::now()).count();
        if (wait > 0.0 && !status.paused)
          glfwWaitEventsTimeout(wait);
        else if (status.paused)
          glfwWaitEventsTimeout(0.05);
      }
    }
    if (status.recording) ToggleRecording();
    display.CloseShowWindow();
    return recording.Failed() || screenshots.Failed() ? 1 : exitCode;
  }

  LiveDisplay& Display() { return display; }

 private:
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

  // The live rate: one recorded frame per rendered frame.
  void ToggleRecording() { recording.Toggle(session.Width(), session.Height(), fps); }

 public:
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
  LiveRecording recording;
  LiveScreenshots screenshots;
  LiveDisplay display;
  TapTempo tempo;
  int mixIndex = -1;
  bool stepRequested = false;
};

void KeyCallback(GLFWwindow* w, int key, int, int action, int mods) {
  auto* run = static_cast<LiveRun*>(glfwGetWindowUserPointer(w));
  if (run) run->OnKey(key, action, mods);
}

// --background other than "input" (the untouched input of each frame): a fixed colour or picture, none when empty.
// A clip would need a second decoder in step with the input, which live does not have.
bool FixedBackground(const std::string& background, int w, int h, std::vector<uint8_t>* picture, std::string* error) {
  if (background.empty()) return true;
  std::error_code ec;
  if (std::filesystem::is_regular_file(background, ec)) {
    auto source = OpenSource(SizedInput(background, "", w, h, 30.0), error);
    if (!source) {
      *error = "cannot use " + background + " as background: " + *error;
      return false;
    }
    if (!source->Still()) {
      *error = "live takes --background input, a colour or a picture; " + background +
               " is a clip (render and sheet play a clip behind the result)";
      return false;
    }
  }
  return MakeBackground(background, w, h, picture, error);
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
                 options.background, options.matte.kind.rfind("plate:", 0) == 0 ? options.matte.kind.substr(6) : ""});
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
  const bool backgroundInput = options.background == "input";
  std::vector<uint8_t> backgroundPicture;
  if (!backgroundInput && !FixedBackground(options.background, w, h, &backgroundPicture, &error)) return Fail(error);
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
      if (!background.Create(w, h, &error) || !session.AddLink(&background, &error)) return Fail(error);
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
    if (!run.Display().overlay.Create()) std::fprintf(stderr, "fxhost: the alpha overlay's shader did not build\n");
    run.Prepare(readFiles);
    if (options.fullscreen) run.Run(LiveCommand::Fullscreen);
    if (options.outputMonitor >= 0) run.Run(LiveCommand::ShowWindow);
    {
      // Decoding stops (the thread joins) before the window and the session go.
      DecodeThread decoder(std::move(source), in, 3, !camera, &matte, backgroundInput);
      code = run.Loop(decoder, script);
    }
    run.Display().overlay.Release();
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

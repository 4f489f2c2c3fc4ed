// The live panel's widgets: one control per parameter by its declared kind and range, and the host's controls.
#include "live_panel.h"

#include <algorithm>
#include <cstdio>

#include <imgui_stdlib.h>

#include "commands.h"
#include "live_pass_times.h"

namespace fxhost {

// Draws the panel with ImGui and turns its controls into parameter values, preset files and host
// commands. Draw lays out the whole panel, edits LiveStatus in place, hands button presses to the
// `run` callback and calls DrawParameter for each parameter. Sliders, reset buttons and loaded
// presets write through SetParam, which passes the value to the session and sets `changed`.
// DrawParameter also records where each slider lies; SliderSpot turns that into a mouse position,
// so it needs an earlier Draw.
LivePanel::LivePanel(RenderSession& s, std::function<void(LiveCommand)> r)
    : session(s), run(std::move(r)), params(s.Params()), sliderRects(params.size()) {}

void LivePanel::SetParam(uint32_t index, float value) {
  session.SetParam(index, value);
  changed = true;
}

bool LivePanel::SavePreset(const std::string& path, std::string* message) {
  // Runs parallel to `params`: entry k is the session's current value of params[k].
  std::vector<float> values;
  for (const hostkit::ParamDescription& p : params) values.push_back(session.GetParam(p.index));
  std::string error;
  const bool ok = WritePreset(path, session.Host().Name(), session.Host().UniqueId(), params, values, {}, &error);
  *message = ok ? "saved " + path : error;
  return ok;
}

bool LivePanel::LoadPreset(const std::string& path, std::string* message) {
  Preset preset;
  std::string error;
  if (!session.LoadPreset(path, &preset, &error)) {
    *message = error;
    return false;
  }
  // Applied through SetParam rather than the session directly, so that a loaded preset sets
  // `changed` too.
  if (!ApplySettings(params, preset.sets, [&](uint32_t i, float v) { SetParam(i, v); })) {
    *message = "a value in " + path + " was refused";
    return false;
  }
  *message = "loaded " + path;
  return true;
}

void LivePanel::ResetAll() {
  for (const hostkit::ParamDescription& p : params) SetParam(p.index, p.defaultValue);
}

bool LivePanel::SliderSpot(const std::string& name, float fraction, ImVec2* spot) const {
  const int i = hostkit::FindParamByName(params, name);
  if (i < 0) return false;
  const auto& r = sliderRects[static_cast<size_t>(i)];
  // Only DrawParameter's slider branch fills these rectangles, so a combo, checkbox or button, or
  // a slider not drawn yet, has no width and gives false.
  if (r[1].x <= r[0].x) return false;
  // ImGui's slider keeps a 2-pixel padding and half a grab at either end (its grab_padding and grab_sz);
  // the rest is the travel the value maps to, so 0 and 1 reach the declared ends exactly.
  const float grabPadding = 2.0f;
  // With a GrabMinSize of 12 the inset is 8. A slider from x = 100 to 316 then has 200 pixels of
  // travel, and a fraction of 0.25 lands on 100 + 8 + 50 = 158.
  const float inset = grabPadding + ImGui::GetStyle().GrabMinSize * 0.5f;
  spot->x = r[0].x + inset + fraction * (r[1].x - r[0].x - 2.0f * inset);
  spot->y = (r[0].y + r[1].y) * 0.5f;
  return true;
}

void LivePanel::DrawParameter(const hostkit::ParamDescription& p) {
  // Each row has a button named "R"; without an ID of its own per row ImGui would take them all
  // for one widget.
  ImGui::PushID(static_cast<int>(p.index));
  if (ImGui::SmallButton("R")) SetParam(p.index, p.defaultValue);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("back to %s", p.defaultText.empty() ? "the default" : p.defaultText.c_str());
  ImGui::SameLine();
  const std::string label = p.displayName.empty() ? p.name : p.displayName;
  // Read after the reset button, so a reset shows in the same frame.
  float value = session.GetParam(p.index);
  // An option without any listed choices falls through to the slider at the end.
  if (p.type == ffgl::kTypeOption && !p.options.empty()) {
    // The value is the choice's index as a float. Adding 0.5 rounds it, so 1.9999 picks 2, and the
    // clamp keeps it in the list: 7 with four choices picks 3.
    int selected = std::clamp(static_cast<int>(value + 0.5f), 0, static_cast<int>(p.options.size()) - 1);
    if (ImGui::BeginCombo(label.c_str(), p.options[static_cast<size_t>(selected)].c_str())) {
      for (size_t k = 0; k < p.options.size(); ++k)
        if (ImGui::Selectable(p.options[k].c_str(), static_cast<int>(k) == selected)) SetParam(p.index, static_cast<float>(k));
      ImGui::EndCombo();
    }
  } else if (p.type == ffgl::kTypeBoolean) {
    bool on = value > 0.5f;
    if (ImGui::Checkbox(label.c_str(), &on)) SetParam(p.index, on ? 1.0f : 0.0f);
  } else if (p.type == ffgl::kTypeEvent) {
    // A press sends 1; no 0 follows from here when the button is released.
    if (ImGui::Button(label.c_str())) SetParam(p.index, 1.0f);
  } else {
    // ImGui rounds a dragged value to the displayed format, so "%.0f" also makes an integer slider
    // yield whole numbers.
    const char* format = p.type == ffgl::kTypeInteger ? "%.0f" : "%.3f";
    if (ImGui::SliderFloat(label.c_str(), &value, p.minimum, p.maximum, format)) SetParam(p.index, value);
    // `sliderRects` has one entry per parameter, so p.index must be below the number of
    // parameters.
    sliderRects[p.index] = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
  }
  ImGui::PopID();
}

void LivePanel::Draw(LiveStatus& status, float width, float height) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(width, height));
  ImGui::Begin("Qel Glimmerdrift", nullptr,
               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse);
  // Labels keep a fixed column; the controls take the rest.
  ImGui::PushItemWidth(-std::min(110.0f, width * 0.45f));

  // Transport and timing first: they are what a player looks at while playing.
  if (ImGui::Button(status.paused ? "Play" : "Pause")) run(LiveCommand::Pause);
  ImGui::SameLine();
  if (ImGui::Button("Step")) run(LiveCommand::Step);
  ImGui::SameLine();
  if (ImGui::Button(status.recording ? "Stop rec" : "Record")) run(LiveCommand::Record);
  ImGui::SameLine();
  if (ImGui::Button("Shot")) run(LiveCommand::Screenshot);
  const int n = static_cast<int>(status.effectMs.size());
  // effectMs is a ring with the head just past the newest time. Adding n keeps the index from
  // going negative: with 120 entries and the head at 0, the newest is entry 119. The ring must not
  // be empty, as n is the divisor.
  const float last = status.effectMs[static_cast<size_t>((status.effectMsHead + n - 1) % n)];
  char overlay[64];
  std::snprintf(overlay, sizeof overlay, "%.1f ms  %.0f fps", static_cast<double>(last), static_cast<double>(status.fps));
  // Passing the head as the offset starts the plot at the oldest time.
  ImGui::PlotLines("effect", status.effectMs.data(), n, status.effectMsHead, overlay, 0.0f, FLT_MAX, ImVec2(0, 36));
  ImGui::Text("frame %lld  dropped %lld  queued %zu", static_cast<long long>(status.frame),
              static_cast<long long>(status.dropped), status.queued);
  if (status.passTimes) DrawSections(status);
  if (status.recording)
    ImGui::TextColored(ImVec4(1, 0.35f, 0.3f, 1), "REC %s (%lld)", status.recordingPath.c_str(),
                       static_cast<long long>(status.recordedFrames));

  // The tempo, alpha, help and monitor controls write straight into `status`, so the caller finds
  // the new values there after Draw, without a command.
  ImGui::SliderFloat("bpm", &status.bpm, 20.0f, 240.0f, "%.1f");
  if (ImGui::Button("Tap")) run(LiveCommand::TapTempo);
  ImGui::SameLine();
  ImGui::ProgressBar(status.barPhase, ImVec2(-1, 0), "bar");
  ImGui::Checkbox("alpha", &status.alpha);
  ImGui::SameLine();
  ImGui::Checkbox("help", &status.help);
  if (status.monitorCount > 1) ImGui::SliderInt("monitor", &status.monitor, 0, status.monitorCount - 1);

  ImGui::Separator();
  if (ImGui::Button("Reset all")) ResetAll();
  for (const hostkit::ParamDescription& p : params) DrawParameter(p);

  ImGui::Separator();
  ImGui::InputText("preset", &presetPath);
  if (ImGui::Button("Save")) SavePreset(presetPath, &presetMessage);
  ImGui::SameLine();
  if (ImGui::Button("Load")) LoadPreset(presetPath, &presetMessage);
  // Printed through "%s" so that a percent sign in a path is not read as a format.
  if (!presetMessage.empty()) ImGui::TextWrapped("%s", presetMessage.c_str());
  ImGui::PopItemWidth();
  ImGui::End();
}

void LivePanel::DrawSections(const LiveStatus& status) {
  // Until the first times have arrived there is only a placeholder to show.
  if (status.sectionLines == 0) {
    ImGui::TextDisabled("sections: every 30 frames");
    return;
  }
  // Two sections to a line, in the pipeline's order, as the plugin averaged them over its last 30 frames.
  ImGui::TextUnformatted("section times (ms)");
  // Each step reads entries k and k + 1, so the number of sections must be even, with a name for
  // each.
  for (size_t k = 0; k < status.sectionMs.size(); k += 2)
    ImGui::Text("%-7s%6.2f  %-7s%6.2f", kSectionNames[k], static_cast<double>(status.sectionMs[k]),
                kSectionNames[k + 1], static_cast<double>(status.sectionMs[k + 1]));
}

void LivePanel::DrawHelp(bool* open, float windowW, float windowH) {
  // The pivot of 0.5, 0.5 puts the window's middle, not its corner, on the given point.
  ImGui::SetNextWindowPos(ImVec2(windowW * 0.5f, windowH * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // Within the window: long lines wrap, and a window too low for them all scrolls.
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(windowW * 0.95f, windowH * 0.95f));
  ImGui::Begin("Keys", open, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse);
  // A window 800 wide wraps at 736; one 200 wide would give 166, so the floor of 210 applies and
  // the text keeps 120 pixels beside the keys.
  const float keyColumn = 90.0f, wrapAt = std::max(keyColumn + 120.0f, windowW * 0.95f - 24.0f);
  // Set outright, because a window that sizes itself to its content offers no fixed edge to wrap
  // at.
  ImGui::PushTextWrapPos(wrapAt);
  for (const LiveShortcut& s : kLiveShortcuts) {
    ImGui::TextUnformatted(s.key);
    ImGui::SameLine(keyColumn);
    ImGui::TextWrapped("%s", s.action);
  }
  ImGui::PopTextWrapPos();
  ImGui::End();
}

}  // namespace fxhost

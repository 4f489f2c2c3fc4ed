// The live panel's widgets: one control per parameter by its declared kind and range, and the host's controls.
#include "live/live_panel.h"

#include <algorithm>
#include <cstdio>

#include <imgui_stdlib.h>

#include "live/live_pass_times.h"
#include "session/settings.h"

namespace fxhost {

LivePanel::LivePanel(RenderSession& s, std::function<void(LiveCommand)> r,
                     std::function<void(const std::string&, bool)> y)
    : session(s), run(std::move(r)), say(std::move(y)), params(s.Params()), sliderRects(params.size()) {
  for (size_t k = 0; k < session.ChainLength(); ++k) chainParams.push_back(session.ChainParams(k));
}

void LivePanel::HandleMidi(const std::vector<uint8_t>& bytes) {
  const bool learning = midi.Learning().has_value();
  const bool moved = midi.Handle(
      bytes, params, [&](uint32_t i) { return session.GetParam(i); }, [&](uint32_t i, float v) { SetParam(i, v); });
  if (learning && moved && !midi.Mappings().empty()) {
    const MidiMapping& m = midi.Mappings().back();
    say("MIDI: " + m.parameter + " follows " + midi.Describe(m.parameter), false);
  }
}

void LivePanel::SetParam(uint32_t index, float value) {
  session.SetParam(index, value);
  changed = true;
}

bool LivePanel::SavePreset(const std::string& path, std::string* message) {
  std::vector<float> values;
  for (const hostkit::ParamDescription& p : params) values.push_back(session.GetParam(p.index));
  std::string error;
  const bool ok = WritePreset(path, session.Host().Name(), session.Host().UniqueId(), params, values, midi.Mappings(),
                              "the preset", readFiles, &error);
  *message = ok ? "saved " + path : error;
  say(*message, !ok);
  return ok;
}

bool LivePanel::LoadPreset(const std::string& path, std::string* message) {
  Preset preset;
  std::string error;
  if (!session.LoadPreset(path, &preset, &error)) {
    *message = error;
    say(*message, true);
    return false;
  }
  if (!ApplySettings(params, preset.sets, [&](uint32_t i, float v) { SetParam(i, v); })) {
    *message = "a value in " + path + " was refused";
    say(*message, true);
    return false;
  }
  if (preset.hasMidi) midi.SetMappings(preset.midi);
  *message = "loaded " + path;
  say(*message, false);
  return true;
}

void LivePanel::ResetAll() {
  for (const hostkit::ParamDescription& p : params) SetParam(p.index, p.defaultValue);
}

bool LivePanel::SliderSpot(const std::string& name, float fraction, ImVec2* spot) const {
  const int i = hostkit::FindParamByName(params, name);
  if (i < 0) return false;
  const auto& r = sliderRects[static_cast<size_t>(i)];
  if (r[1].x <= r[0].x) return false;
  // ImGui's slider keeps a 2-pixel padding and half a grab at either end (its grab_padding and grab_sz);
  // the rest is the travel the value maps to, so 0 and 1 reach the declared ends exactly.
  const float grabPadding = 2.0f;
  const float inset = grabPadding + ImGui::GetStyle().GrabMinSize * 0.5f;
  spot->x = r[0].x + inset + fraction * (r[1].x - r[0].x - 2.0f * inset);
  spot->y = (r[0].y + r[1].y) * 0.5f;
  return true;
}

namespace {

// The next button beside the last item when it fits in the panel's width, else on a line of its own.
void SameLineIfFits(const char* label) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float right =
      ImGui::GetItemRectMax().x + style.ItemSpacing.x + ImGui::CalcTextSize(label).x + 2.0f * style.FramePadding.x;
  if (right <= ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) ImGui::SameLine();
}

// The control of one parameter at the panel's width: a list for an option, a box for a switch, a button for an
// event, else a slider over the declared range. True when the user changed the value (in `value`).
bool ValueControl(const hostkit::ParamDescription& p, float* value) {
  ImGui::SetNextItemWidth(-FLT_MIN);
  if (p.type == ffgl::kTypeOption && !p.options.empty()) {
    const int selected = std::clamp(static_cast<int>(*value + 0.5f), 0, static_cast<int>(p.options.size()) - 1);
    bool changed = false;
    if (ImGui::BeginCombo("##value", p.options[static_cast<size_t>(selected)].c_str())) {
      for (size_t k = 0; k < p.options.size(); ++k)
        if (ImGui::Selectable(p.options[k].c_str(), static_cast<int>(k) == selected)) {
          *value = static_cast<float>(k);
          changed = true;
        }
      ImGui::EndCombo();
    }
    return changed;
  }
  if (p.type == ffgl::kTypeBoolean) {
    bool on = *value > 0.5f;
    if (!ImGui::Checkbox("##value", &on)) return false;
    *value = on ? 1.0f : 0.0f;
    return true;
  }
  if (p.type == ffgl::kTypeEvent) {
    if (!ImGui::Button("fire##value", ImVec2(-FLT_MIN, 0))) return false;
    *value = 1.0f;
    return true;
  }
  return ImGui::SliderFloat("##value", value, p.minimum, p.maximum, p.type == ffgl::kTypeInteger ? "%.0f" : "%.3f");
}

}  // namespace

void LivePanel::DrawChain() {
  // A section for each plugin in front (--chain), as a host's effect stack shows each effect's controls.
  for (size_t k = 0; k < session.ChainLength(); ++k) {
    const std::string name = session.ChainHost(k).Name();
    ImGui::PushID(static_cast<int>(1000 + k));
    if (ImGui::CollapsingHeader(name.c_str(), ImGuiTreeNodeFlags_DefaultOpen)) {
      for (const hostkit::ParamDescription& p : chainParams[k]) {
        ImGui::PushID(static_cast<int>(p.index));
        ImGui::TextUnformatted((p.displayName.empty() ? p.name : p.displayName).c_str());
        float value = session.GetChainParam(k, p.index);
        if (ValueControl(p, &value)) {
          session.SetChainParam(k, p.index, value);
          changed = true;
        }
        ImGui::PopID();
      }
    }
    ImGui::PopID();
  }
}

void LivePanel::DrawParameter(const hostkit::ParamDescription& p, float labelWidth, bool labelAbove) {
  ImGui::PushID(static_cast<int>(p.index));
  if (ImGui::SmallButton("R")) SetParam(p.index, p.defaultValue);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("back to %s", p.defaultText.empty() ? "the default" : p.defaultText.c_str());
  ImGui::SameLine();
  // MIDI learn: click, then move a control; the button names the controls bound.
  const bool learning = midi.Learning() == p.index;
  const std::string bound = midi.Describe(p.name);
  if (ImGui::SmallButton(learning ? "..." : bound.empty() ? "M" : "M*")) {
    if (learning)
      midi.CancelLearn();
    else
      midi.Learn(p.index);
  }
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", learning        ? "move a MIDI control now (click to cancel)"
                            : bound.empty() ? "MIDI learn: click, then move a control"
                                            : bound.c_str());
  ImGui::SameLine();
  const std::string label = p.displayName.empty() ? p.name : p.displayName;
  // The name in a column wide enough for the longest one (or on a line above its control when the panel is too
  // narrow for both), so that no name is cut off.
  if (labelAbove) {
    ImGui::TextWrapped("%s", label.c_str());
  } else {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label.c_str());
    ImGui::SameLine(ImGui::GetCursorStartPos().x + labelWidth);
  }
  float value = session.GetParam(p.index);
  if (ValueControl(p, &value)) SetParam(p.index, value);
  if (p.type != ffgl::kTypeOption && p.type != ffgl::kTypeBoolean && p.type != ffgl::kTypeEvent)
    sliderRects[p.index] = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
  ImGui::PopID();
}

void LivePanel::DrawMatte() {
  if (!matte || (matte->Kind() != MatteKind::Motion && matte->Kind() != MatteKind::Plate)) return;
  if (!ImGui::CollapsingHeader(matte->Kind() == MatteKind::Motion ? "Matte: motion" : "Matte: plate",
                               ImGuiTreeNodeFlags_DefaultOpen))
    return;
  float threshold = static_cast<float>(matte->Threshold()), soften = static_cast<float>(matte->Soften());
  ImGui::TextUnformatted("threshold");
  ImGui::SetNextItemWidth(-FLT_MIN);
  const bool t = ImGui::SliderFloat("##threshold", &threshold, 0.01f, 0.5f, "%.3f");
  ImGui::TextUnformatted("soften (pixels)");
  ImGui::SetNextItemWidth(-FLT_MIN);
  const bool e = ImGui::SliderFloat("##soften", &soften, 0.0f, 10.0f, "%.1f");
  if (t || e) matte->SetTuning(threshold, soften);
  if (ImGui::Button("learn the background now", ImVec2(-FLT_MIN, 0))) run(LiveCommand::RelearnMatte);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", matte->Kind() == MatteKind::Motion
                                ? "forget the background and learn it from the next frames"
                                : "take the next frame as the empty scene");
}

void LivePanel::Draw(LiveStatus& status, float width, float height) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(width, height));
  // Taller than the window, the panel scrolls (wheel or bar) rather than running off below it.
  ImGui::Begin("Qel Glimmerdrift", nullptr,
               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_AlwaysVerticalScrollbar);
  if (!status.message.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text,
                          status.messageIsError ? ImVec4(1, 0.4f, 0.35f, 1) : ImVec4(0.6f, 0.9f, 0.6f, 1));
    ImGui::TextWrapped("%s", status.message.c_str());
    ImGui::PopStyleColor();
  }
  if (!status.softwareRenderer.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 0.8f, 0.3f, 1));
    ImGui::TextWrapped("software GL: frame times are not a GPU's");
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", status.softwareRenderer.c_str());
  }

  // Transport and timing first: they are what a player looks at while playing.
  if (ImGui::Button(status.paused ? "Play" : "Pause")) run(LiveCommand::Pause);
  const char* step = "Step";
  const char* record = status.recording ? "Stop rec" : "Record";
  const char* shot = "Shot";
  const char* show = status.showWindow ? "Show off" : "Show";
  SameLineIfFits(step);
  if (ImGui::Button(step)) run(LiveCommand::Step);
  SameLineIfFits(record);
  if (ImGui::Button(record)) run(LiveCommand::Record);
  SameLineIfFits(shot);
  if (ImGui::Button(shot)) run(LiveCommand::Screenshot);
  SameLineIfFits(show);
  if (ImGui::Button(show)) run(LiveCommand::ShowWindow);
  const int n = static_cast<int>(status.effectMs.size());
  const float last = status.effectMs[static_cast<size_t>((status.effectMsHead + n - 1) % n)];
  // The figures on a line of their own (their graph is further down): nothing covers them.
  ImGui::TextWrapped("effect %.1f ms   window %.0f fps", static_cast<double>(last), static_cast<double>(status.fps));
  if (status.recording)
    ImGui::TextColored(ImVec4(1, 0.35f, 0.3f, 1), "REC %s (%lld)", status.recordingPath.c_str(),
                       static_cast<long long>(status.recordedFrames));

  DrawMatte();
  DrawChain();

  const std::string own = session.ChainLength() > 0 ? session.Host().Name() : "Parameters";
  if (ImGui::CollapsingHeader(own.c_str(), ImGuiTreeNodeFlags_DefaultOpen)) {
    if (ImGui::Button("Reset all")) ResetAll();
    const ImGuiStyle& style = ImGui::GetStyle();
    float names = 0.0f;
    for (const hostkit::ParamDescription& p : params)
      names = std::max(names, ImGui::CalcTextSize((p.displayName.empty() ? p.name : p.displayName).c_str()).x);
    // The two small buttons, the name and a usable control side by side; when they do not fit, the name goes above.
    const float buttons = ImGui::CalcTextSize("R").x + ImGui::CalcTextSize("M*").x + 4.0f * style.FramePadding.x +
                          2.0f * style.ItemSpacing.x;
    const float labelWidth = buttons + names + style.ItemSpacing.x;
    const bool labelAbove = labelWidth + 100.0f > ImGui::GetContentRegionAvail().x;
    for (const hostkit::ParamDescription& p : params) DrawParameter(p, labelWidth, labelAbove);
  }

  if (ImGui::CollapsingHeader("Tempo and timing", ImGuiTreeNodeFlags_DefaultOpen)) {
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::SliderFloat("##bpm", &status.bpm, 20.0f, 240.0f, "%.1f bpm");
    if (ImGui::Button("Tap")) run(LiveCommand::TapTempo);
    ImGui::SameLine();
    ImGui::ProgressBar(status.barPhase, ImVec2(-1, 0), "bar");
    ImGui::Checkbox("alpha", &status.alpha);
    ImGui::SameLine();
    ImGui::Checkbox("help", &status.help);
    if (status.monitorCount > 1) {
      ImGui::SetNextItemWidth(-FLT_MIN);
      ImGui::SliderInt("##monitor", &status.monitor, 0, status.monitorCount - 1, "monitor %d");
    }
    if (!status.controls.empty()) ImGui::TextWrapped("%s", status.controls.c_str());

    ImGui::PlotLines("##effect", status.effectMs.data(), n, status.effectMsHead, nullptr, 0.0f, FLT_MAX,
                     ImVec2(ImGui::GetContentRegionAvail().x, 36));
    ImGui::TextWrapped("frame %lld  dropped %lld  queued %zu", static_cast<long long>(status.frame),
                       static_cast<long long>(status.dropped), status.queued);
    if (status.passTimes) DrawSections(status);
  }

  if (ImGui::CollapsingHeader("Preset", ImGuiTreeNodeFlags_DefaultOpen)) {
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputText("##preset", &presetPath);
    if (ImGui::Button("Save")) SavePreset(presetPath, &presetMessage);
    ImGui::SameLine();
    if (ImGui::Button("Load")) LoadPreset(presetPath, &presetMessage);
    if (!presetMessage.empty()) ImGui::TextWrapped("%s", presetMessage.c_str());
  }
  ImGui::End();
}

void LivePanel::DrawSections(const LiveStatus& status) {
  if (status.sectionLines == 0) {
    ImGui::TextDisabled("sections: every 30 frames");
    return;
  }
  // Two sections to a line, in the pipeline's order, as the plugin averaged them over its last 30 frames.
  ImGui::TextUnformatted("section times (ms)");
  for (size_t k = 0; k < status.sectionMs.size(); k += 2)
    ImGui::Text("%-7s%6.2f  %-7s%6.2f", kSectionNames[k], static_cast<double>(status.sectionMs[k]),
                kSectionNames[k + 1], static_cast<double>(status.sectionMs[k + 1]));
}

void LivePanel::DrawHelp(bool* open, float windowW, float windowH) {
  ImGui::SetNextWindowPos(ImVec2(windowW * 0.5f, windowH * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // Within the window: long lines wrap, and a window too low for them all scrolls.
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(windowW * 0.95f, windowH * 0.95f));
  ImGui::Begin("Keys", open, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse);
  const float keyColumn = 90.0f, wrapAt = std::max(keyColumn + 120.0f, windowW * 0.95f - 24.0f);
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

// The framework's parameters, feature declarations and the set-up a concrete effect calls last.
#include "fx/fx_base.h"

#include <algorithm>

#include "fx/shader_assembly.h"

using ffglqs::MakeOption;
using ffglqs::MakeRange;

FXBase::FXBase(startup::Options startUp) : ffglqs::Effect(false), startUpFrames(startUp.frames) {
  minInputs = 1;
  maxInputs = 1;
}

FXBase::~FXBase() = default;

void FXBase::EnableState(float scale, int passesPerFrame) {
  memoryDeclared.state = true;
  memoryDeclared.stateScale = scale;
  memoryDeclared.statePasses = std::max(1, passesPerFrame);
}

void FXBase::EnableHistory(int frames, float scale, float interval) {
  // Four at most, because the programs have four echo samplers: a request for 6 becomes 4, and 0
  // leaves the history off.
  memoryDeclared.historyFrames = std::clamp(frames, 0, 4);
  memoryDeclared.historyScale = scale;
  memoryDeclared.historyInterval = interval;
}

// A positive fixed width or height replaces both the scale and the budget in PrePassSize.
void FXBase::EnablePre(float scale, double pixelBudget, int fixedWidth, int fixedHeight) {
  memoryDeclared.pre = true;
  memoryDeclared.preScale = scale;
  memoryDeclared.preBudget = pixelBudget;
  memoryDeclared.preFixedW = std::max(0, fixedWidth);
  memoryDeclared.preFixedH = std::max(0, fixedHeight);
}

void FXBase::SetupEffect(const std::string& text, bool wants3D, int automatic, int maskChoice) {
  automaticMaterial = std::clamp(automatic, 0, 9);
  make3D = wants3D;
  maskDefault = maskChoice;

  // Must run after the effect has added its own parameters and before "Motion_Sens" is added
  // below, or the search would answer for the wrong list.
  ownMotion = std::any_of(params.begin(), params.end(), [](const auto& p) { return p->name == "Motion_Sens"; });
  motionReveal = !ownMotion;
  if (!ownMotion) {
    AddOption(MakeOption("Motion_Mode", {"No Motion", "Motion"}, 0));
    AddRange(MakeRange("Motion", 1.0f, 0.0f, 1.0f));
    AddRange(MakeRange("Motion_Sens", 0.6f, 0.0f, 1.0f));
    AddRange(MakeRange("Motion_Decay", 0.92f, 0.0f, 0.99f));
    // The motion settings just added work on the motion field, so it is wanted even when the
    // effect did not call EnableMotion.
    motionWanted = true;
  }

  // A plain substring search over the whole text: a comment or a longer identifier that contains
  // "inertia" also counts, and turns the generic inertia off.
  ridesBody = text.find("bodyVel") != std::string::npos || text.find("inertia") != std::string::npos;
  genericInertia = !ridesBody;

  if (make3D) AddRange(MakeRange("Studio_3D", 0.0f, 0.0f, 1.0f));
  AddRange(MakeRange("Debris", 0.35f, 0.0f, 1.0f));
  AddRange(MakeRange("Collide", 1.0f, 0.0f, 1.0f));
  AddRange(MakeRange("Ground", 1.0f, 0.0f, 1.0f));
  AddOption(MakeOption("Material",
                       {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light",
                        "Sparks", "Sand Dust", "Digital"},
                       0));
  AddRange(MakeRange("Edge_Smooth", 0.8f, 0.0f, 1.0f));
  AddRange(MakeRange("Inertia", 1.0f, 0.0f, 2.0f));
  // A maskDefault of 2 starts with Full Frame and Alpha, 1 with Person and Luma Key, 0 with Person
  // and Alpha.
  AddOption(MakeOption("Scope", {"Full Frame", "Person"}, maskDefault == 2 ? 0 : 1));
  AddOption(MakeOption("Mask_Source", {"Alpha (QelAlpha)", "Luma Key"}, maskDefault == 1 ? 1 : 0));
  AddRange(MakeRange("Luma_Key", 0.12f, 0.0f, 1.0f));
  AddOption(MakeOption("Render_Scale", {"Auto", "Full", "75%", "50%"}, 0));

  ShowNamesWithBlanks();

  // Has to follow the last added parameter, because a name that Bind does not find reads 0 from
  // then on.
  valueSource.Bind(params);

  const ShaderSwitches switches{genericInertia, make3D, motionReveal, brandWanted};
  SetEffectFragment(AssembleMainText(text, switches));
  if (make3D) {
    // Only the relief switch changes, so both programs agree on inertia, reveal and brand.
    ShaderSwitches flat = switches;
    flat.make3D = false;
    flatText = AssembleMainText(text, flat);
  }
  if (memoryDeclared.pre) preText = AssemblePreText(text);
  if (memoryDeclared.state) stateText = AssembleStateText(text);
}

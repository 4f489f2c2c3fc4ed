// The framework's parameters, feature declarations and the set-up a concrete effect calls last.
#include "fx/fx_base.h"

#include <algorithm>

#include "fx/shader_assembly.h"

using ffglqs::MakeOption;
using ffglqs::MakeRange;

// Gathers what a concrete effect asks for and turns it into parameters and shader texts. The
// Enable calls and UseOwnMotion only record settings; SetupEffect then reads them to choose the
// motion parameters and the texts to assemble, and OnSetup later builds GL resources from the
// results. A declaration made after SetupEffect therefore misses the assembled texts.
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

void FXBase::UseOwnMotion(const ffglqs::RangeHandle& sens, const ffglqs::RangeHandle& decay) {
  valueSource.motionSens = sens;
  valueSource.motionDecay = decay;
}

// At most four frames, matching the four echo units (9 to 12) in the main pass's map; a request
// for 6 keeps 4, a negative one keeps 0.
void FXBase::EnableHistory(int frames, float scale, float interval, const ffglqs::RangeHandle& delay) {
  memoryDeclared.historyFrames = std::clamp(frames, 0, 4);
  memoryDeclared.historyScale = scale;
  memoryDeclared.historyInterval = interval;
  memoryDeclared.delay = delay;
}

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

  FrameValueSource& v = valueSource;
  // A declared sensitivity handle is the only sign that UseOwnMotion was called.
  ownMotion = v.motionSens.Declared();
  motionReveal = !ownMotion;
  if (!ownMotion) {
    v.motionMode = AddOption(MakeOption("Motion_Mode", {"No Motion", "Motion"}, 0));
    v.motion = AddRange(MakeRange("Motion", 1.0f, 0.0f, 1.0f));
    v.motionSens = AddRange(MakeRange("Motion_Sens", 0.6f, 0.0f, 1.0f));
    v.motionDecay = AddRange(MakeRange("Motion_Decay", 0.92f, 0.0f, 0.99f));
    // The reveal needs the motion field, so it is switched on even without EnableMotion.
    motionWanted = true;
  }

  // A case-sensitive substring search over the whole text: a match inside a comment or a longer
  // name also turns the generic inertia off.
  ridesBody = text.find("bodyVel") != std::string::npos || text.find("inertia") != std::string::npos;
  genericInertia = !ridesBody;

  if (make3D) v.studio3D = AddRange(MakeRange("Studio_3D", 0.0f, 0.0f, 1.0f));
  v.debris = AddRange(MakeRange("Debris", 0.35f, 0.0f, 1.0f));
  v.collide = AddRange(MakeRange("Collide", 1.0f, 0.0f, 1.0f));
  v.ground = AddRange(MakeRange("Ground", 1.0f, 0.0f, 1.0f));
  v.material = AddOption(MakeOption("Material",
                                    {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire",
                                     "Light", "Sparks", "Sand Dust", "Digital"},
                                    0));
  v.edgeSmooth = AddRange(MakeRange("Edge_Smooth", 0.8f, 0.0f, 1.0f));
  v.inertia = AddRange(MakeRange("Inertia", 1.0f, 0.0f, 2.0f));
  // A mask choice of 0 gives Person with alpha, 1 Person with the luma key, 2 Full Frame with
  // alpha.
  v.scope = AddOption(MakeOption("Scope", {"Full Frame", "Person"}, maskDefault == 2 ? 0 : 1));
  v.maskSource = AddOption(MakeOption("Mask_Source", {"Alpha (QelAlpha)", "Luma Key"}, maskDefault == 1 ? 1 : 0));
  v.lumaKey = AddRange(MakeRange("Luma_Key", 0.12f, 0.0f, 1.0f));
  v.renderScale = AddOption(MakeOption("Render_Scale", {"Auto", "Full", "75%", "50%"}, 0));

  ShowNamesWithBlanks();

  const ShaderSwitches switches{genericInertia, make3D, motionReveal, brandWanted};
  SetEffectFragment(AssembleMainText(text, switches));
  if (make3D) {
    ShaderSwitches flat = switches;
    flat.make3D = false;
    // Stays empty without relief; OnSetup then builds no flat program and FrameProgram falls back
    // to the main one.
    flatText = AssembleMainText(text, flat);
  }
  if (memoryDeclared.pre) preText = AssemblePreText(text);
  if (memoryDeclared.state) stateText = AssembleStateText(text);
}

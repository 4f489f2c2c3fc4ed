// The body physics (measured body velocity driving a damped spring) and the inertia prefilter, at field size.
#include <algorithm>

#include "fx/fx_base.h"
#include "frame/pass_draw.h"
#include "fx/pass_seam.h"
#include "shader_sources.h"

void FXBase::RunBodyPhysics(const FrameContext& f, float dt, float inertia) {
  // Both stages of one frame see the same warm-up value; it counts down once, after stage 1.
  const float warm = TakeWarm(physWarm);
  const int write = 1 - physIndex;
  const float texelX = 1.0f / static_cast<float>(f.fieldW);
  const float texelY = 1.0f / static_cast<float>(f.fieldH);
  const auto setUp = [&](TextureUnits& units, float stage) {
    units.Bind(physicsProgram, "fieldTex", 0, MaskFieldTarget().Texture());
    units.Bind(physicsProgram, "physTex", 1, physField[physIndex].Texture());
    units.Bind(physicsProgram, "physVTex", 2, springState[physIndex].Texture());
    physicsProgram.SetVec2("fieldTexel", texelX, texelY);
    physicsProgram.SetFloat("dt", dt);
    physicsProgram.SetFloat("warm", warm);
    physicsProgram.SetFloat("inertia", inertia);
    physicsProgram.SetFloat("stage", stage);
    if (!reference.directPhysics) {
      units.Bind(physicsProgram, "prepTex", 3, physPrep.Texture());
      const float px = static_cast<float>(physPrep.Width()), py = static_cast<float>(physPrep.Height());
      physicsProgram.SetVec2("prepScale", static_cast<float>(f.fieldW) / px, static_cast<float>(f.fieldH) / py);
      physicsProgram.SetVec2("prepOffset", 2.0f / px, 2.0f / py);
      units.Bind(physicsProgram, "tilesTex", 4, physTiles.Texture());
      physicsProgram.SetInt("everyWindow", reference.passes ? 1 : 0);
    }
  };
  // Both results come from the same values: one draw writes the spring state (output 0) and physField
  // (output 1), both from last frame's pair.
  const RenderTarget* targets[2] = {&springState[write], &physField[write]};
  // The window's differences and signals per texel first, from the same field and last frame's spring state.
  if (!reference.directPhysics) {
    RunPass(quad, physicsPrepProgram, physPrep, [&](TextureUnits& units) {
      units.Bind(physicsPrepProgram, "fieldTex", 0, MaskFieldTarget().Texture());
      units.Bind(physicsPrepProgram, "physVTex", 1, springState[physIndex].Texture());
    });
    // Which tiles' windows read a change: the others sum to zero without reading.
    RunPass(quad, physicsTilesProgram, physTiles,
            [&](TextureUnits& units) { units.Bind(physicsTilesProgram, "prepTex", 0, physPrep.Texture()); });
  }
  // One target per draw is the reference, and the way on when the two outputs cannot be attached together.
  bool drawn = false;
  if (!reference.passes && physicsOutputs[write].Attach(targets, 2)) {
    drawn = RunPass(quad, physicsProgram, physicsOutputs[write], [&](TextureUnits& units) { setUp(units, 2.0f); });
  } else {
    drawn = RunPass(quad, physicsProgram, springState[write], [&](TextureUnits& units) { setUp(units, 0.0f); }) &&
            RunPass(quad, physicsProgram, physField[write], [&](TextureUnits& units) { setUp(units, 1.0f); });
  }
  // A skipped draw leaves last frame's pair the newest.
  if (drawn) physIndex = write;
}

void FXBase::RunInertiaPrefilter(const FrameContext& f) {
  // The disc is round on screen, so its x radius shrinks by the viewport's aspect.
  const float aspYX = static_cast<float>(f.vh) / static_cast<float>(std::max(1, f.vw));
  RunPass(quad, inertiaProgram, inertiaField, [&](TextureUnits& units) {
    units.Bind(inertiaProgram, "physTex", 0, PhysFieldTarget().Texture());
    inertiaProgram.SetFloat("aspYX", aspYX);
  });
}

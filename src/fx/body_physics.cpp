// The body physics (measured body velocity driving a damped spring) and the inertia prefilter, at field size. The
// passes are physics_prep.frag.glsl, physics_tiles.frag.glsl, physics.frag.glsl and inertia.frag.glsl.
#include "fx/body_physics.h"

#include "frame/pass_draw.h"
#include "fx/warm_up.h"
#include "shader_sources.h"

bool BodyPhysics::Create(bool prefilter) {
  if (direct) {
    // The tracking window reading the field directly, as the equality tests' reference.
    if (!CreatePass(program, AfterVersionLine(kPhysicsFS, "#define PHYS_PREP 0\n").c_str())) return false;
  } else if (!CreatePass(prepProgram, kPhysicsPrepFS) || !CreatePass(tilesProgram, kPhysicsTilesFS) ||
             !CreatePass(program, kPhysicsFS)) {
    return false;
  }
  return !prefilter || CreatePass(inertiaProgram, kInertiaFS);
}

bool BodyPhysics::Allocate(int w, int h, bool prefilter) {
  // The merged draw's framebuffers hold the targets released below.
  for (OutputSet& o : outputs) o.Release();
  for (int j = 0; j < 2; ++j) {
    field[j].Release();
    spring[j].Release();
    if (!field[j].Create(w, h, GL_RGBA16F) || !spring[j].Create(w, h, GL_RGBA16F)) return false;
    if (j == 0 && prefilter) {
      inertiaField.Release();
      if (!inertiaField.Create(w, h, GL_RGBA16F)) return false;
    }
    field[j].Clear();
    spring[j].Clear();
  }
  prep.Release();
  if (!prep.Create(w + 4, h + 4, GL_RGBA32F)) return false;
  tiles.Release();
  if (!tiles.Create((w + 7) / 8, (h + 7) / 8, GL_RGBA8)) return false;
  warm = 2;
  return true;
}

void BodyPhysics::Run(const PhysicsFrame& in) {
  // Both stages of one frame see the same warm-up value; it counts down once, after stage 1.
  const float warmNow = TakeWarm(warm);
  const int write = 1 - index;
  const float texelX = 1.0f / static_cast<float>(in.fieldW);
  const float texelY = 1.0f / static_cast<float>(in.fieldH);
  const auto setUp = [&](TextureUnits& units, float stage) {
    namespace u = uniforms::kPhysicsFS;
    units.Bind(program, u::fieldTex, in.maskField);
    units.Bind(program, u::physTex, field[index].Texture());
    units.Bind(program, u::physVTex, spring[index].Texture());
    program.SetVec2(u::fieldTexel.name, texelX, texelY);
    program.SetFloat(u::dt.name, in.dt);
    program.SetFloat(u::warm.name, warmNow);
    program.SetFloat(u::inertia.name, in.inertia);
    program.SetFloat(u::stage.name, stage);
    if (!direct) {
      units.Bind(program, u::prepTex, prep.Texture());
      const float px = static_cast<float>(prep.Width()), py = static_cast<float>(prep.Height());
      program.SetVec2(u::prepScale.name, static_cast<float>(in.fieldW) / px, static_cast<float>(in.fieldH) / py);
      program.SetVec2(u::prepOffset.name, 2.0f / px, 2.0f / py);
      units.Bind(program, u::tilesTex, tiles.Texture());
      program.SetInt(u::everyWindow.name, referencePasses ? 1 : 0);
    }
  };
  // Both results come from the same values: one draw writes the spring state (output 0) and the field (output 1),
  // both from last frame's pair.
  const RenderTarget* targets[2] = {&spring[write], &field[write]};
  // The window's differences and signals per texel first, from the same field and last frame's spring state.
  if (!direct) {
    RunPass(quad, prepProgram, prep, [&](TextureUnits& units) {
      namespace u = uniforms::kPhysicsPrepFS;
      units.Bind(prepProgram, u::fieldTex, in.maskField);
      units.Bind(prepProgram, u::physVTex, spring[index].Texture());
    });
    // Which tiles' windows read a change: the others sum to zero without reading.
    RunPass(quad, tilesProgram, tiles,
            [&](TextureUnits& units) { units.Bind(tilesProgram, uniforms::kPhysicsTilesFS::prepTex, prep.Texture()); });
  }
  // One target per draw is the reference, and the way on when the two outputs cannot be attached together.
  bool drawn = false;
  if (!referencePasses && outputs[write].Attach(targets, 2)) {
    drawn = RunPass(quad, program, outputs[write], [&](TextureUnits& units) { setUp(units, 2.0f); });
  } else {
    drawn = RunPass(quad, program, spring[write], [&](TextureUnits& units) { setUp(units, 0.0f); }) &&
            RunPass(quad, program, field[write], [&](TextureUnits& units) { setUp(units, 1.0f); });
  }
  // A skipped draw leaves last frame's pair the newest.
  if (drawn) index = write;
}

void BodyPhysics::RunInertiaPrefilter(float aspYX) {
  RunPass(quad, inertiaProgram, inertiaField, [&](TextureUnits& units) {
    namespace u = uniforms::kInertiaFS;
    units.Bind(inertiaProgram, u::physTex, Field().Texture());
    inertiaProgram.SetFloat(u::aspYX.name, aspYX);
  });
}

void BodyPhysics::Restart() {
  warm = 2;
  for (RenderTarget* t : {&field[0], &field[1], &spring[0], &spring[1]})
    if (t->Framebuffer() != 0) t->Clear();
}

void BodyPhysics::ReleaseTargets() {
  for (OutputSet& o : outputs) o.Release();
  for (RenderTarget* t : {&field[0], &field[1], &spring[0], &spring[1], &prep, &tiles, &inertiaField}) t->Release();
}

void BodyPhysics::Release() {
  for (ShaderProgram* p : {&prepProgram, &tilesProgram, &program, &inertiaProgram}) p->Release();
  ReleaseTargets();
}

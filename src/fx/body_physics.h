// The body physics: the body's velocity measured from the soft mask's change drives a damped spring, at field
// size; and the inertia prefilter of the effects that ride the body without doing it themselves. A part FXBase owns.
#pragma once

#include "frame/output_set.h"
#include "frame/render_target.h"
#include "frame/screen_quad.h"
#include "frame/shader_program.h"

// What the physics reads of one frame.
struct PhysicsFrame {
  GLuint maskField = 0;  // the newest mask field, field size
  int fieldW = 1, fieldH = 1;
  float dt = 1.0f / 60.0f;
  float inertia = 1.0f;  // "Inertia"
};

class BodyPhysics {
 public:
  // `quad` is the effect's, drawn by every pass; it must outlive the part.
  explicit BodyPhysics(const ScreenQuad& quad) : quad(quad) {}
  BodyPhysics(const BodyPhysics&) = delete;
  BodyPhysics& operator=(const BodyPhysics&) = delete;

  // Test options, set before Create: one target per draw with the window summed at every texel (`passes`), and the
  // window reading the field itself instead of the prepared differences (`directPhysics`).
  void UseReference(bool passes, bool directPhysics) {
    referencePasses = passes;
    direct = directPhysics;
  }

  // The programs; the prefilter's too when `prefilter`.
  bool Create(bool prefilter);
  // The field-size targets, at rest; the inertia field too when `prefilter`. False leaves the part without them.
  bool Allocate(int w, int h, bool prefilter);
  // One frame: the spring state and the field from last frame's pair, both in one draw where the driver takes it.
  void Run(const PhysicsFrame& in);
  // The newest field's prefilter, a disc round on screen: `aspYX` is the viewport's height over its width.
  void RunInertiaPrefilter(float aspYX);
  // At rest, as when made: both pairs cleared, the warm-up anew.
  void Restart();
  void Release();

  // The newest field and spring state, or copy k of the pairs; the inertia field; the still tiles.
  const RenderTarget& Field() const { return field[index]; }
  const RenderTarget& Field(int k) const { return field[k]; }
  const RenderTarget& Spring() const { return spring[index]; }
  const RenderTarget& Spring(int k) const { return spring[k]; }
  const RenderTarget& InertiaField() const { return inertiaField; }
  const RenderTarget& Tiles() const { return tiles; }
  int Index() const { return index; }

 private:
  void ReleaseTargets();

  const ScreenQuad& quad;
  bool referencePasses = false;
  bool direct = false;
  ShaderProgram prepProgram, tilesProgram, program, inertiaProgram;
  RenderTarget field[2], spring[2], inertiaField;
  RenderTarget prep;   // field size plus two texels a side: the tracking window's per-texel differences
  RenderTarget tiles;  // a texel per 8 x 8 field texels: whether the tile's windows read a change
  OutputSet outputs[2];  // spring[k] and field[k] in one draw
  int index = 0;
  int warm = 0;
};

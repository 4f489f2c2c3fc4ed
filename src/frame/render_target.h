// Off-screen colour targets (texture + framebuffer) and the process-wide pool of shared 8-bit targets.
#pragma once

#include <cstdint>

#include "frame/gl.h"
#include "platform/platform.h"

class RenderTarget {
 public:
  RenderTarget() = default;
  RenderTarget(const RenderTarget&) = delete;
  RenderTarget& operator=(const RenderTarget&) = delete;

  // Fails at once when the target already has a framebuffer; callers Release first.
  bool Create(int w, int h, GLenum format);
  void Release();
  // Clears the whole target to transparent black through its own framebuffer, whatever the scissor box (the caller
  // restores the viewport).
  void Clear() const;

  GLuint Framebuffer() const { return framebuffer; }
  GLuint Texture() const { return texture; }
  int Width() const { return width; }
  int Height() const { return height; }
  GLenum Format() const { return format; }
  // Names one creation: never 0 while the target exists and never given twice in a process. A framebuffer built
  // over the texture compares this, not the texture's name, which a driver may hand out again after a release.
  uint64_t Serial() const { return serial; }

 private:
  int width = 0;
  int height = 0;
  GLenum format = GL_RGBA8;
  GLuint framebuffer = 0;
  GLuint texture = 0;
  uint64_t serial = 0;
};

struct SharedTargetRecord {
  platform::GLContextHandle context = nullptr;
  int width = 0;
  int height = 0;
  GLenum format = GL_RGBA8;
  int refCount = 1;
  bool forgotten = false;  // released once from another context: never shared again
  RenderTarget target;
};

using SharedTargetSlot = SharedTargetRecord*;

// Gives the slot a complete GL_RGBA8 target of w x h in the current context, shared with other slots.
bool AcquireShared(SharedTargetSlot& slot, int w, int h);
void ReleaseShared(SharedTargetSlot& slot);
// Number of records in the pool (for diagnostics and tests).
size_t SharedTargetCount();

// Scales w x h down to the pixel budget, keeping each side at least 8.
void ApplyPixelBudget(int* w, int* h, double budget);

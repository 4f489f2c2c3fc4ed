// Render targets and the shared target pool.
#include "frame/render_target.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

#include "frame/gl_names.h"
#include "frame/scoped_bindings.h"
#include "frame/target_seam.h"

namespace {

// The scissor test off for one scope and back on afterwards if it was: a target's clear covers the whole target,
// also while a start-up frame draws through a one-pixel scissor box.
class ScissorOff {
 public:
  ScissorOff() : wasOn(glIsEnabled(GL_SCISSOR_TEST)) { glDisable(GL_SCISSOR_TEST); }
  ~ScissorOff() {
    if (wasOn) glEnable(GL_SCISSOR_TEST);
  }
  ScissorOff(const ScissorOff&) = delete;
  ScissorOff& operator=(const ScissorOff&) = delete;

 private:
  GLboolean wasOn;
};

// What a texture holds when a driver hands it back from memory something else used (see targetseam).
void Poison(GLenum format) {
  const ScissorOff whole;
  if (format == GL_RGBA32UI) {
    const GLuint pattern[4] = {0xDEADBEEFu, 0xFFFFFFFFu, 0x7FC00000u, 0x80000001u};
    glClearBufferuiv(GL_COLOR, 0, pattern);
  } else if (format == GL_RGBA8) {
    const GLfloat magenta[4] = {1.0f, 0.0f, 1.0f, 1.0f};
    glClearBufferfv(GL_COLOR, 0, magenta);
  } else {
    const GLfloat nan = std::numeric_limits<float>::quiet_NaN();
    const GLfloat pattern[4] = {nan, nan, nan, nan};
    glClearBufferfv(GL_COLOR, 0, pattern);
  }
}

}  // namespace

bool RenderTarget::Create(int w, int h, GLenum internalFormat) {
  if (framebuffer != 0) return false;
  width = w;
  height = h;
  format = internalFormat;
  glGenFramebuffers(1, &framebuffer);
  glGenTextures(1, &texture);
  if (framebuffer == 0 || texture == 0 || w <= 0 || h <= 0) {
    Release();
    return false;
  }
  glBindTexture(GL_TEXTURE_2D, texture);
  // Integer texels are read with texelFetch only, and an integer texture must not filter linearly.
  const bool integer = internalFormat == GL_RGBA32UI;
  const GLenum type = internalFormat == GL_RGBA8 ? GL_UNSIGNED_BYTE : integer ? GL_UNSIGNED_INT : GL_FLOAT;
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), w, h, 0, integer ? GL_RGBA_INTEGER : GL_RGBA,
               type, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, integer ? GL_NEAREST : GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, integer ? GL_NEAREST : GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  bool complete = false;
  {
    ScopedFramebuffer bind(framebuffer, true);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete && targetseam::poisonNewTargets) Poison(internalFormat);
  }
  if (!complete) {
    Release();
    return false;
  }
  static std::atomic<uint64_t> lastSerial{0};
  serial = ++lastSerial;
  return true;
}

void RenderTarget::Release() {
  if (framebuffer && ffglex::DeletesAllowed()) glDeleteFramebuffers(1, &framebuffer);
  if (texture && ffglex::DeletesAllowed()) glDeleteTextures(1, &texture);
  framebuffer = texture = 0;
  serial = 0;
  width = height = 0;
}

void RenderTarget::Clear() const {
  ScopedFramebuffer bind(framebuffer, true);
  glViewport(0, 0, width, height);
  const ScissorOff whole;
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
}

namespace {
std::vector<SharedTargetRecord*>& Pool() {
  static std::vector<SharedTargetRecord*> pool;  // lives until the library is unloaded
  return pool;
}

bool Matches(const SharedTargetRecord* r, platform::GLContextHandle ctx, int w, int h) {
  return !r->forgotten && r->context == ctx && r->width == w && r->height == h && r->format == GL_RGBA8 && r->target.Framebuffer() != 0;
}
}  // namespace

bool AcquireShared(SharedTargetSlot& slot, int w, int h) {
  const platform::GLContextHandle ctx = platform::CurrentGLContext();
  if (slot && Matches(slot, ctx, w, h)) return true;
  ReleaseShared(slot);
  for (SharedTargetRecord* r : Pool()) {
    if (!Matches(r, ctx, w, h)) continue;
    ++r->refCount;
    slot = r;
    return true;
  }
  auto* record = new SharedTargetRecord();
  record->context = ctx;
  record->width = w;
  record->height = h;
  if (!record->target.Create(w, h, GL_RGBA8)) {
    delete record;
    return false;
  }
  Pool().push_back(record);
  slot = record;
  return true;
}

void ReleaseShared(SharedTargetSlot& slot) {
  if (!slot) return;
  SharedTargetRecord* r = slot;
  slot = nullptr;
  // Released from another context, a record is no longer shared (its context may be gone and its handle
  // reused) and its names are forgotten, not deleted.
  const bool own = r->context == platform::CurrentGLContext();
  if (!own) r->forgotten = true;
  if (--r->refCount > 0) return;
  auto& pool = Pool();
  pool.erase(std::find(pool.begin(), pool.end(), r));
  if (own) {
    r->target.Release();
  } else {
    ffglex::ScopedForgetNames forget;
    r->target.Release();
  }
  delete r;
}

size_t SharedTargetCount() { return Pool().size(); }

void ApplyPixelBudget(int* w, int* h, double budget) {
  const double ratio = static_cast<double>(*w) * static_cast<double>(*h) / budget;
  if (!(ratio > 1.0)) return;
  const double f = 1.0 / std::sqrt(ratio);
  *w = std::max(8, static_cast<int>(static_cast<double>(*w) * f));
  *h = std::max(8, static_cast<int>(static_cast<double>(*h) * f));
}

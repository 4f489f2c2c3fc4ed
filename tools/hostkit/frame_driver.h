// The one place a host of ours drives frames: the GL context, the host clock, the start-up frames, the input
// upload, a chain of instances each feeding the next, and the read-back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame_stage.h"
#include "gl_helpers.h"
#include "headless_gl.h"
#include "host_clock.h"

namespace hostkit {

// When a new instance's start-up frames run.
enum class StartUpRule {
  // On its first frame, before the frame that is kept: an offline render starts with the effect.
  BeforeFirstFrame,
  // As frames of their own, each one drawn and shown, as a VJ host plays them (bench times each of them).
  AsFrames,
};

// True when the GL driver of the current context draws w x h (its largest texture, renderbuffer and viewport);
// false with the limit named.
bool FitsCurrentDriver(int w, int h, std::string* error);
// The same before any work is done: in the current context if there is one, else in a headless one made for the
// question and gone after it.
bool FitsDriver(int w, int h, std::string* error);

class FrameDriver {
 public:
  FrameDriver() = default;
  ~FrameDriver() { Release(); }
  FrameDriver(const FrameDriver&) = delete;
  FrameDriver& operator=(const FrameDriver&) = delete;

  // Makes a headless context of its own, current on this thread, and the input and output of w x h.
  bool Create(int w, int h, std::string* error);
  // The same in the context current on this thread (a window's), which must stay current for every later call.
  bool CreateInCurrentContext(int w, int h, std::string* error);

  // The instances, first to draw first; borrowed, each created by its owner for this size and context. The
  // output of each but the last goes to a target of the driver's own, which the next one reads.
  bool SetChain(std::vector<FrameStage*> stages, std::string* error);
  HostClock& Clock() { return clock; }
  const HostClock& Clock() const { return clock; }
  void SetStartUpRule(StartUpRule rule) { startUpRule = rule; }
  // Whether every target is cleared to transparent black before it is drawn (bench leaves them as they are, so
  // that its frames cost what a plugin's frames cost).
  void SetClearTargets(bool clear) { clearTargets = clear; }

  // One frame with `rgba` (premultiplied RGBA8, rows bottom-up, w x h) uploaded as the input.
  bool Frame(int64_t number, const std::vector<uint8_t>& rgba, std::string* error);
  // One frame with a texture of the caller's (w x h) as the input.
  bool Frame(int64_t number, GLuint inputTexture, std::string* error);
  // The last frame's output (premultiplied RGBA8, rows bottom-up).
  std::vector<uint8_t> ReadOutput() const { return ReadPixels(output.framebuffer, width, height); }

  const HostFrame& LastFrame() const { return last; }
  GLuint InputTexture() const { return input; }
  GLuint OutputTexture() const { return output.texture; }
  GLuint OutputFramebuffer() const { return output.framebuffer; }
  int Width() const { return width; }
  int Height() const { return height; }
  // Releases the driver's own GL objects and its context, if it made one; the stages are their owners'.
  void Release();

 private:
  bool Run(GLuint source, std::string* error);
  void ReleaseLinks();

  std::unique_ptr<HeadlessGL> gl;  // null when the caller's context is used
  std::vector<FrameStage*> chain;
  std::vector<HostTarget> links;  // the output of chain[i] for every i but the last
  HostTarget output;
  GLuint input = 0;
  HostClock clock;
  HostFrame last;
  StartUpRule startUpRule = StartUpRule::BeforeFirstFrame;
  bool clearTargets = true;
  int width = 0, height = 0;
};

}  // namespace hostkit

// Frames through a chain of instances: upload, clock, start-up, each link into its target, read-back.
#include "frame_driver.h"

#include <algorithm>

namespace hostkit {

// Starts from Release, so a driver that is already open can be opened again at another size. The
// new context has to be current before the second half runs, since that half queries limits and
// makes textures in it.
bool FrameDriver::Create(int w, int h, std::string* error) {
  Release();
  gl = std::make_unique<HeadlessGL>();
  if (!gl->Create(error)) {
    if (error) *error = "no OpenGL context: " + *error;
    gl.reset();
    return false;
  }
  return CreateInCurrentContext(w, h, error);
}

bool FitsCurrentDriver(int w, int h, std::string* error) {
  // A size past the driver's limits fails inside GL with nothing but GL_INVALID_VALUE: name the limit instead.
  GLint maxTexture = 0, maxRenderbuffer = 0, maxViewport[2] = {0, 0};
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderbuffer);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
  // One size has to serve as texture, render target and viewport, so the smallest limit decides
  // for each axis: with 16384 for textures and renderbuffers but a viewport 8192 wide, limitW is
  // 8192.
  const GLint limitW = std::min({maxTexture, maxRenderbuffer, maxViewport[0]});
  const GLint limitH = std::min({maxTexture, maxRenderbuffer, maxViewport[1]});
  if (w <= limitW && h <= limitH) return true;
  if (error)
    *error = std::to_string(w) + "x" + std::to_string(h) + " is larger than this GL driver draws: at most " +
             std::to_string(limitW) + "x" + std::to_string(limitH) +
             " (its largest texture, renderbuffer and viewport)";
  return false;
}

bool FitsDriver(int w, int h, std::string* error) {
  if (HeadlessGL::AnyCurrent()) return FitsCurrentDriver(w, h, error);
  HeadlessGL gl;
  if (!gl.Create(error)) {
    if (error) *error = "no OpenGL context: " + *error;
    return false;
  }
  const bool fits = FitsCurrentDriver(w, h, error);
  gl.Destroy();
  return fits;
}

bool FrameDriver::CreateInCurrentContext(int w, int h, std::string* error) {
  if (!FitsCurrentDriver(w, h, error)) return false;
  width = w;
  height = h;
  if (!output.Create(w, h)) {
    if (error) *error = "cannot create a " + std::to_string(w) + "x" + std::to_string(h) + " framebuffer";
    return false;
  }
  // The texture is made once here at the frame size; the Frame overload that takes pixels
  // refreshes it.
  input = UploadTexture({}, w, h);
  return true;
}

// Needs the size set by Create or CreateInCurrentContext. After false the new chain is already
// stored with too few targets, so set a chain successfully before drawing.
bool FrameDriver::SetChain(std::vector<FrameStage*> stages, std::string* error) {
  ReleaseLinks();
  chain = std::move(stages);
  // Written as i + 1 < size because size() - 1 would wrap around on an empty chain.
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    links.emplace_back();
    if (!links.back().Create(width, height)) {
      if (error) *error = "cannot create a " + std::to_string(width) + "x" + std::to_string(height) + " framebuffer";
      return false;
    }
  }
  return true;
}

bool FrameDriver::Frame(int64_t number, const std::vector<uint8_t>& rgba, std::string* error) {
  UpdateTexture(input, rgba, width, height);
  last = clock.At(number);
  return Run(input, error);
}

bool FrameDriver::Frame(int64_t number, GLuint inputTexture, std::string* error) {
  // The caller's texture bypasses `input`, so InputTexture() still names the driver's own.
  last = clock.At(number);
  return Run(inputTexture, error);
}

bool FrameDriver::Run(GLuint source, std::string* error) {
  if (chain.empty()) {
    if (error) *error = "no instance to draw the frame";
    return false;
  }
  const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  for (size_t i = 0; i < chain.size(); ++i) {
    FrameStage& stage = *chain[i];
    // With three stages, the first draws into links[0], the second into links[1] and the third
    // into output, which ReadOutput reads.
    const HostTarget& target = i + 1 < chain.size() ? links[i] : output;
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glViewport(0, 0, width, height);
    if (clearTargets) {
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    // Sent before any start-up, so start-up frames and the kept frame get the same clock values.
    stage.SendClock(last);
    const ffgl::HostTexture texture{w, h, w, h, source};
    bool ok = true;
    if (startUpRule == StartUpRule::BeforeFirstFrame && stage.StartingUp()) {
      ok = stage.StartUp(texture, target.framebuffer);
      // The kept frame must not show what the start-up frames left.
      if (ok && clearTargets) glClear(GL_COLOR_BUFFER_BIT);
    }
    // A failed start-up skips Run, and either failure ends the frame before later stages draw.
    if (!ok || !stage.Run(texture, target.framebuffer)) {
      if (error)
        *error = chain.size() == 1 ? "the plugin failed to process a frame"
                                   : "instance " + std::to_string(i + 1) + " of the chain failed to process a frame";
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      return false;
    }
    source = target.texture;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return true;
}

void FrameDriver::ReleaseLinks() {
  for (HostTarget& t : links) t.Release();
  links.clear();
}

// GL objects go first, while the context that holds them still exists. The stages are only
// forgotten, not released.
void FrameDriver::Release() {
  ReleaseLinks();
  chain.clear();
  // Zero means no texture was made, which also makes a second Release skip this call.
  if (input) glDeleteTextures(1, &input);
  input = 0;
  output.Release();
  if (gl) gl->Destroy();
  gl.reset();
}

}  // namespace hostkit

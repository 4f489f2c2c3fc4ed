// Host-side GL helpers.
#include "gl_helpers.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace hostkit {

// Starts with Release, so calling it again on a live target replaces the old one without leaking
// its names. On success the 2D texture binding of the active unit and the framebuffer binding are
// both left at 0, not at what the caller had bound. On an incomplete framebuffer it releases what
// it made, so a false return leaves every field at zero.
bool HostTarget::Create(int w, int h, GLenum internalFormat) {
  Release();
  width = w;
  height = h;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // No pixels are passed, but GL still checks that format and type are a legal pair for the call.
  // GL_RGBA8 gets bytes and every other internal format is treated as float.
  const GLenum type = internalFormat == GL_RGBA8 ? GL_UNSIGNED_BYTE : GL_FLOAT;
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), w, h, 0, GL_RGBA, type, nullptr);
  // Only level 0 is allocated. The default minifying filter reads mipmaps, which would make the
  // texture incomplete for sampling, so a filter without mipmaps has to be set.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!complete) Release();
  return complete;
}

// Needs the context that made the names to be current. Zeroing the names is what makes a second
// call do nothing, and Create relies on that for a fresh target.
void HostTarget::Release() {
  if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
  if (texture) glDeleteTextures(1, &texture);
  framebuffer = texture = 0;
  width = height = 0;
}

// The defaults of 0 for hw and hh are raised to the picture's size. With w = 100, hw = 0 gives a
// texture 100 wide, while hw = 128 gives 128, with the picture in the first 100 texels of each
// row. Texels outside the picture are allocated but never written, so their contents are
// undefined. The caller owns the returned name.
GLuint UploadTexture(const std::vector<uint8_t>& rgba, int w, int h, int hw, int hh) {
  if (hw < w) hw = w;
  if (hh < h) hh = h;
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, hw, hh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // An empty vector leaves the whole texture allocated with undefined contents, which suits a
  // texture filled later. Otherwise the vector must hold at least w * h * 4 bytes, since GL reads
  // that many from the pointer.
  if (!rgba.empty()) glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return tex;
}

// Rewrites the w x h corner at the origin and keeps the storage. The texture must already be at
// least that large, because glTexSubImage2D cannot grow it, and rgba must hold w * h * 4 bytes.
void UpdateTexture(GLuint texture, const std::vector<uint8_t>& rgba, int w, int h) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
}

// Puts the caller's read framebuffer back and never touches the draw binding, so it can be called
// between draws. Pack alignment stays at 1 afterwards, which a GLStateSnapshot records: one taken
// before the first read and one taken after it can differ in that entry.
std::vector<uint8_t> ReadPixels(GLuint framebuffer, int w, int h) {
  // Widening before multiplying keeps the product out of int range limits. A 4 x 2 read needs 4 *
  // 2 * 4 = 32 bytes.
  std::vector<uint8_t> out(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  return out;
}

// Same steps as ReadPixels, with four floats per pixel. From a float target, values below 0 or
// above 1 come back unclamped under GL's default read clamping, which a byte read cannot show.
std::vector<float> ReadPixelsFloat(GLuint framebuffer, int w, int h) {
  std::vector<float> out(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, out.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  return out;
}

namespace {
// Switches a host may leave on; each changes what a full-screen draw writes.
constexpr GLenum kCaps[] = {GL_BLEND,        GL_DEPTH_TEST,          GL_SCISSOR_TEST,   GL_CULL_FACE,
                            GL_STENCIL_TEST, GL_RASTERIZER_DISCARD, GL_COLOR_LOGIC_OP, GL_SAMPLE_ALPHA_TO_COVERAGE};
// Paired with kCaps by position, as kIntNames is with kInts. An entry added to or moved in one
// array needs the same change in the other, or every later value is reported under the wrong name.
constexpr const char* kCapNames[] = {"blend",        "depth test",         "scissor test",   "cull face",
                                     "stencil test", "rasterizer discard", "color logic op", "alpha to coverage"};
// Single integer states.
constexpr GLenum kInts[] = {GL_CULL_FACE_MODE,      GL_FRONT_FACE,         GL_DEPTH_FUNC,
                            GL_BLEND_SRC_RGB,       GL_BLEND_DST_RGB,      GL_PIXEL_UNPACK_BUFFER_BINDING,
                            GL_UNPACK_ALIGNMENT,    GL_UNPACK_ROW_LENGTH,  GL_PACK_ALIGNMENT,
                            GL_ARRAY_BUFFER_BINDING, GL_VERTEX_ARRAY_BINDING, GL_ACTIVE_TEXTURE,
                            GL_BLEND_SRC_ALPHA,     GL_BLEND_DST_ALPHA,    GL_BLEND_EQUATION_RGB,
                            GL_BLEND_EQUATION_ALPHA, GL_UNIFORM_BUFFER_BINDING};
constexpr const char* kIntNames[] = {"cull face mode", "front face",    "depth func",       "blend src",
                                     "blend dst",      "unpack buffer", "unpack alignment", "unpack row length",
                                     "pack alignment", "array buffer",  "vertex array",     "active texture",
                                     "blend src alpha", "blend dst alpha", "blend equation", "blend equation alpha",
                                     "uniform buffer"};
// Uniform buffer binding points whose buffer, start and size are recorded.
constexpr int kUniformPoints = 4;
}  // namespace

// The order here must match the order in which Take pushes its values, as index is the only link
// between them. There are 8 switches, 17 integers, 5 masks and 5 entries for polygon mode and
// clear colour, so the texture on unit 0 sits at index 35, the sampler on unit 0 at 51 and the
// first uniform point at 67. The list is built once, on the first call.
const std::vector<std::string>& GLStateSnapshot::Names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n(std::begin(kCapNames), std::end(kCapNames));
    n.insert(n.end(), std::begin(kIntNames), std::end(kIntNames));
    for (const char* c : {"depth mask", "color mask r", "color mask g", "color mask b", "color mask a"}) n.push_back(c);
    for (const char* c : {"polygon mode", "clear r", "clear g", "clear b", "clear a"}) n.push_back(c);
    for (int u = 0; u < kUnits; ++u) n.push_back("texture on unit " + std::to_string(u));
    for (int u = 0; u < kUnits; ++u) n.push_back("sampler on unit " + std::to_string(u));
    for (int b = 0; b < kUniformPoints; ++b)
      for (const char* what : {"buffer", "start", "size"})
        n.push_back(std::string("uniform block point ") + std::to_string(b) + " " + what);
    return n;
  }();
  return names;
}

GLStateSnapshot GLStateSnapshot::Take() {
  GLStateSnapshot s;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.drawFbo);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.readFbo);
  glGetIntegerv(GL_VIEWPORT, s.viewport);
  glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
  for (GLenum cap : kCaps) s.values.push_back(glIsEnabled(cap));
  for (GLenum name : kInts) {
    // A query that GL rejects leaves v untouched, so starting at 0 gives both snapshots the same
    // value instead of a random difference.
    GLint v = 0;
    glGetIntegerv(name, &v);
    s.values.push_back(v);
  }
  GLboolean depthMask = GL_FALSE, colorMask[4] = {};
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
  s.values.push_back(depthMask);
  for (GLboolean c : colorMask) s.values.push_back(c);
  // GL may answer with separate front and back modes, so there is room for two. Only the first is
  // recorded.
  GLint polygon[2] = {};
  glGetIntegerv(GL_POLYGON_MODE, polygon);
  s.values.push_back(polygon[0]);
  GLfloat clear[4] = {};
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  // Clear colours are kept as whole thousandths so that they fit the integer list: 0.25 is stored
  // as 250. The cast truncates, so changes smaller than a thousandth may not show.
  for (GLfloat c : clear) s.values.push_back(static_cast<GLint>(c * 1000.0f));
  // Texture and sampler bindings can only be asked of the active unit, so the loop has to switch
  // units. The caller's unit is saved here and put back after the loop, otherwise taking a
  // snapshot would itself change the state being compared.
  GLint active = GL_TEXTURE0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  // Samplers are collected apart because Names lists all textures first and then all samplers,
  // while the loop meets them in pairs.
  std::vector<GLint> samplers;
  for (int u = 0; u < kUnits; ++u) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(u));
    GLint texture = 0, sampler = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
    s.values.push_back(texture);
    samplers.push_back(sampler);
  }
  glActiveTexture(static_cast<GLenum>(active));
  s.values.insert(s.values.end(), samplers.begin(), samplers.end());
  for (int b = 0; b < kUniformPoints; ++b)
    for (GLenum what : {GL_UNIFORM_BUFFER_BINDING, GL_UNIFORM_BUFFER_START, GL_UNIFORM_BUFFER_SIZE}) {
      // The start and size of a binding point are 64-bit queries in GL, so all three go through
      // the 64-bit call and are then narrowed to the list's type. Indexed queries leave the
      // bindings alone.
      GLint64 v = 0;
      glGetInteger64i_v(what, static_cast<GLuint>(b), &v);
      s.values.push_back(static_cast<GLint>(v));
    }
  return s;
}

// Goes through Difference, so equality and the reported text cannot disagree. It builds the names
// for every comparison, whatever the result.
bool GLStateSnapshot::operator==(const GLStateSnapshot& o) const { return Difference(o).empty(); }

// This snapshot's value comes first and o's second, so call it on the earlier one. If blending was
// switched on and the program changed from 3 to 0, the result is "program 3 -> 0, blend 0 -> 1".
std::string GLStateSnapshot::Difference(const GLStateSnapshot& o) const {
  std::string out;
  const auto note = [&](const std::string& name, GLint a, GLint b) {
    if (a != b) out += (out.empty() ? "" : ", ") + name + " " + std::to_string(a) + " -> " + std::to_string(b);
  };
  note("draw framebuffer", drawFbo, o.drawFbo);
  note("read framebuffer", readFbo, o.readFbo);
  for (int i = 0; i < 4; ++i) note("viewport " + std::to_string(i), viewport[i], o.viewport[i]);
  note("program", program, o.program);
  const std::vector<std::string>& names = Names();
  // The bounds on both lists matter for a default-constructed snapshot, whose list is empty. Only
  // the framebuffers, viewport and program are then compared.
  for (size_t i = 0; i < names.size() && i < values.size() && i < o.values.size(); ++i)
    note(names[i], values[i], o.values[i]);
  return out;
}

std::string GLStateSnapshot::Describe() const {
  std::string out = "draw " + std::to_string(drawFbo) + " read " + std::to_string(readFbo) + " viewport " +
                    std::to_string(viewport[0]) + "," + std::to_string(viewport[1]) + "," +
                    std::to_string(viewport[2]) + "," + std::to_string(viewport[3]) + " program " +
                    std::to_string(program);
  const std::vector<std::string>& names = Names();
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) out += ", " + names[i] + " " + std::to_string(values[i]);
  return out;
}

// glGetError hands out one flag per call and clears it, so it is called until none is left. Two
// pending errors read as "0x0500 0x0502", and a second call straight after returns an empty
// string.
std::string DrainGLErrors() {
  std::string out;
  for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s0x%04X", out.empty() ? "" : " ", e);
    out += buf;
  }
  return out;
}

GLuint CreateProgram(const char* vertexText, const char* fragmentText) {
  const auto stage = [](GLenum type, const char* text) {
    const GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      glDeleteShader(s);
      // The suffix matters: both returns of the lambda must deduce the same type, and a plain 0
      // would be an int.
      return 0u;
    }
    return s;
  };
  const GLuint vs = stage(GL_VERTEX_SHADER, vertexText);
  const GLuint fs = stage(GL_FRAGMENT_SHADER, fragmentText);
  GLuint program = 0;
  if (vs && fs) {
    program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
      glDeleteProgram(program);
      program = 0;
    }
  }
  // Runs on success and failure alike. A shader still attached to a linked program is only marked
  // for deletion and goes when the program does, so the caller has just the program to delete.
  if (vs) glDeleteShader(vs);
  if (fs) glDeleteShader(fs);
  return program;
}

}  // namespace hostkit

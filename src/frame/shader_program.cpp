// Shader compilation, linking, the program cache and the location cache.
#include "frame/shader_program.h"

#include <algorithm>

#include "frame/gl_names.h"
#include "frame/log_line.h"

// Builds GL programs from source text and shares them, so that equal texts in the same context
// compile once while a holder remains. Create looks for a matching entry in the cache and takes a
// reference, or else compiles, links and adds an entry with one reference. Release gives the
// reference back, and the last one removes the entry. The list and the counts change under the
// cache's mutex, while compiling and linking run outside it.
ProgramCache& ProgramCache::Instance() {
  static ProgramCache cache;  // lives until the library is unloaded
  return cache;
}

namespace {
bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

const char* StageMessage(GLenum stage) {
  switch (stage) {
    case GL_VERTEX_SHADER:
      return "Vertex Shader error: ";
    case GL_GEOMETRY_SHADER:
      return "Geometry Shader error: ";
    default:
      return "Fragment Shader error: ";
  }
}
}  // namespace

bool ShaderProgram::CompileStage(GLenum stage, const char* text, GLuint* shader) {
  *shader = glCreateShader(stage);
  glShaderSource(*shader, 1, &text, nullptr);
  glCompileShader(*shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(*shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return true;
  GLint n = 0;
  glGetShaderiv(*shader, GL_INFO_LOG_LENGTH, &n);
  // One byte more than the reported length, so the buffer is never empty: with n = 0 it is a
  // single zero byte and the line logged is the stage prefix alone.
  std::string log(static_cast<size_t>(std::max(n, 0)) + 1, '\0');
  glGetShaderInfoLog(*shader, std::max(n, 0), nullptr, log.data());
  LogLine(std::string(StageMessage(stage)) + log.c_str());
  return false;
}

bool ShaderProgram::Create(const char* vertexText, const char* geometryText, const char* fragmentText) {
  // Tested before Release, so a call without a vertex or fragment text leaves the present program
  // in place.
  if (Empty(vertexText) || Empty(fragmentText)) return false;
  Release();

  const platform::GLContextHandle context = platform::CurrentGLContext();
  // The separators keep the stage boundaries in the key: "ab" + "c" and "a" + "bc" would otherwise
  // be equal. A null and an empty geometry text give the same key, as both build no geometry
  // stage.
  std::string key;
  key.append(vertexText).push_back('\x01');
  if (geometryText) key.append(geometryText);
  key.push_back('\x01');
  key.append(fragmentText).push_back('\x01');

  ProgramCache& cache = ProgramCache::Instance();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (ProgramCacheEntry* entry : cache.entries) {
      if (entry->forgotten || entry->context != context || entry->key != key) continue;
      if (glIsProgram(entry->program) != GL_TRUE) continue;  // the context lost it: build anew
      ++entry->refCount;
      program = entry->program;
      cacheEntry = entry;
      locations.clear();
      return true;
    }
  }

  // Any failed step leaves its shader and program names in the members, where the Release below
  // finds them.
  const bool built = [&] {
    if (!CompileStage(GL_VERTEX_SHADER, vertexText, &vertexShader)) return false;
    if (!Empty(geometryText) && !CompileStage(GL_GEOMETRY_SHADER, geometryText, &geometryShader)) return false;
    if (!CompileStage(GL_FRAGMENT_SHADER, fragmentText, &fragmentShader)) return false;
    locations.clear();
    program = glCreateProgram();
    glAttachShader(program, vertexShader);
    if (geometryShader) glAttachShader(program, geometryShader);
    glAttachShader(program, fragmentShader);
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked == GL_TRUE) return true;
    char log[1024] = {};
    glGetProgramInfoLog(program, sizeof log - 1, nullptr, log);
    LogLine(std::string("Fragment Shader error: ") + log);
    return false;
  }();
  if (!built) {
    Release();
    return false;
  }

  // A linked program keeps its executable without the shader objects.
  for (GLuint* stage : {&vertexShader, &geometryShader, &fragmentShader}) {
    if (*stage == 0) continue;
    glDetachShader(program, *stage);
    glDeleteShader(*stage);
    *stage = 0;
  }

  auto* entry = new ProgramCacheEntry{context, std::move(key), program, 1};
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.entries.push_back(entry);
  }
  cacheEntry = entry;
  return true;
}

void ShaderProgram::Release() {
  if (cacheEntry) {
    ProgramCacheEntry* entry = cacheEntry;
    cacheEntry = nullptr;
    ProgramCache& cache = ProgramCache::Instance();
    // A program is deleted only in its own context; from another one the same name may be that context's
    // live program. Released elsewhere, the entry is only forgotten (its program dies with its context).
    const bool own = entry->context == platform::CurrentGLContext() && ffglex::DeletesAllowed();
    // A unique_lock, so that it can be opened before the GL calls; by then the entry is out of the
    // list and no other Create can find it.
    std::unique_lock<std::mutex> lock(cache.mutex);
    if (!own) entry->forgotten = true;
    if (--entry->refCount == 0) {
      cache.entries.erase(std::find(cache.entries.begin(), cache.entries.end(), entry));
      lock.unlock();
      if (own && glIsProgram(entry->program) == GL_TRUE) glDeleteProgram(entry->program);
      delete entry;
    }
    // The name belonged to the entry and other holders may still draw with it; zero keeps the
    // deletion further down away from it.
    program = 0;
  }
  for (GLuint* stage : {&vertexShader, &fragmentShader, &geometryShader}) {
    if (*stage) {
      if (ffglex::DeletesAllowed()) glDeleteShader(*stage);
      *stage = 0;
    }
  }
  // Still set only after a failed link, before any cache entry existed.
  if (program) {
    if (ffglex::DeletesAllowed()) glDeleteProgram(program);
    program = 0;
  }
  locations.clear();
}

GLint ShaderProgram::Location(std::string_view name) {
  if (auto it = locations.find(name); it != locations.end()) return it->second;
  const std::string key(name);
  const GLint location = program ? glGetUniformLocation(program, key.c_str()) : -1;
  // A miss is stored too: -1 makes glUniform calls do nothing, and the name is not asked for again
  // until the map is cleared.
  locations.emplace(key, location);
  return location;
}

// Linked GL programs, shared per context and source text through a process-wide reference-counted cache.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "frame/gl.h"
#include "platform/platform.h"

struct ProgramCacheEntry {
  platform::GLContextHandle context = nullptr;
  std::string key;
  GLuint program = 0;
  int refCount = 1;
  // Released once while another context was current: its context may be gone and its handle given to a new
  // context, so the entry is never handed out again.
  bool forgotten = false;
};

// One per process, never destroyed; the one structure shared across instances under a lock.
class ProgramCache {
 public:
  static ProgramCache& Instance();

  std::mutex mutex;
  std::vector<ProgramCacheEntry*> entries;
};

class ShaderProgram {
 public:
  ShaderProgram() = default;
  ShaderProgram(const ShaderProgram&) = delete;
  ShaderProgram& operator=(const ShaderProgram&) = delete;

  // The geometry text may be null or empty.
  bool Create(const char* vertexText, const char* geometryText, const char* fragmentText);
  bool Create(const std::string& vertexText, const std::string& fragmentText) {
    return Create(vertexText.c_str(), nullptr, fragmentText.c_str());
  }
  void Release();

  bool IsReady() const { return program != 0; }
  GLuint Handle() const { return program; }
  const ProgramCacheEntry* CacheEntry() const { return cacheEntry; }

  GLint Location(std::string_view name);
  void SetFloat(std::string_view name, float x) { glUniform1f(Location(name), x); }
  void SetVec2(std::string_view name, float x, float y) { glUniform2f(Location(name), x, y); }
  void SetVec3(std::string_view name, float x, float y, float z) { glUniform3f(Location(name), x, y, z); }
  void SetVec4(std::string_view name, float x, float y, float z, float w) { glUniform4f(Location(name), x, y, z, w); }
  void SetInt(std::string_view name, int i) { glUniform1i(Location(name), i); }
  void SetIVec2(std::string_view name, int x, int y) { glUniform2i(Location(name), x, y); }
  // The same by a location looked up once, when the program was built: a warm frame looks nothing up.
  void SetFloat(GLint at, float x) { glUniform1f(at, x); }
  void SetVec2(GLint at, float x, float y) { glUniform2f(at, x, y); }
  void SetVec4(GLint at, float x, float y, float z, float w) { glUniform4f(at, x, y, z, w); }
  void SetVec4s(GLint at, int count, const float* xyzw) { glUniform4fv(at, count, xyzw); }
  void SetInt(GLint at, int i) { glUniform1i(at, i); }
  void SetIVec2(GLint at, int x, int y) { glUniform2i(at, x, y); }
  void SetIVec4(GLint at, int x, int y, int z, int w) { glUniform4i(at, x, y, z, w); }
  // Points the named uniform block at a uniform buffer binding point.
  void BindUniformBlock(const char* block, GLuint binding) {
    glUniformBlockBinding(program, glGetUniformBlockIndex(program, block), binding);
  }

 private:
  bool CompileStage(GLenum stage, const char* text, GLuint* shader);

  GLuint vertexShader = 0;
  GLuint geometryShader = 0;
  GLuint fragmentShader = 0;
  GLuint program = 0;
  std::map<std::string, GLint, std::less<>> locations;
  ProgramCacheEntry* cacheEntry = nullptr;
};

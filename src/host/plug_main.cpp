// The exported entry points: plugMain routes every function code to the query instance or an instance.
#include <cstring>
#include <optional>
#include <string>

#include <GL/glew.h>

#include "host/plugin_info.h"

#if defined(_WIN32)
// Receives each host request as a code, a 64-bit value and an instance pointer, and tries it
// against five groups of handlers until one recognises the code. Questions about the plugin and
// its declared parameters are answered from a shared query instance, built on first need; drawing,
// values and events go to the instance the host passes. Creating an instance copies the query
// instance's defaults into it, loads the GL entry points and then sets up its GL objects, and from
// then on the host holds it until it asks for its release. Strings are returned as pointers into
// these objects, so they last only as long as their owner.
#define QEL_EXPORT extern "C" __declspec(dllexport)
#else
#define QEL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using ffgl::kFail;
using ffgl::kSuccess;

namespace {
// Bound during static initialisation and dereferenced at once, so GetPluginInfo must give a
// non-null record that lives as long as the process uses the plugin.
const PluginInfo& gPluginInfo = *GetPluginInfo();

// Owned here: Initialise creates it and kDeinitialise deletes it, which also ends the life of the
// names and default texts the host was given from it.
CFFGLPlugin* gQueryInstance = nullptr;
void* gHostLog = nullptr;
bool gGlewSucceeded = false;

// A null pointer comes out as 0, which is how the string queries report that there is nothing to
// return.
uint64_t Pointer(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }
template <typename T>
T* Record(uint64_t input) {
  // An unchecked reinterpretation: the function code decides T, and a zero input becomes null, so
  // callers test the result before reading through it.
  return reinterpret_cast<T*>(static_cast<uintptr_t>(input));
}

uint64_t Initialise() {
  // Makes repeated calls cheap and harmless; Query relies on this, as it comes through here each
  // time.
  if (gQueryInstance) return kSuccess;
  CFFGLPlugin* created = nullptr;
  if (gPluginInfo.factory(&created) != kSuccess || created == nullptr) {
    // The factory may report failure after storing an object, so that object is freed here;
    // deleting null does nothing.
    delete created;
    return kFail;
  }
  gQueryInstance = created;
  return kSuccess;
}

// The query tables, built on demand; null when initialisation fails.
CFFGLPlugin* Query() { return Initialise() == kSuccess ? gQueryInstance : nullptr; }

// File parameters carry their path as text, so both types take the pointer reading of a value
// instead of the float reading.
bool IsTextType(uint32_t type) { return type == ffgl::kTypeText || type == ffgl::kTypeFile; }

// Two consecutive u32 behind the input pointer: parameter index, then element index.
bool ReadPair(uint64_t input, uint32_t* first, uint32_t* second) {
  // The host must supply eight readable bytes here; only a null pointer can be detected.
  const auto* pair = Record<const uint32_t>(input);
  if (!pair) return false;
  *first = pair[0];
  *second = pair[1];
  return true;
}

// Loaded once per process; a failure (no context current yet, a loader that could not start) is tried again
// at the next instantiation instead of failing every later one.
bool LoadGLEntryPoints() {
  if (!gGlewSucceeded) {
    // Must be set before glewInit: it makes GLEW fetch entry points even where the driver does not
    // list the extension, as happens with core profiles.
    glewExperimental = GL_TRUE;
#if defined(_WIN32)
    gGlewSucceeded = glewInit() == GLEW_OK;
#else
    // Under EGL, glewInit loads the core entry points and then stops at the missing GLX display
    // (Debian's GLEW does not export glewContextInit on its own); the core profile is all the plugin needs.
    const GLenum r = glewInit();
    // The missing display is accepted as success because the core functions are already loaded by
    // then; any other error leaves the flag false.
    gGlewSucceeded = r == GLEW_OK || r == GLEW_ERROR_NO_GLX_DISPLAY;
#endif
    // GLEW may leave a GL error behind from probing extensions; it is not ours to report.
    if (gGlewSucceeded) glGetError();
  }
  return gGlewSucceeded;
}

// Builds an instance in a fixed order: defaults, GL entry points, GL setup. Each failure after
// creation deletes the instance, so the host gets either a finished object or kFail and never has
// to clean up.
uint64_t Instantiate(const ffgl::HostViewport* vp) {
  if (!vp) return kFail;
  CFFGLPlugin* query = Query();
  if (!query) return kFail;
  CFFGLPlugin* instance = nullptr;
  if (gPluginInfo.factory(&instance) != kSuccess || instance == nullptr) {
    delete instance;
    return kFail;
  }
  // The query instance comes from the same factory, so index i means the same parameter in both
  // objects, and its table supplies the declared defaults.
  for (uint32_t i = 0; i < query->ParamInfoCount(); ++i) {
    const ParameterInfo& entry = *query->FindParamInfo(i);
    const uint64_t r = IsTextType(entry.type) ? instance->SetParameterText(i, entry.defaultText.c_str())
                                              : instance->SetParameterFloat(i, entry.defaultValue);
    // Only kFail rejects the instance; another non-zero result from a setter is let through,
    // unlike SetupGL below, which must return kSuccess.
    if (r == kFail) {
      delete instance;
      return kFail;
    }
  }
  // Has to precede SetupGL, because GLEW's function pointers are null until it has loaded them.
  if (!LoadGLEntryPoints()) {
    delete instance;
    return kFail;
  }
  if (instance->SetupGL(*vp) != kSuccess) {
    // Setup may have stopped halfway, so ReleaseGL must cope with GL objects that were not all
    // created.
    instance->ReleaseGL();
    delete instance;
    return kFail;
  }
  // Ownership passes to the host, which hands this value back as instanceId and ends its life with
  // kDeinstantiateGL.
  return Pointer(instance);
}

// Copies min(length, size) bytes and nothing else: no terminating zero is added.
void CopyText(const std::string& text, ffgl::TextQueryRecord* record) {
  // With a size of 8, an 11-character text is cut to its first 8 bytes.
  const size_t n = std::min<size_t>(text.size(), record->size);
  if (n > 0 && record->buffer) std::memcpy(record->buffer, text.data(), n);
}

// Works in two calls: with a null array it only counts the parameters that have pending events,
// and with an array it delivers them. Counting clears nothing, so the host can size its array from
// the first answer.
uint64_t CollectEvents(CFFGLPlugin* instance, ffgl::EventsRecord* record) {
  // Runs on the counting call and on the delivering call, so an override must tolerate both.
  instance->BeforeEventQuery();
  if (record->events == nullptr) {
    uint32_t pending = 0;
    for (const ParameterInfo& info : instance->paramInfos)
      if (info.pendingEvents != 0) ++pending;
    record->count = pending;
    return kSuccess;
  }
  // Saved first, since count is overwritten below with the number delivered.
  const uint32_t room = record->count;
  uint32_t written = 0;
  for (ParameterInfo& info : instance->paramInfos) {
    if (written >= room) break;
    if (info.pendingEvents == 0) continue;
    record->events[written].index = info.index;
    record->events[written].flags = info.pendingEvents;
    // Cleared only once copied out. With room for 2 and 3 pending, the third keeps its flags and
    // arrives with the next query.
    info.pendingEvents = 0;
    ++written;
  }
  record->count = written;
  return kSuccess;
}

// Codes about the plugin as a whole, answered from its record and the query instance.
std::optional<uint64_t> PluginCall(uint32_t code, uint64_t input, CFFGLPlugin* /*instance*/) {
  // The same input is a number for some codes and a pointer for others; this truncated copy has
  // meaning only in the cases that use it.
  const uint32_t index = static_cast<uint32_t>(input);
  switch (code) {
    case ffgl::kGetInfo:
      return Pointer(&gPluginInfo.info);
    case ffgl::kDeinitialise:
      delete gQueryInstance;
      // Reset so that a later query builds a fresh instance instead of using the deleted one.
      gQueryInstance = nullptr;
      return kSuccess;
    case ffgl::kGetNumParameters: {
      CFFGLPlugin* q = Query();
      return q ? q->ParamInfoCount() : kFail;
    }
    case ffgl::kGetPluginCaps: {
      CFFGLPlugin* q = Query();
      if (!q) return kFail;
      switch (index) {
        case ffgl::kCapSetTime:
          return 1;
        case ffgl::kCapMinInputFrames:
          // A negative limit is reported as 0; cast directly, -1 would reach the host as
          // 0xFFFFFFFFFFFFFFFF.
          return static_cast<uint64_t>(q->minInputs < 0 ? 0 : q->minInputs);
        case ffgl::kCapMaxInputFrames:
          return static_cast<uint64_t>(q->maxInputs < 0 ? 0 : q->maxInputs);
        case ffgl::kCapTopLeftTextureOrientation:
          return q->topLeftSupported ? 1 : 0;
        default:
          return 0;
      }
    }
    case ffgl::kGetExtendedInfo:
      return Pointer(&gPluginInfo.extended);
    case ffgl::kGetPluginShortName: {
      CFFGLPlugin* q = Query();
      return q ? Pointer(q->ShortName()) : 0;
    }
    case ffgl::kInitialiseV2: return Initialise();
    case ffgl::kGetThumbnail: {
      auto* rec = Record<ffgl::ThumbnailRecord>(input);
      if (rec) {
        rec->width = 0;
        rec->height = 0;
      }
      return kFail;
    }
    // An empty result means the code belongs to another group, which differs from kFail, a final
    // answer that ends the search in Dispatch.
    default: return std::nullopt;
  }
}

// Codes about one parameter, answered from the query instance's tables.
std::optional<uint64_t> ParameterCall(uint32_t code, uint64_t input, CFFGLPlugin* /*instance*/) {
  const uint32_t index = static_cast<uint32_t>(input);
  switch (code) {
    case ffgl::kGetParameterName: {
      CFFGLPlugin* q = Query();
      const ParameterInfo* e = q ? q->FindParamInfo(index) : nullptr;
      return e ? Pointer(e->name.c_str()) : 0;
    }
    case ffgl::kGetParameterDefault: {
      CFFGLPlugin* q = Query();
      const ParameterInfo* e = q ? q->FindParamInfo(index) : nullptr;
      if (!e) return kFail;
      // The host must know the type to read this: a text default is a pointer, any other is a
      // float's bits.
      return IsTextType(e->type) ? Pointer(e->defaultText.c_str()) : ffgl::FloatResult(e->defaultValue);
    }
    case ffgl::kGetParameterType: {
      CFFGLPlugin* q = Query();
      const ParameterInfo* e = q ? q->FindParamInfo(index) : nullptr;
      return e ? e->type : kFail;
    }
    case ffgl::kGetParameterUsage: {
      CFFGLPlugin* q = Query();
      const ParameterInfo* e = q ? q->FindParamInfo(index) : nullptr;
      return e ? e->usage : kFail;
    }
    case ffgl::kGetRange: {
      auto* rec = Record<ffgl::RangeRecord>(input);
      CFFGLPlugin* q = Query();
      if (!rec || !q) return kFail;
      const ParameterInfo* e = q->FindParamInfo(rec->index);
      // An index with no entry gets the range 0 to 1 and still counts as success.
      rec->minimum = e ? e->minimum : 0.0f;
      rec->maximum = e ? e->maximum : 1.0f;
      return kSuccess;
    }
    case ffgl::kGetNumFileExtensions: {
      CFFGLPlugin* q = Query();
      if (!q) return kFail;
      const ParameterInfo* e = q->FindParamInfo(index);
      return e ? e->fileExtensions.size() : 0;
    }
    case ffgl::kGetFileExtension: {
      uint32_t p = 0, k = 0;
      CFFGLPlugin* q = Query();
      // Failure is 0 here and not kFail, because the host reads the result as a string pointer.
      if (!q || !ReadPair(input, &p, &k)) return 0;
      const ParameterInfo* e = q->FindParamInfo(p);
      if (!e || k >= e->fileExtensions.size()) return 0;
      return Pointer(e->fileExtensions[k].c_str());
    }
    case ffgl::kGetParameterGroup: {
      auto* rec = Record<ffgl::TextQueryRecord>(input);
      if (!rec || rec->size == 0) return kFail;
      CFFGLPlugin* q = Query();
      if (!q) return kFail;
      if (const ParameterInfo* e = q->FindParamInfo(rec->index)) CopyText(e->group, rec);
      return kSuccess;
    }
    default: return std::nullopt;
  }
}

// Codes about a parameter's elements and what the host sees of it, answered from the instance's tables where
// there is an instance.
std::optional<uint64_t> ElementCall(uint32_t code, uint64_t input, CFFGLPlugin* instance) {
  const uint32_t index = static_cast<uint32_t>(input);
  switch (code) {
    case ffgl::kGetRangeElementCount: {
      // Elements can differ between instances, so the instance's own table comes first and the
      // query table serves hosts that ask before creating one.
      CFFGLPlugin* tables = instance ? instance : Query();
      const ParameterInfo* e = tables ? tables->FindParamInfo(index) : nullptr;
      return e ? e->elements.size() : kFail;
    }
    case ffgl::kGetParamElementName: {
      uint32_t p = 0, el = 0;
      CFFGLPlugin* tables = instance ? instance : Query();
      if (!tables || !ReadPair(input, &p, &el)) return 0;
      const ParameterInfo* e = tables->FindParamInfo(p);
      if (!e || el >= e->elements.size()) return 0;
      return Pointer(e->elements[el].name.c_str());
    }
    case ffgl::kGetParamElementValue: {
      uint32_t p = 0, el = 0;
      CFFGLPlugin* tables = instance ? instance : Query();
      if (!tables || !ReadPair(input, &p, &el)) return kFail;
      const ParameterInfo* e = tables->FindParamInfo(p);
      if (!e || el >= e->elements.size()) return kFail;
      return ffgl::FloatResult(e->elements[el].value);
    }
    case ffgl::kSetParamElementValue: {
      const auto* rec = Record<const ffgl::ElementRecord>(input);
      // There is no fallback to the query instance for writing: a value set there would leak into
      // what every later query reports.
      if (!instance || !rec) return kFail;
      ParameterInfo* e = instance->FindParamInfo(rec->parameterIndex);
      if (!e || rec->elementIndex >= e->elements.size()) return kFail;
      e->elements[rec->elementIndex].value = rec->value;
      return kSuccess;
    }
    case ffgl::kGetParameterVisibility: {
      CFFGLPlugin* tables = instance ? instance : Query();
      const ParameterInfo* e = tables ? tables->FindParamInfo(index) : nullptr;
      if (!e) return kFail;
      return e->visible ? 1 : 0;
    }
    case ffgl::kGetNumElementSeparators: {
      CFFGLPlugin* q = Query();
      const ParameterInfo* e = q ? q->FindParamInfo(index) : nullptr;
      return e ? e->elementSeparators.size() : 0;
    }
    case ffgl::kGetElementSeparator: {
      uint32_t p = 0, k = 0;
      CFFGLPlugin* q = Query();
      if (!q || !ReadPair(input, &p, &k)) return kFail;
      const ParameterInfo* e = q->FindParamInfo(p);
      if (!e || k >= e->elementSeparators.size()) return kFail;
      // Passing through 32 bits keeps the upper half of the result zero.
      return static_cast<uint32_t>(e->elementSeparators[k]);
    }
    case ffgl::kGetParameterDisplayName: {
      auto* rec = Record<ffgl::TextQueryRecord>(input);
      // Unlike the group query, this one needs an instance, since display names can change while
      // it runs.
      if (!instance || !rec || rec->size == 0) return kFail;
      if (const ParameterInfo* e = instance->FindParamInfo(rec->index)) CopyText(e->displayName, rec);
      return kSuccess;
    }
    case ffgl::kGetParameterEvents: {
      auto* rec = Record<ffgl::EventsRecord>(input);
      if (!instance || !rec) return kFail;
      return CollectEvents(instance, rec);
    }
    default: return std::nullopt;
  }
}

// Codes that make, connect, release or draw an instance.
std::optional<uint64_t> LifeCall(uint32_t code, uint64_t input, CFFGLPlugin* instance) {
  switch (code) {
    case ffgl::kProcessOpenGL: {
      const auto* request = Record<const ffgl::ProcessRequest>(input);
      if (!instance || !request) return kFail;
      // Covers a host that draws without connecting first, so the connect hook has run before the
      // instance's first frame.
      if (!instance->connected) {
        instance->OnConnect();
        instance->connected = true;
      }
      return instance->ProcessFrame(*request);
    }
    case ffgl::kInstantiateGL:
      return Instantiate(Record<const ffgl::HostViewport>(input));
    case ffgl::kDeinstantiateGL:
      if (!instance) return kFail;
      // The disconnect hook runs while the GL objects still exist; they are released next, and the
      // object is deleted last.
      if (instance->connected) {
        instance->OnDisconnect();
        instance->connected = false;
      }
      instance->ReleaseGL();
      delete instance;
      return kSuccess;
    case ffgl::kConnect: {
      if (!instance) return kFail;
      const uint64_t r = instance->OnConnect();
      // A refused connection leaves the flag unset, so the next frame tries the hook again.
      if (r != 0) return r;
      instance->connected = true;
      return kSuccess;
    }
    case ffgl::kDisconnect: {
      if (!instance) return kFail;
      const uint64_t r = instance->OnDisconnect();
      if (r != 0) return r;
      instance->connected = false;
      return kSuccess;
    }
    case ffgl::kResize: {
      const auto* vp = Record<const ffgl::HostViewport>(input);
      if (!instance || !vp) return kFail;
      return instance->ResizeViewport(*vp);
    }
    default: return std::nullopt;
  }
}

// Codes that set or read an instance's values, time and host details.
std::optional<uint64_t> InstanceCall(uint32_t code, uint64_t input, CFFGLPlugin* instance) {
  const uint32_t index = static_cast<uint32_t>(input);
  switch (code) {
    case ffgl::kGetParameterDisplay: return instance ? Pointer(instance->ParameterDisplay(index)) : kFail;
    case ffgl::kSetParameter: {
      const auto* rec = Record<const ffgl::SetParameterRecord>(input);
      if (!instance || !rec) return kFail;
      CFFGLPlugin* q = Query();
      // The type comes from the query table, which shares its indices with the instance. Without
      // an entry the value is treated as a float.
      const ParameterInfo* e = q ? q->FindParamInfo(rec->index) : nullptr;
      if (e && IsTextType(e->type)) return instance->SetParameterText(rec->index, Record<const char>(rec->value));
      return instance->SetParameterFloat(rec->index, ffgl::FloatFromBits(rec->value));
    }
    case ffgl::kGetParameter: {
      if (!instance) return kFail;
      CFFGLPlugin* q = Query();
      const ParameterInfo* e = q ? q->FindParamInfo(index) : nullptr;
      if (e && IsTextType(e->type)) return Pointer(instance->ParameterText(index));
      return ffgl::FloatResult(instance->ParameterFloat(index));
    }
    case ffgl::kGetInputStatus: return instance ? instance->InputStatus(index) : kFail;
    case ffgl::kSetTime: {
      // The time arrives through a pointer to a double, not in the input value itself.
      const auto* seconds = Record<const double>(input);
      if (!instance || !seconds) return kFail;
      return instance->SetHostTime(*seconds);
    }
    case ffgl::kSetBeatInfo: {
      const auto* rec = Record<const ffgl::BeatRecord>(input);
      if (!instance || !rec) return kFail;
      instance->SetBeat(rec->bpm, rec->barPhase);
      return kSuccess;
    }
    case ffgl::kSetHostInfo: {
      const auto* rec = Record<const ffgl::HostDetailsRecord>(input);
      if (!instance || !rec) return kFail;
      instance->SetHostDetails(rec->name, rec->version);
      return kSuccess;
    }
    case ffgl::kSetSampleRate:
      if (!instance) return kFail;
      // Here the number is no index but the sample rate itself, for instance 48000.
      instance->SetAudioRate(static_cast<int32_t>(index));
      return kSuccess;
    case ffgl::kEnablePluginCap:
      if (instance && index == ffgl::kCapTopLeftTextureOrientation && instance->topLeftSupported)
        instance->topLeftEnabled = 1;
      return kFail;
    default: return std::nullopt;
  }
}

uint64_t Dispatch(uint32_t code, uint64_t input, CFFGLPlugin* instance) {
  // The groups handle separate codes, so their order does not affect the answer. They share one
  // signature to fit in this list, which is why some take an instance they ignore.
  for (auto call : {PluginCall, ParameterCall, ElementCall, LifeCall, InstanceCall})
    if (const std::optional<uint64_t> result = call(code, input, instance)) return *result;
  // Reached only by a code that no group knows.
  return kFail;
}
}  // namespace

QEL_EXPORT uint64_t plugMain(uint32_t functionCode, uint64_t inputValue, void* instanceId) {
  // The cast from void* is right only for the exact CFFGLPlugin pointer that Instantiate returned;
  // the address of a derived object could differ.
  return Dispatch(functionCode, inputValue, static_cast<CFFGLPlugin*>(instanceId));
}

QEL_EXPORT void SetLogCallback(void (*hostLog)(const char*)) { gHostLog = reinterpret_cast<void*>(hostLog); }

// libFuzzer target: arbitrary sequences of function codes, input values and records through plugMain,
// without an OpenGL context. Records live in real buffers filled from the fuzz bytes, so every pointer
// the plugin receives is valid or null; what is fuzzed is the content, the codes and their order.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "host/ffgl_records.h"
#include "host/plugin_info.h"

extern "C" uint64_t plugMain(uint32_t functionCode, uint64_t inputValue, void* instanceId);

namespace {

constexpr int kMaxInstances = 3;
constexpr int kMaxCalls = 256;

uint64_t Ptr(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// Instances built by the factory as code 18 would, minus the GL set-up this target cannot do.
struct Instances {
  CFFGLPlugin* live[kMaxInstances] = {};

  void* Pick(fuzz::Input& in) {
    const uint32_t k = in.Below(kMaxInstances + 1);
    return k == kMaxInstances ? nullptr : live[k];
  }
  void Make(fuzz::Input& in) {
    const uint32_t k = in.Below(kMaxInstances);
    if (live[k]) return;
    CFFGLPlugin* created = nullptr;
    if (GetPluginInfo()->factory(&created) == ffgl::kSuccess) live[k] = created;
  }
  void Forget(void* instance) {
    for (CFFGLPlugin*& p : live)
      if (p == instance) p = nullptr;
  }
  void DeleteAll() {
    for (CFFGLPlugin*& p : live) {
      if (p) plugMain(ffgl::kDeinstantiateGL, 0, p);
      p = nullptr;
    }
  }
};

// Storage for one call's record and the texts and arrays it points at; it outlives the call.
struct Scratch {
  alignas(16) uint8_t record[64];
  char texts[2][48];
  char buffer[64];
  ffgl::ParameterEvent events[24];
  double seconds;
};

// A text of fuzz bytes, zero-terminated inside its buffer.
const char* FuzzText(fuzz::Input& in, char* out, size_t cap) {
  in.Bytes(out, cap - 1);
  out[cap - 1] = '\0';
  return out;
}

uint64_t Call(fuzz::Input& in, Instances& instances, Scratch& s) {
  // Codes up to 55 reach every defined code and a few beyond the last.
  const uint32_t code = in.Below(56);
  void* instance = instances.Pick(in);
  std::memset(&s, 0, sizeof s);
  const bool nullRecord = in.Byte() < 16;  // hostile hosts also send null records
  uint64_t input = 0;

  switch (code) {
    case ffgl::kSetParameter: {
      auto* rec = reinterpret_cast<ffgl::SetParameterRecord*>(s.record);
      rec->index = in.HostileU32() % 40;
      if (in.Byte() & 1) rec->index = in.HostileU32();
      // Either a float or a valid text pointer: the plugin chooses by the parameter's type.
      if (in.Byte() < 32) {
        rec->value = Ptr(FuzzText(in, s.texts[0], sizeof s.texts[0]));
      } else {
        rec->value = ffgl::FloatResult(in.HostileFloat());
      }
      input = Ptr(rec);
      break;
    }
    case ffgl::kProcessOpenGL:
    case ffgl::kInstantiateGL:
      // Both need a GL context for anything but their null-record refusal.
      return plugMain(code, 0, code == ffgl::kProcessOpenGL ? instance : nullptr);
    case ffgl::kSetTime:
      s.seconds = in.HostileDouble();
      input = Ptr(&s.seconds);
      break;
    case ffgl::kResize: {
      auto* vp = reinterpret_cast<ffgl::HostViewport*>(s.record);
      *vp = {in.HostileU32(), in.HostileU32(), in.HostileU32(), in.HostileU32()};
      input = Ptr(vp);
      break;
    }
    case ffgl::kGetParamElementName:
    case ffgl::kGetParamElementValue:
    case ffgl::kGetFileExtension:
    case ffgl::kGetElementSeparator: {
      auto* pair = reinterpret_cast<uint32_t*>(s.record);
      pair[0] = in.HostileU32();
      pair[1] = in.HostileU32();
      input = Ptr(pair);
      break;
    }
    case ffgl::kSetParamElementValue: {
      auto* rec = reinterpret_cast<ffgl::ElementRecord*>(s.record);
      *rec = {in.HostileU32(), in.HostileU32(), in.HostileFloat()};
      input = Ptr(rec);
      break;
    }
    case ffgl::kSetBeatInfo: {
      auto* rec = reinterpret_cast<ffgl::BeatRecord*>(s.record);
      *rec = {in.HostileFloat(), in.HostileFloat()};
      input = Ptr(rec);
      break;
    }
    case ffgl::kSetHostInfo: {
      auto* rec = reinterpret_cast<ffgl::HostDetailsRecord*>(s.record);
      rec->name = in.Byte() < 32 ? nullptr : FuzzText(in, s.texts[0], sizeof s.texts[0]);
      rec->version = in.Byte() < 32 ? nullptr : FuzzText(in, s.texts[1], sizeof s.texts[1]);
      input = Ptr(rec);
      break;
    }
    case ffgl::kGetRange: {
      auto* rec = reinterpret_cast<ffgl::RangeRecord*>(s.record);
      rec->index = in.HostileU32();
      input = Ptr(rec);
      break;
    }
    case ffgl::kGetThumbnail:
      input = Ptr(s.record);
      break;
    case ffgl::kGetParameterEvents: {
      auto* rec = reinterpret_cast<ffgl::EventsRecord*>(s.record);
      // The count never exceeds the array the host really has; 0 and 1 are the interesting sizes.
      rec->count = in.Below(static_cast<uint32_t>(sizeof s.events / sizeof s.events[0]) + 1);
      rec->events = in.Byte() < 64 ? nullptr : s.events;
      input = Ptr(rec);
      break;
    }
    case ffgl::kGetParameterGroup:
    case ffgl::kGetParameterDisplayName: {
      auto* rec = reinterpret_cast<ffgl::TextQueryRecord*>(s.record);
      rec->index = in.HostileU32();
      rec->size = in.Below(4) == 0 ? in.Below(2) : in.Below(sizeof s.buffer + 1);
      rec->buffer = s.buffer;
      input = Ptr(rec);
      break;
    }
    default:
      // Index-taking and ignored inputs: any 64-bit value, biased to boundary indices.
      input = in.Byte() < 128 ? in.HostileU32() : in.Take<uint64_t>();
      break;
  }
  if (nullRecord && code != ffgl::kSetSampleRate) input = 0;

  const uint64_t r = plugMain(code, input, instance);
  if (code == ffgl::kDeinstantiateGL && instance) instances.Forget(instance);

  // Texts handed back must be readable and terminated; touching them lets ASan see bad pointers.
  const bool returnsText = code == ffgl::kGetParameterName || code == ffgl::kGetParameterDisplay ||
                           code == ffgl::kGetParamElementName || code == ffgl::kGetFileExtension;
  if (returnsText && r != 0 && r != ffgl::kFail) {
    const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(r));
    volatile size_t n = code == ffgl::kGetParameterDisplay ? strnlen(text, 16) : std::strlen(text);
    (void)n;
  }
  if (code == ffgl::kGetParameterEvents && !nullRecord && instance) {
    const auto* rec = reinterpret_cast<const ffgl::EventsRecord*>(s.record);
    const uint32_t cap = static_cast<uint32_t>(sizeof s.events / sizeof s.events[0]);
    if (rec->events && rec->count > cap) __builtin_trap();  // wrote past the host's array
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  Instances instances;
  Scratch scratch;
  for (int i = 0; i < kMaxCalls && !in.Empty(); ++i) {
    if (in.Byte() < 24)
      instances.Make(in);
    else
      Call(in, instances, scratch);
  }
  instances.DeleteAll();
  plugMain(ffgl::kDeinitialise, 0, nullptr);
  return 0;
}

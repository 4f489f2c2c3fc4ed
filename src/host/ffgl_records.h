// Host-visible records, result codes and function codes of the plugin interface (64-bit layouts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ffgl {

// Fixes the binary contract between host and plugin: result codes, function codes and the memory
// layout of each record that crosses plugMain as a 64-bit value. A request carries a plain number,
// a pointer to one of these records, or nothing, and the function code alone tells which. Results
// travel the same way, so floats are packed and unpacked by the two helpers at the end. The layout
// assertions stop the build if an edit moves a field they check.
constexpr uint64_t kSuccess = 0;
// Only the low 32 bits are set, so a 64-bit -1 does not compare equal to it; use this constant in
// every check.
constexpr uint64_t kFail = 0xFFFFFFFFull;

// Function codes the host sends through plugMain.
enum FunctionCode : uint32_t {
  kGetInfo = 0,
  kDeinitialise = 2,
  kGetNumParameters = 4,
  kGetParameterName = 5,
  kGetParameterDefault = 6,
  kGetParameterDisplay = 7,
  kSetParameter = 8,
  kGetParameter = 9,
  kGetPluginCaps = 10,
  kGetExtendedInfo = 13,
  kGetParameterType = 15,
  kGetInputStatus = 16,
  kProcessOpenGL = 17,
  kInstantiateGL = 18,
  kDeinstantiateGL = 19,
  kSetTime = 20,
  kConnect = 21,
  kDisconnect = 22,
  kResize = 23,
  kGetRangeElementCount = 31,
  kGetParameterUsage = 32,
  kGetPluginShortName = 33,
  kInitialiseV2 = 34,
  kGetParamElementName = 35,
  kGetParamElementValue = 36,
  kSetParamElementValue = 37,
  kSetBeatInfo = 38,
  kSetHostInfo = 39,
  kSetSampleRate = 40,
  kGetRange = 41,
  kGetThumbnail = 42,
  kGetNumFileExtensions = 43,
  kGetFileExtension = 44,
  kGetParameterVisibility = 45,
  kGetParameterEvents = 46,
  kGetNumElementSeparators = 47,
  kGetElementSeparator = 48,
  kEnablePluginCap = 49,
  kGetParameterGroup = 50,
  kGetParameterDisplayName = 51,
};

// Capability numbers of codes 10 and 49.
enum Capability : uint32_t {
  kCapSetTime = 5,
  kCapMinInputFrames = 10,
  kCapMaxInputFrames = 11,
  kCapTopLeftTextureOrientation = 16,
};

// Parameter type codes.
enum ParamType : uint32_t {
  kTypeBoolean = 0,
  kTypeEvent = 1,
  kTypeRed = 2,
  kTypeGreen = 3,
  kTypeBlue = 4,
  kTypeStandard = 10,
  kTypeOption = 11,
  kTypeBuffer = 12,
  kTypeInteger = 13,
  kTypeFile = 14,
  kTypeText = 100,
  kTypeHue = 200,
  kTypeSaturation = 201,
  kTypeBrightness = 202,
  kTypeAlpha = 203,
};

// Pending-event flags of a parameter (code 46).
enum EventFlags : uint64_t {
  // Each flag is its own bit, so several changes can wait in one word: visibility and value
  // together give 1 | 4 = 5.
  kEventVisibility = 1,
  kEventDisplayName = 2,
  kEventValue = 4,
};

// Buffer usage stated by an FFT buffer parameter.
constexpr uint32_t kUsageFFT = 1;

struct HostViewport {
  uint32_t x;
  uint32_t y;
  uint32_t width;
  uint32_t height;
};

struct HostTexture {
  uint32_t width;
  uint32_t height;
  uint32_t hardwareWidth;
  uint32_t hardwareHeight;
  uint32_t handle;
};

struct ProcessRequest {
  uint32_t inputCount;
  // An array of pointers to textures, not an array of textures; inputCount gives its length.
  HostTexture** inputs;
  uint32_t hostFbo;
};

struct SetParameterRecord {
  uint32_t index;
  // Which reading applies is not recorded here; the receiver must look up the parameter's type
  // first.
  uint64_t value;  // a float in the low 32 bits, or a text pointer
};

struct ElementRecord {
  uint32_t parameterIndex;
  uint32_t elementIndex;
  float value;
};

struct RangeRecord {
  uint32_t index;
  float minimum;
  float maximum;
};

struct ThumbnailRecord {
  uint32_t width;
  uint32_t height;
  void* pixels;
};

struct BeatRecord {
  float bpm;
  float barPhase;
};

struct HostDetailsRecord {
  const char* name;
  const char* version;
};

struct ParameterEvent {
  uint32_t index;
  uint64_t flags;
};

struct EventsRecord {
  // Read and written: the host gives the room in events, and the answer replaces it with the
  // number written, or the number waiting when events is null.
  uint32_t count;
  ParameterEvent* events;
};

struct TextQueryRecord {
  uint32_t index;
  char* buffer;
  // Room in buffer in bytes. The text may fill it completely, so a reader must not count on a
  // terminating zero.
  uint32_t size;
};

struct PluginInfoRecord {
  uint32_t apiMajor;
  uint32_t apiMinor;
  char uniqueId[4];
  char name[16];
  uint32_t type;
};

struct ExtendedInfoRecord {
  uint32_t pluginMajor;
  uint32_t pluginMinor;
  const char* description;
  const char* about;
  uint32_t extendedDataSize;
  void* extendedData;
};

// The 4-byte count is followed by 4 bytes of padding, because a 64-bit pointer is aligned to 8;
// the pointer then ends at 16.
static_assert(offsetof(ProcessRequest, inputs) == 8 && offsetof(ProcessRequest, hostFbo) == 16);
static_assert(offsetof(HostTexture, handle) == 16);
static_assert(offsetof(SetParameterRecord, value) == 8);
static_assert(offsetof(ElementRecord, value) == 8);
static_assert(offsetof(RangeRecord, minimum) == 4 && offsetof(RangeRecord, maximum) == 8);
static_assert(offsetof(ThumbnailRecord, pixels) == 8);
static_assert(offsetof(BeatRecord, barPhase) == 4);
static_assert(offsetof(HostDetailsRecord, version) == 8);
// The size matters as well as the offset, since events form an array and both sides step through
// it 16 bytes at a time.
static_assert(offsetof(ParameterEvent, flags) == 8 && sizeof(ParameterEvent) == 16);
static_assert(offsetof(EventsRecord, events) == 8);
static_assert(offsetof(TextQueryRecord, buffer) == 8 && offsetof(TextQueryRecord, size) == 16);
// No padding arises here: 4 + 4 + 4 puts name at 12, and its 16 bytes put type at 28.
static_assert(offsetof(PluginInfoRecord, name) == 12 && offsetof(PluginInfoRecord, type) == 28);

// Reinterprets a float as the 32-bit pattern in the low half of a 64-bit result.
inline uint64_t FloatResult(float value) {
  uint32_t bits = 0;
  // Copying the bytes avoids the undefined behaviour of a pointer cast. 1.0f gives 0x3F800000, and
  // widening leaves the upper half zero.
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The float carried in the low 32 bits of a 64-bit value.
inline float FloatFromBits(uint64_t value) {
  // The upper half is dropped, so whatever the host left there does not matter; 0x3F000000 in the
  // lower half reads as 0.5.
  const uint32_t bits = static_cast<uint32_t>(value & 0xFFFFFFFFu);
  float f = 0.0f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace ffgl

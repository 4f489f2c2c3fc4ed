// Base behaviour of the host-facing classes.
#include "host/plugin.h"

#include <cmath>

// Supplies the default behaviour that concrete plugins override, plus the parameter table lookups
// that the entry points use. Setup, connection and release succeed by default, while drawing and
// setting parameters fail until a plugin provides them. Time, tempo, host details and viewport are
// simply kept in members for derived classes to read.
CFFGLPluginManager::CFFGLPluginManager(bool supportTopLeft) : topLeftSupported(supportTopLeft) {}
CFFGLPluginManager::~CFFGLPluginManager() = default;

ParameterInfo* CFFGLPluginManager::FindParamInfo(uint32_t index) {
  // The pointer leads into the table itself, so do not keep it while parameters are being added.
  return index < paramInfos.size() ? &paramInfos[index] : nullptr;
}

const ParameterInfo* CFFGLPluginManager::FindParamInfo(uint32_t index) const {
  return index < paramInfos.size() ? &paramInfos[index] : nullptr;
}

void CFFGLPluginManager::SetDisplayName(uint32_t index, const std::string& text, bool notify) {
  ParameterInfo* info = FindParamInfo(index);
  if (!info) return;
  // The comparison must come before the assignment below; an unchanged name raises no event.
  if (notify && info->displayName != text) info->pendingEvents |= ffgl::kEventDisplayName;
  info->displayName = text;
}

void CFFGLPluginManager::SetGroup(uint32_t index, const std::string& text) {
  if (ParameterInfo* info = FindParamInfo(index)) info->group = text;
}

CFFGLPlugin::CFFGLPlugin(bool supportTopLeft) : CFFGLPluginManager(supportTopLeft) {}
CFFGLPlugin::~CFFGLPlugin() = default;

uint64_t CFFGLPlugin::SetupGL(const ffgl::HostViewport& vp) {
  viewport = vp;
  return ffgl::kSuccess;
}
uint64_t CFFGLPlugin::ReleaseGL() { return ffgl::kSuccess; }
const char* CFFGLPlugin::ParameterDisplay(uint32_t) { return nullptr; }
// Instantiate sends every default through these setters and gives up on kFail, so a plugin that
// declares parameters must override them.
uint64_t CFFGLPlugin::SetParameterFloat(uint32_t, float) { return ffgl::kFail; }
uint64_t CFFGLPlugin::SetParameterText(uint32_t, const char*) { return ffgl::kFail; }
float CFFGLPlugin::ParameterFloat(uint32_t) { return 0.0f; }
const char* CFFGLPlugin::ParameterText(uint32_t) {
  // kGetParameter passes this pointer on as a number, so the host receives the value of kFail; it
  // must not be dereferenced.
  return reinterpret_cast<const char*>(static_cast<uintptr_t>(ffgl::kFail));
}
uint64_t CFFGLPlugin::ProcessFrame(const ffgl::ProcessRequest&) { return ffgl::kFail; }
uint64_t CFFGLPlugin::SetHostTime(double seconds) {
  // A NaN or infinite time is taken as a clock that stands still: every clock downstream subtracts
  // host times, and one non-finite value would poison them until the next restart.
  if (std::isfinite(seconds)) hostTime = seconds;
  return ffgl::kSuccess;
}
void CFFGLPlugin::SetBeat(float tempo, float phase) {
  // As with parameters, a non-finite tempo or phase keeps the last finite one.
  if (std::isfinite(tempo)) bpm = tempo;
  if (std::isfinite(phase)) barPhase = phase;
}
void CFFGLPlugin::SetHostDetails(const char* name, const char* version) {
  // Building a std::string from a null pointer is undefined, so null becomes an empty text.
  hostName = name ? name : "";
  hostVersion = version ? version : "";
}
void CFFGLPlugin::SetAudioRate(int32_t rate) { sampleRate = rate; }
void CFFGLPlugin::BeforeEventQuery() {}
uint64_t CFFGLPlugin::InputStatus(uint32_t index) {
  // Both sides are widened to signed 64 bits so a negative maxInputs refuses every index; compared
  // as unsigned, -1 would accept nearly all of them.
  return static_cast<int64_t>(index) < static_cast<int64_t>(maxInputs) ? 1 : ffgl::kFail;
}
const char* CFFGLPlugin::ShortName() { return nullptr; }
uint64_t CFFGLPlugin::OnConnect() { return ffgl::kSuccess; }
uint64_t CFFGLPlugin::OnDisconnect() { return ffgl::kSuccess; }
uint64_t CFFGLPlugin::ResizeViewport(const ffgl::HostViewport& vp) {
  viewport = vp;
  return ffgl::kSuccess;
}

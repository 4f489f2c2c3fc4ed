// Host-facing base classes: the parameter table (CFFGLPluginManager) and the instance operations (CFFGLPlugin).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/ffgl_records.h"

// Describes an effect to the host and defines what can be asked of a running instance. The
// parameter table, input limits and flags sit in the manager class, and CFFGLPlugin derives from
// it, so one object carries both the descriptions and the per-instance state such as viewport,
// tempo and clock. An effect derives from CFFGLPlugin and overrides the virtual operations it
// needs; its factory hands it back as a CFFGLPlugin pointer.
struct ParameterElement {
  std::string name;
  float value = 0.0f;
};

// Host-visible description of one parameter; its index is the parameter index.
struct ParameterInfo {
  uint32_t index = 0;
  std::string name;
  std::string displayName;
  uint32_t type = ffgl::kTypeStandard;
  std::vector<ParameterElement> elements;
  std::vector<int32_t> elementSeparators;
  uint32_t usage = 0;
  bool visible = true;
  float minimum = 0.0f;
  float maximum = 1.0f;
  float defaultValue = 0.0f;
  std::string defaultText;
  std::vector<std::string> fileExtensions;
  uint64_t pendingEvents = 0;
  std::string group;
};

class CFFGLPluginManager {
 public:
  explicit CFFGLPluginManager(bool supportTopLeft);
  // Virtual, so that deleting an effect through a base pointer also runs the derived destructors.
  virtual ~CFFGLPluginManager();

  // Deleting the copies also leaves the class without moves, so an instance stays at one address
  // and is passed by pointer.
  CFFGLPluginManager(const CFFGLPluginManager&) = delete;
  CFFGLPluginManager& operator=(const CFFGLPluginManager&) = delete;

  // Entry of the parameter table, or null for an index without one.
  ParameterInfo* FindParamInfo(uint32_t index);
  const ParameterInfo* FindParamInfo(uint32_t index) const;
  uint32_t ParamInfoCount() const { return static_cast<uint32_t>(paramInfos.size()); }

  // Description changes by parameter index; an index without an entry is ignored.
  void SetDisplayName(uint32_t index, const std::string& text, bool notify);
  void SetGroup(uint32_t index, const std::string& text);

  // Entries are held by value: growing the vector may move them, which leaves earlier pointers and
  // references to entries dangling.
  std::vector<ParameterInfo> paramInfos;
  int32_t minInputs = 0;
  int32_t maxInputs = 0;
  bool timeSupported = true;
  bool topLeftSupported;
  uint32_t topLeftEnabled = 0;
};

class CFFGLPlugin : public CFFGLPluginManager {
 public:
  explicit CFFGLPlugin(bool supportTopLeft);
  ~CFFGLPlugin() override;

  virtual uint64_t SetupGL(const ffgl::HostViewport& viewport);
  virtual uint64_t ReleaseGL();
  virtual const char* ParameterDisplay(uint32_t index);
  virtual uint64_t SetParameterFloat(uint32_t index, float value);
  virtual uint64_t SetParameterText(uint32_t index, const char* text);
  virtual float ParameterFloat(uint32_t index);
  virtual const char* ParameterText(uint32_t index);
  virtual uint64_t ProcessFrame(const ffgl::ProcessRequest& request);
  virtual uint64_t SetHostTime(double seconds);
  virtual void SetBeat(float bpm, float barPhase);
  virtual void SetHostDetails(const char* name, const char* version);
  virtual void SetAudioRate(int32_t rate);
  virtual void BeforeEventQuery();
  virtual uint64_t InputStatus(uint32_t index);
  virtual const char* ShortName();
  virtual uint64_t OnConnect();
  virtual uint64_t OnDisconnect();
  virtual uint64_t ResizeViewport(const ffgl::HostViewport& viewport);

  bool connected = false;
  ffgl::HostViewport viewport{};
  // Starts above zero, so a beat length taken as 60 / bpm is 0.5 s even before a tempo is set.
  float bpm = 120.0f;
  float barPhase = 0.0f;
  std::string hostName;
  std::string hostVersion;
  double hostTime = 0.0;
  int32_t sampleRate = 0;
};

// The parameter objects of an instance: ranged floats, options, and the other members of the family.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/ffgl_records.h"

namespace ffglqs {

// Objects are owned through shared pointers made with the concrete class, which delete them as such.
class Param {
 public:
  Param() = default;
  Param(std::string paramName, uint32_t paramType, float initial = 0.0f)
      : value(initial), name(std::move(paramName)), type(paramType) {}
  virtual ~Param() = default;
  Param(const Param&) = default;
  Param& operator=(const Param&) = default;

  // Every value the GPU sees passes here: a non-finite value is refused and the last finite one stays (drivers
  // differ in what min, max and clamp make of NaN, and a NaN that reaches a temporal state stays there).
  virtual void Assign(float x) {
    if (std::isfinite(x)) value = x;
  }
  virtual float Current() const { return value; }
  // The value as shaders and the pipeline read it; an option gives its selected index, as its label shows.
  virtual float ShaderValue() const { return value; }
  // The same two as code on the CPU reads them (a handle, the frame values): counted, so that a parameter that
  // neither a program nor the code reads shows.
  float CpuValue() const {
    ++cpuReads;
    return ShaderValue();
  }
  float CpuCurrent() const {
    ++cpuReads;
    return Current();
  }
  uint32_t CpuReads() const { return cpuReads; }

  float value = 0.0f;
  std::string name;
  uint32_t type = ffgl::kTypeStandard;

 private:
  mutable uint32_t cpuReads = 0;
};

class ParamRange : public Param {
 public:
  ParamRange(std::string paramName, float initial, float minValue, float maxValue, uint32_t paramType = ffgl::kTypeStandard)
      : Param(std::move(paramName), paramType, initial), minimum(minValue), maximum(maxValue) {}

  // Within the declared range: the value is stored and reported as sent, but the GPU's arithmetic is made for the
  // range (a huge "Inertia" would overflow the spring state, which then carries the infinity into every frame).
  float ShaderValue() const override {
    return minimum <= maximum ? std::clamp(value, minimum, maximum) : value;
  }

  float minimum;
  float maximum;
};

class ParamOption : public Param {
 public:
  ParamOption(std::string paramName, std::vector<std::string> optionNames, int defaultIndex);

  // Truncates toward zero; an index outside the list selects the first option with the value 0.0.
  void Assign(float x) override;
  // The index the value selects, as a float.
  float ShaderValue() const override { return static_cast<float>(std::max(IndexFor(value), 0)); }
  int SelectedIndex() const { return selected; }
  const std::string& SelectedName() const;

  std::vector<std::string> options;

 private:
  // The option index x selects (truncated toward zero), or -1 outside the list.
  int IndexFor(float x) const;

  int selected = 0;
};

class ParamBool : public Param {
 public:
  ParamBool(std::string paramName, bool initial) : Param(std::move(paramName), ffgl::kTypeBoolean, initial ? 1.0f : 0.0f) {}
};

class ParamEvent : public Param {
 public:
  explicit ParamEvent(std::string paramName) : Param(std::move(paramName), ffgl::kTypeEvent, 0.0f) {}
};

// Falls back to 0.0 after every frame.
class ParamTrigger : public ParamEvent {
 public:
  using ParamEvent::ParamEvent;
};

class ParamText : public Param {
 public:
  ParamText(std::string paramName, std::string initial, uint32_t paramType = ffgl::kTypeText)
      : Param(std::move(paramName), paramType, 0.0f), text(std::move(initial)) {}

  std::string text;
};

class ParamFile : public ParamText {
 public:
  ParamFile(std::string paramName, std::vector<std::string> extensionList)
      : ParamText(std::move(paramName), "", ffgl::kTypeFile), extensions(std::move(extensionList)) {}

  std::vector<std::string> extensions;
};

// Audio spectrum bins, refreshed every frame from the element values the host set.
class ParamFFT : public Param {
 public:
  ParamFFT(std::string paramName, size_t binCount)
      : Param(std::move(paramName), ffgl::kTypeBuffer, 0.0f), bins(binCount, 0.0f) {}

  void SetSampleRate(int32_t rate);

  std::vector<float> bins;
  float maxFrequency = 0.0f;
  float binWidth = 0.0f;
};

// What declaring a parameter returns, and what its reader keeps: the frame values, a pass, a plugin. A handle of a
// parameter that was never declared reads as off (0).
template <typename P>
class ParamHandle {
 public:
  ParamHandle() = default;
  ParamHandle(const P* declared, uint32_t at) : param(declared), index(at) {}
  bool Declared() const { return param != nullptr; }
  uint32_t Index() const { return index; }
  const std::string& Name() const { return param->name; }
  // The value as shaders and the frame's passes read it (an option's selected index).
  float Value() const { return param != nullptr ? param->CpuValue() : 0.0f; }
  // The value as the host sent it, neither clamped nor an option's index.
  float Current() const { return param != nullptr ? param->CpuCurrent() : 0.0f; }

 protected:
  const P* param = nullptr;
  uint32_t index = 0;
};

using RangeHandle = ParamHandle<ParamRange>;

class OptionHandle : public ParamHandle<ParamOption> {
 public:
  using ParamHandle::ParamHandle;
  int Selected() const { return static_cast<int>(Value()); }
};

class EventHandle : public ParamHandle<ParamEvent> {
 public:
  using ParamHandle::ParamHandle;
  // Sent since the last frame (an event falls back to 0 after every frame).
  bool Fired() const { return param != nullptr && param->CpuCurrent() != 0.0f; }
};

class BoolHandle : public ParamHandle<ParamBool> {
 public:
  using ParamHandle::ParamHandle;
  bool On() const { return param != nullptr && param->CpuCurrent() != 0.0f; }
};

std::shared_ptr<ParamRange> MakeRange(const std::string& name, float value, float minimum, float maximum);
std::shared_ptr<ParamOption> MakeOption(const std::string& name, const std::vector<std::string>& options, int defaultIndex);

}  // namespace ffglqs

// Parameter objects: option selection and spectrum frequency data.
#include "host/params.h"

namespace ffglqs {

ParamOption::ParamOption(std::string paramName, std::vector<std::string> optionNames, int defaultIndex)
    : Param(std::move(paramName), ffgl::kTypeOption, 0.0f), options(std::move(optionNames)) {
  ParamOption::Assign(static_cast<float>(defaultIndex));
}

int ParamOption::IndexFor(float x) const {
  // Compare in float before converting: a NaN, an infinity or a huge value would make the
  // integer conversion undefined, and all of them are outside the list anyway.
  const bool inRange = x > -1.0f && x < static_cast<float>(options.size());
  const int k = inRange ? static_cast<int>(x) : -1;
  return k >= 0 && k < static_cast<int>(options.size()) ? k : -1;
}

void ParamOption::Assign(float x) {
  const int k = IndexFor(x);
  if (k >= 0) {
    value = x;
    selected = k;
  } else {
    value = 0.0f;
    selected = 0;
  }
}

const std::string& ParamOption::SelectedName() const {
  static const std::string empty;
  return options.empty() ? empty : options[static_cast<size_t>(selected)];
}

void ParamFFT::SetSampleRate(int32_t rate) {
  maxFrequency = static_cast<float>(rate) / 2.0f;
  binWidth = bins.empty() ? 0.0f : maxFrequency / static_cast<float>(bins.size());
}

std::shared_ptr<ParamRange> MakeRange(const std::string& name, float value, float minimum, float maximum) {
  return std::make_shared<ParamRange>(name, value, minimum, maximum);
}

std::shared_ptr<ParamOption> MakeOption(const std::string& name, const std::vector<std::string>& options, int defaultIndex) {
  return std::make_shared<ParamOption>(name, options, defaultIndex);
}

}  // namespace ffglqs

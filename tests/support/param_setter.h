// Tests set an effect's parameters by name, as a host sets them by index.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

// How a test's value reaches the parameter.
enum class ParamWrite {
  kThroughRule,  // the parameter's own rule, as a host's value goes (an option refuses what is not in its list)
  kAsGiven,      // stored as given, so that values a parameter would refuse reach the pipeline too
};

// Effect with a by-name parameter setter; a name the effect does not have fails the test.
template <class Effect, ParamWrite kWrite = ParamWrite::kThroughRule>
class WithParamSetter : public Effect {
 public:
  using Effect::Effect;

  void Set(std::string_view name, float value) {
    const auto param = this->FindParam(name);
    ASSERT_TRUE(param) << "no parameter " << name;
    if constexpr (kWrite == ParamWrite::kAsGiven)
      param->value = value;
    else
      param->Assign(value);
  }
};

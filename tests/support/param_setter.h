// Tests set an effect's parameters by name, as a host sets them by index.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

// Effect with a by-name parameter setter; a name the effect does not have fails the test.
template <class Effect>
class WithParamSetter : public Effect {
 public:
  void Set(std::string_view name, float value) {
    const auto param = this->FindParam(name);
    ASSERT_TRUE(param) << "no parameter " << name;
    param->Assign(value);
  }
};

// Turns an effect's fragment text into the wrapped, safe-math main, pre-pass and state texts.
#pragma once

#include <string>
#include <string_view>

struct ShaderSwitches {
  bool genericInertia = false;
  bool make3D = false;
  bool motionReveal = false;
  bool brand = false;
};

// Redirects every call of name (standing alone, "(" after optional blanks and tabs) to replacement, in place.
void ReplaceCall(std::string& text, std::string_view name, std::string_view replacement);
// The seven safe-math redirections, in their fixed order.
std::string RewriteSafeMath(std::string text);


// The field pass that reads the input: the mask field, the motion field, or both from the same taps in one draw
// (the mask field to output 0, the motion field to the next).
std::string InputFieldText(bool mask, bool motion);

std::string DefinesText(const ShaderSwitches& switches);
std::string AssembleMainText(const std::string& effectText, const ShaderSwitches& switches);
std::string AssemblePreText(const std::string& effectText);
std::string AssembleStateText(const std::string& effectText);

// Shader assembly: defines, globals, the safe-math library, the common library, the effect and a main.
#include "fx/shader_assembly.h"

#include "frame/pass_draw.h"
#include "shader_sources.h"

namespace {
// A dot counts as part of a word, so a name that follows one is not taken for a call.
bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

const char* kPreHeader =
    "#define FX_PRE 1\n"
    "vec2 fxUV;\n"
    "vec2 fxUV0;\n"
    "uniform sampler2D revealField;\n";

const char* kStateHeader =
    "#define FX_STATE 1\n"
    "vec2 fxUV;\n"
    "vec2 fxUV0;\n"
    "uniform sampler2D revealField;\n";

// Replaces the first occurrence of "void main()" only.
void RenameMain(std::string& text, std::string_view to) {
  // The match is literal: a text that spells it "void main(void)" comes back unchanged.
  constexpr std::string_view kMain = "void main()";
  const size_t at = text.find(kMain);
  if (at != std::string::npos) text.replace(at, kMain.size(), to);
}

// Replaces every "i_uv", word boundaries ignored.
void ReplaceInputCoordinate(std::string& text) {
  size_t at = 0;
  while ((at = text.find("i_uv", at)) != std::string::npos) {
    text.replace(at, 4, "fxUV");
    // Both names are four characters long, so the search resumes right behind the replacement.
    at += 4;
  }
}

// The effect's own main stays in the text under a name of its own, so the appended main can take
// its place. The safe-math library is joined after the rewrite, so plain built-in calls inside it
// are not redirected.
std::string VariantText(const std::string& effectText, const char* header, const char* main) {
  std::string copy = effectText;
  RenameMain(copy, "void fxUnusedMainQel()");
  const std::string body = RewriteSafeMath(std::string(kCommonLib) + copy + main);
  return std::string(header) + kSafeMathLib + body;
}
}  // namespace

void ReplaceCall(std::string& text, std::string_view name, std::string_view replacement) {
  size_t pos = 0;
  while ((pos = text.find(name, pos)) != std::string::npos) {
    // The character before the match must not belong to a word: "inversesqrt(" is no call of
    // "sqrt".
    bool counts = pos == 0 || !IsWordChar(text[pos - 1]);
    if (counts) {
      size_t next = pos + name.size();
      while (next < text.size() && (text[next] == ' ' || text[next] == '\t')) ++next;
      // The parenthesis test also ends the name: in "log2(" the "log" is followed by "2" and does
      // not count.
      counts = next < text.size() && text[next] == '(';
    }
    if (counts) {
      text.replace(pos, name.size(), replacement);
      // Jumping over the replacement keeps the loop from matching a name inside text it has just
      // written.
      pos += replacement.size();
    } else {
      pos += 1;
    }
  }
}

// The result can be rewritten again without change: the search is case-sensitive, and "fxPow"
// holds "Pow", not "pow".
std::string RewriteSafeMath(std::string text) {
  ReplaceCall(text, "smoothstep", "fxSmoothstep");
  ReplaceCall(text, "normalize", "fxNormalize");
  ReplaceCall(text, "sqrt", "fxSqrt");
  ReplaceCall(text, "pow", "fxPow");
  ReplaceCall(text, "atan", "fxAtan");
  ReplaceCall(text, "log2", "fxLog2");
  ReplaceCall(text, "log", "fxLog");
  return text;
}

std::string InputFieldText(bool mask, bool motion) {
  return AfterVersionLine(kMaskFS, std::string("#define MASK_FIELD ") + (mask ? "1" : "0") + "\n#define MOTION_FIELD " +
                                       (motion ? "1" : "0") + "\n");
}

// The last define has no newline, so the text appended to this one must begin with a line break.
std::string DefinesText(const ShaderSwitches& s) {
  auto bit = [](bool on) { return on ? "1" : "0"; };
  return std::string("#define FX_GENERIC_INERTIA ") + bit(s.genericInertia) + "\n#define FX_MAKE_3D " + bit(s.make3D) +
         "\n#define FX_MOTION_REVEAL " + bit(s.motionReveal) + "\n#define FX_BRAND " + bit(s.brand);
}

std::string AssembleMainText(const std::string& effectText, const ShaderSwitches& switches) {
  std::string copy = effectText;
  RenameMain(copy, "void fxMainQel()");
  // Runs before the libraries and the wrapper are joined, so only the effect's own text has its
  // coordinate renamed.
  ReplaceInputCoordinate(copy);
  const std::string body = RewriteSafeMath(std::string(kCommonLib) + copy + kWrapperMain);
  return DefinesText(switches) + kMainGlobals + kSafeMathLib + body;
}

std::string AssemblePreText(const std::string& effectText) { return VariantText(effectText, kPreHeader, kPreMain); }

std::string AssembleStateText(const std::string& effectText) {
  return VariantText(effectText, kStateHeader, kStateMain);
}

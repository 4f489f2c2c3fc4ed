// The effect framework: shared parameters, derived settings, shader assembly and the texts it produces.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "effect/glimmerdrift.h"
#include "fx/fx_base.h"
#include "fx/shader_assembly.h"
#include "gl_fixture.h"
#include "reference_compiler.h"
#include "gl_helpers.h"
#include "plugin_host.h"
#include "shader_sources.h"

namespace {

// Carries no word that the derived settings search for, so an effect on this text gets the generic
// inertia. The exact spelling "void main()" matters too, because the assembly renames only that
// form.
const char* kPlainText = "\nvoid main() { fragColor = srcPM( i_uv / maxUV ); }\n";

// A configurable effect: its own parameters and declarations, then SetupEffect.
class TestEffect : public FXBase {
 public:
  // Each test changes only the choices it is about. The defaults describe an effect with relief,
  // no parameters of its own and no pre, state or brand pass.
  struct Options {
    std::vector<std::string> ownParams;
    std::string text = kPlainText;
    bool make3D = true;
    int automatic = 2;
    int maskDefault = 0;
    bool brand = false, pre = false, state = false;
  };
  // The order of the steps is part of the setup. Own parameters are added first and so lead the
  // list, and the motion handles and Enable calls come before SetupEffect, which appends the
  // shared parameters and builds the texts from what has been declared by then.
  explicit TestEffect(const Options& o) : FXBase(testgl::kNoStartUp) {
    // Own motion parameters are handed over as an effect with motion of its own hands them.
    ffglqs::RangeHandle sens, decay;
    for (const auto& name : o.ownParams) {
      const ffglqs::RangeHandle own = AddRange(ffglqs::MakeRange(name, 0.5f, 0.0f, 1.0f));
      // The whole name must match, so "Motion_Sensitivity" or "motion_sens" leaves the handle
      // undeclared and the framework adds its own motion parameters.
      if (name == "Motion_Sens") sens = own;
      if (name == "Motion_Decay") decay = own;
    }
    // Only the sensitivity decides. An effect that declares Motion_Sens alone still counts as
    // having its own motion, and its decay handle is passed on undeclared.
    if (sens.Declared()) UseOwnMotion(sens, decay);
    if (o.brand) EnableBrand();
    if (o.pre) EnablePre();
    if (o.state) EnableState(0.5f, 2);
    SetupEffect(o.text, o.make3D, o.automatic, o.maskDefault);
  }
  // Returns the names in declaration order, which is also the index order the host sees, so
  // comparing the whole vector checks position as well as presence.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& p : params) out.push_back(p->name);
    return out;
  }
};

// Shared parameters that close the list in this order for an effect without relief. With relief,
// Studio_3D stands before Debris, so this list is compared whole only when make3D is false.
const std::vector<std::string> kFrameworkTail = {"Debris", "Collide",     "Ground",   "Material",     "Edge_Smooth",
                                                 "Inertia", "Scope", "Mask_Source", "Luma_Key", "Render_Scale"};

// Takes the first list by value and appends to that copy, so calls can be nested and the case
// tables stay unchanged.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Checks the one rule that switches the framework's motion on or off: an own parameter named
// exactly Motion_Sens turns it off. The list of names, the flags and the define in the shader text
// must all agree on it.
TEST(FrameworkParameters, MotionParametersOnlyWithoutOwnMotionSens) {
  const std::vector<std::string> motion = {"Motion_Mode", "Motion", "Motion_Sens", "Motion_Decay"};
  struct Case {
    std::vector<std::string> own;
    bool frameworkMotion;
  };
  const Case cases[] = {
      {{}, true},
      {{"Amount", "Motion_Sens", "Motion_Decay"}, false},
      {{"Motion_Sensitivity"}, true},  // only begins with the name
      {{"motion_sens"}, true},         // other case
  };
  for (const Case& c : cases) {
    TestEffect::Options o;
    o.ownParams = c.own;
    // Relief would put Studio_3D between the motion parameters and the tail, and the expected
    // lists below do not hold it.
    o.make3D = false;
    TestEffect e(o);
    // Own names come first, then the four motion names if the framework supplies them, then the
    // ten of the tail. "Motion_Sensitivity" alone gives 1 + 4 + 10 = 15 names, while the case with
    // its own Motion_Sens gives 3 + 10 = 13.
    const auto expected = Join(c.frameworkMotion ? Join(c.own, motion) : c.own, kFrameworkTail);
    EXPECT_EQ(e.Names(), expected);
    EXPECT_EQ(e.motionReveal, c.frameworkMotion);
    EXPECT_EQ(e.ownMotion, !c.frameworkMotion);
    // Checked in one direction only, because an effect with its own motion can also want the
    // motion field, as Glimmerdrift does.
    if (c.frameworkMotion) {
      EXPECT_TRUE(e.motionWanted);
    }
    EXPECT_NE(e.effectFragment.find(std::string("#define FX_MOTION_REVEAL ") + (c.frameworkMotion ? "1" : "0")),
              std::string::npos);
  }
}

TEST(FrameworkParameters, DerivedSettings) {
  struct Case {
    std::string text;
    bool rides;
  };
  // The setting comes from a plain, case-sensitive search of the effect's text. The word "inertia"
  // counts even inside a comment, and so does a call of bodyVel, while "Inertia" with a capital
  // does not. Editing a shader comment can therefore change how the effect moves.
  const Case cases[] = {{kPlainText, false},
                        {"\n// follows the inertia of the body\nvoid main() { fragColor = vec4(0.0); }\n", true},
                        {"\nvoid main() { fragColor = vec4(bodyVel( vec2(0.5) ), 0.0, 1.0); }\n", true},
                        {"\n// Inertia\nvoid main() { fragColor = vec4(0.0); }\n", false}};
  for (const Case& c : cases) {
    TestEffect::Options o;
    o.text = c.text;
    TestEffect e(o);
    EXPECT_EQ(e.ridesBody, c.rides) << c.text;
    EXPECT_EQ(e.genericInertia, !c.rides) << c.text;
  }
  // The automatic material is held within 0 to 9, both ends included: -3 is stored as 0, 12 as 9,
  // and 4 stays as it is.
  for (auto [given, stored] : {std::pair{-3, 0}, std::pair{12, 9}, std::pair{4, 4}}) {
    TestEffect::Options o;
    o.automatic = given;
    EXPECT_EQ(TestEffect(o).automaticMaterial, stored);
  }
  TestEffect::Options no3D;
  no3D.make3D = false;
  TestEffect flat(no3D);
  EXPECT_EQ(flat.FindParam("Studio_3D"), nullptr);
  // Composing an empty text leaves just what the framework puts in front, so this shows that no
  // uniform is declared for a parameter the effect lacks.
  EXPECT_EQ(flat.ComposeFragment("").find("uniform float Studio_3D;"), std::string::npos);
}

TEST(FrameworkParameters, MaskDefaultsAndDisplayNames) {
  struct Case {
    int maskDefault;
    float scope, source;
  };
  // The one number sets two parameters: 0 selects the person by alpha, 1 the person by luma key,
  // and 2 the full frame. The fallback of -1 equals none of the expected values, so a missing
  // parameter cannot pass for a default.
  for (const Case& c : {Case{0, 1, 0}, Case{1, 1, 1}, Case{2, 0, 0}}) {
    TestEffect::Options o;
    o.maskDefault = c.maskDefault;
    TestEffect e(o);
    EXPECT_FLOAT_EQ(e.ParamValue("Scope", -1), c.scope);
    EXPECT_FLOAT_EQ(e.ParamValue("Mask_Source", -1), c.source);
  }
  TestEffect::Options o;
  o.ownParams = {"Volume_3D", "Plain"};
  TestEffect e(o);
  EXPECT_EQ(e.FindParamInfo(0)->displayName, "Volume 3D");
  EXPECT_EQ(e.FindParamInfo(1)->displayName, "Plain");
  for (const ParameterInfo& info : e.paramInfos) {
    EXPECT_EQ(info.displayName.find('_'), std::string::npos);
    // Filling in names and defaults during construction must not queue change events, or a host
    // would be told of changes that nobody made.
    EXPECT_EQ(info.pendingEvents, 0u);
  }
}

// Loads the built plugin and asks it as a host would, so the table covers the order, names, types
// and ranges that leave the binary, not just the C++ objects. A context is made first because the
// instance needs OpenGL.
TEST(HostSeesTheEffect, TwentyOneParametersThroughTheEntryPoints) {
  ASSERT_TRUE(testgl::MakeContext());
  hostkit::PluginHost host;
  ASSERT_TRUE(host.Load(hostkit::DefaultPluginPath()));
  void* instance = host.Instantiate(64, 36);
  ASSERT_NE(instance, nullptr);
  struct Expect {
    const char* name;
    const char* display;
    uint32_t type;
    float def, lo, hi;
    std::vector<std::string> options;
  };
  // The order is part of the contract, since a host addresses parameters by index. Rows of type 11
  // are options and carry their entries; their bounds stay 0 to 1 however many entries there are,
  // so Material has twelve entries and still a maximum of 1. Motion_Mode and Motion are absent
  // because the effect brings its own Motion_Sens.
  const std::vector<Expect> expected = {
      {"Amount", "Amount", 10, 0.75f, 0, 1, {}},
      {"Size", "Size", 10, 0.04f, 0.008f, 0.08f, {}},
      {"Cling", "Cling", 10, 0.5f, 0, 1, {}},
      {"Photos", "Photos", 10, 0.65f, 0, 1, {}},
      {"Drift", "Drift", 10, 0.6f, 0, 2, {}},
      {"Front", "Front", 10, 0.35f, 0, 1, {}},
      {"Motion_Sens", "Motion Sens", 10, 0.6f, 0, 1, {}},
      {"Motion_Decay", "Motion Decay", 10, 0.97f, 0, 0.99f, {}},
      {"Volume_3D", "Volume 3D", 10, 0, 0, 1, {}},
      {"Mix", "Mix", 10, 1, 0, 1, {}},
      {"Studio_3D", "Studio 3D", 10, 0, 0, 1, {}},
      {"Debris", "Debris", 10, 0.35f, 0, 1, {}},
      {"Collide", "Collide", 10, 1, 0, 1, {}},
      {"Ground", "Ground", 10, 1, 0, 1, {}},
      {"Material", "Material", 11, 0, 0, 1,
       {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light", "Sparks",
        "Sand Dust", "Digital"}},
      {"Edge_Smooth", "Edge Smooth", 10, 0.8f, 0, 1, {}},
      {"Inertia", "Inertia", 10, 1, 0, 2, {}},
      {"Scope", "Scope", 11, 1, 0, 1, {"Full Frame", "Person"}},
      {"Mask_Source", "Mask Source", 11, 0, 0, 1, {"Alpha (QelAlpha)", "Luma Key"}},
      {"Luma_Key", "Luma Key", 10, 0.12f, 0, 1, {}},
      {"Render_Scale", "Render Scale", 11, 0, 0, 1, {"Auto", "Full", "75%", "50%"}},
  };
  const auto params = host.Params(instance);
  // A fatal check, because the loop below indexes both lists by the same i.
  ASSERT_EQ(params.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& p = params[i];
    const auto& e = expected[i];
    EXPECT_EQ(p.name, e.name);
    EXPECT_EQ(p.displayName, e.display);
    EXPECT_EQ(p.type, e.type) << e.name;
    EXPECT_FLOAT_EQ(p.defaultValue, e.def) << e.name;
    EXPECT_FLOAT_EQ(p.minimum, e.lo) << e.name;
    EXPECT_FLOAT_EQ(p.maximum, e.hi) << e.name;
    EXPECT_EQ(p.options, e.options) << e.name;
    EXPECT_FLOAT_EQ(host.GetParam(instance, static_cast<uint32_t>(i)), e.def) << "instance starts from the defaults";
  }
  EXPECT_TRUE(host.Deinstantiate(instance));
  host.Call(ffgl::kDeinitialise);
}

TEST(Glimmerdrift, DeclaresItsFrameworkChoices) {
  IMAG_Glimmerdrift e(testgl::kNoStartUp);
  EXPECT_TRUE(e.motionWanted);
  // One expectation on the joined flags: it holds only if state, pre and brand are all off.
  EXPECT_FALSE(e.memoryDeclared.state || e.memoryDeclared.pre || e.brandWanted);
  EXPECT_EQ(e.memoryDeclared.historyFrames, 0);
  EXPECT_EQ(e.automaticMaterial, 2);
  EXPECT_TRUE(e.make3D);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. The
  // defines must open the text in exactly this order; the 0 for generic inertia shows that the
  // effect's own text refers to the body's motion.
  EXPECT_EQ(e.effectFragment.rfind("#define FX_GENERIC_INERTIA 0\n#define FX_MAKE_3D 1\n#define FX_MOTION_REVEAL 0\n#define FX_BRAND 0\n", 0), 0u);
}

// Each field of the frame's values reads its own parameter as the shaders see it (an option as its entry's index, a
// range clamped), and a parameter the effect does not declare reads 0.
TEST(FrameValues, EachFieldReadsItsOwnParameter) {
  TestEffect e(TestEffect::Options{});
  // Pairs each parameter name with a pointer to its field, so one loop can set all the parameters
  // and another can read every field back. A new field in FrameValues needs a row here to be
  // covered.
  const std::pair<const char*, float FrameValues::*> fields[] = {
      {"Inertia", &FrameValues::inertia},         {"Edge_Smooth", &FrameValues::edgeSmooth},
      {"Scope", &FrameValues::scope},             {"Mask_Source", &FrameValues::maskSource},
      {"Luma_Key", &FrameValues::lumaKey},        {"Motion_Sens", &FrameValues::motionSens},
      {"Motion_Decay", &FrameValues::motionDecay}, {"Motion_Mode", &FrameValues::motionMode},
      {"Motion", &FrameValues::motion},           {"Studio_3D", &FrameValues::studio3D},
      {"Debris", &FrameValues::debris},           {"Collide", &FrameValues::collide},
      {"Ground", &FrameValues::ground},           {"Material", &FrameValues::material},
      {"Render_Scale", &FrameValues::renderScale}};
  // Distinct values: a field bound to another's parameter reads the other's.
  float next = 0.0f;
  std::map<std::string, float> shown;
  for (const auto& [name, field] : fields) {
    const auto p = e.FindParam(name);
    ASSERT_NE(p, nullptr) << name;
    // Writes the stored value directly, past the setter, so clamping and truncation have to happen
    // on reading. The steps of 1/64 are exact in binary, which allows the exact comparison at the
    // end. The extra 1 after Material gives Render_Scale 14/64 + 1 = 1.21875, which reads as entry
    // 1.
    p->value = next;
    next += 1.0f / 64.0f + (p->name == "Material" ? 1.0f : 0.0f);
    shown[name] = p->ShaderValue();
  }
  e.FindParam("Material")->value = 5.7f;  // an option between entries reads as the entry it truncates to
  e.FindParam("Luma_Key")->value = 3.0f;  // beyond the range reads clamped
  // These two expectations are written by hand instead of taken from ShaderValue, so the rule
  // itself is checked and not merely that two readers agree.
  shown["Material"] = 5.0f;
  shown["Luma_Key"] = 1.0f;
  const FrameValues values = e.CurrentValues();
  for (const auto& [name, field] : fields) EXPECT_EQ(values.*field, shown[name]) << name;

  TestEffect::Options without3D;
  without3D.make3D = false;
  TestEffect flat(without3D);
  flat.FindParam("Edge_Smooth")->value = 0.25f;
  // A parameter that is not declared reads 0 and does not disturb its neighbours: Edge_Smooth
  // still returns the 0.25 it was given.
  EXPECT_EQ(flat.CurrentValues().studio3D, 0.0f);
  EXPECT_EQ(flat.CurrentValues().edgeSmooth, 0.25f);

  // An effect with motion of its own: the values read the parameters it handed over, and the reveal's switches,
  // which it does not have, read off.
  TestEffect::Options ownMotion;
  ownMotion.ownParams = {"Motion_Sens", "Motion_Decay"};
  TestEffect moving(ownMotion);
  moving.FindParam("Motion_Sens")->value = 0.25f;
  moving.FindParam("Motion_Decay")->value = 0.75f;
  const FrameValues own = moving.CurrentValues();
  EXPECT_EQ(own.motionSens, 0.25f);
  EXPECT_EQ(own.motionDecay, 0.75f);
  EXPECT_EQ(own.motion, 0.0f);
  EXPECT_EQ(own.motionMode, 0.0f);
}

// The reference option belongs to the instance it is set on: others keep the fast paths, a later setting replaces
// it, and the debris system draws by the same choice.
TEST(PassSeam, TheReferenceIsAnOptionOfOneInstance) {
  TestEffect::Options plain;
  TestEffect marked(plain);
  TestEffect other(plain);
  marked.UseReference({.passes = true});
  EXPECT_TRUE(marked.ReferenceUsed().passes);
  EXPECT_FALSE(marked.ReferenceUsed().directPhysics);
  EXPECT_TRUE(marked.Debris().ReferencePasses());
  EXPECT_FALSE(other.ReferenceUsed().passes);
  EXPECT_FALSE(other.Debris().ReferencePasses());
  // The new setting replaces the whole set of options and is not merged with the last one. Leaving
  // passes out of the initialiser puts it back to false, here and in the debris system.
  marked.UseReference({.directPhysics = true});
  EXPECT_FALSE(marked.ReferenceUsed().passes);
  EXPECT_TRUE(marked.ReferenceUsed().directPhysics);
  EXPECT_FALSE(marked.Debris().ReferencePasses());
}

// A name matches only as a whole identifier: no letter, digit, underscore or dot before it, then
// optional blanks or tabs and an opening parenthesis. A line break before the parenthesis prevents
// the match. Comments are not skipped, and nested calls are each replaced.
TEST(ShaderAssembly, ReplaceCallMatchingRules) {
  struct Case {
    const char* in;
    const char* name;
    const char* out;
  };
  const Case cases[] = {
      {"pow(a, b)", "pow", "fxPow(a, b)"},
      {"x = pow \t (a, b);", "pow", "x = fxPow \t (a, b);"},
      {"power(a)", "pow", "power(a)"},
      {"fxPow(a, b)", "pow", "fxPow(a, b)"},
      {"v.sqrt(a)", "sqrt", "v.sqrt(a)"},
      {"my_sqrt(a)", "sqrt", "my_sqrt(a)"},
      {"s2sqrt(a)", "sqrt", "s2sqrt(a)"},
      {"log2(x) + log(y)", "log", "log2(x) + fxLog(y)"},
      {"smoothstep\n(a, b, x)", "smoothstep", "smoothstep\n(a, b, x)"},
      {"// pow(a, b) in a comment", "pow", "// fxPow(a, b) in a comment"},
      {"pow", "pow", "pow"},
      {"pow ", "pow", "pow "},
      {"(pow(pow(a,b),c))", "pow", "(fxPow(fxPow(a,b),c))"},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    // Builds the name the shader library uses: "pow" gives "fx" + 'P' + "ow" = "fxPow". toupper
    // returns an int, so the cast is needed to append it as a character.
    const std::string replacement = std::string("fx") + static_cast<char>(std::toupper(c.name[0])) + (c.name + 1);
    ReplaceCall(text, c.name, replacement);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

// A second pass must change nothing. That works because the replacements have a capital after
// "fx", so "fxPow" no longer contains "pow". inversesqrt keeps its name since a letter stands
// before "sqrt", and log2 is not taken for log because a digit follows.
TEST(ShaderAssembly, RewriteSafeMathIsStable) {
  const std::string in =
      "float a = smoothstep(0., 1., x) + sqrt(y) + pow(z, w) + atan(p, q) + log2(r) + log(s) + inversesqrt(t);\n"
      "vec3 n = normalize(v);\n";
  const std::string once = RewriteSafeMath(in);
  EXPECT_EQ(once,
            "float a = fxSmoothstep(0., 1., x) + fxSqrt(y) + fxPow(z, w) + fxAtan(p, q) + fxLog2(r) + fxLog(s) + "
            "inversesqrt(t);\nvec3 n = fxNormalize(v);\n");
  EXPECT_EQ(RewriteSafeMath(once), once);
}

TEST(ShaderAssembly, MainRenameAndCoordinateQuirks) {
  const ShaderSwitches none{};
  // The first "void main()" sits in a comment: the real main stays a second main.
  const std::string commented = AssembleMainText("\n// void main() comes below\nvoid main() { }\n", none);
  // Only the first occurrence is renamed, wherever it stands, so an effect must not spell out
  // "void main()" in a comment above its real main.
  EXPECT_NE(commented.find("// void fxMainQel() comes below"), std::string::npos);
  EXPECT_NE(commented.find("\nvoid main() { }"), std::string::npos);
  // A blank between the parentheses is not the contract's spelling: nothing is renamed.
  const std::string spaced = AssembleMainText("\nvoid main( ) { }\n", none);
  EXPECT_NE(spaced.find("void main( ) { }"), std::string::npos);
  // "i_uv" is replaced inside longer identifiers too.
  const std::string ids = AssembleMainText("\nfloat hi_uvx; void main() { vec2 p = i_uv; }\n", none);
  // "hi_uvx" is h + i_uv + x and so becomes "hfxUVx". It still compiles because every use of the
  // name changes alike.
  EXPECT_NE(ids.find("float hfxUVx; void fxMainQel() { vec2 p = fxUV; }"), std::string::npos);
  // Order: defines, globals, safe math, common library, effect, wrapper.
  const std::string full = AssembleMainText(kPlainText, ShaderSwitches{true, false, true, false});
  // The four switches are positional: generic inertia, relief, motion reveal, brand. Here true,
  // false, true, false must give 1, 0, 1, 0, with the globals directly after the last define.
  EXPECT_EQ(full.rfind(std::string("#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 0\n#define FX_MOTION_REVEAL 1\n"
                                   "#define FX_BRAND 0") +
                           kMainGlobals,
                       0),
            0u);
  const size_t safe = full.find(std::string(kSafeMathLib));
  const size_t effect = full.find("void fxMainQel()");
  const size_t wrapper = full.rfind("void main()");
  ASSERT_NE(safe, std::string::npos);
  // GLSL needs a function declared before it is called, so the safe maths must precede the effect
  // that calls it, and the effect must precede the wrapper that calls fxMainQel.
  EXPECT_LT(safe, effect);
  EXPECT_LT(effect, wrapper);
  // The pre-pass text keeps i_uv and renames the effect's main out of the way.
  const std::string pre = AssemblePreText("\nvec4 fxPre( vec2 uv ) { return vec4(i_uv, uv); }\nvoid main() { }\n");
  EXPECT_EQ(pre.rfind("#define FX_PRE 1\nvec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\n", 0), 0u);
  EXPECT_NE(pre.find("return vec4(i_uv, uv);"), std::string::npos);
  // The pre-pass brings a main of its own, so the effect's main has to take another name or the
  // shader would define main twice.
  EXPECT_NE(pre.find("void fxUnusedMainQel()"), std::string::npos);
  EXPECT_NE(pre.find("fragColor = clamp( fxPre( i_uv / maxUV ), vec4( -65000.0 ), vec4( 65000.0 ) );"), std::string::npos);
}

// Every text the framework can assemble compiles on Mesa and passes the reference compiler.
class AssembledTexts : public testgl::GLTest {
 protected:
  static bool ReferenceCompiler(const std::string& text, const std::string& name, std::string* log,
                                const std::string& stage = "frag") {
    return testgl::PassesReferenceCompiler(text, name, log, stage);
  }
  // Puts each text through two compilers: first the reference compiler on the composed text, then
  // the driver through SetupGL. The pre and state texts are composed only when the effect has
  // declared those passes.
  void Check(TestEffect& e, const std::string& name) {
    std::string log;
    const std::string main = e.ComposeFragment(e.effectFragment);
    EXPECT_TRUE(ReferenceCompiler(main, name, &log)) << name << "\n" << log;
    if (e.memoryDeclared.pre) {
      log.clear();
      EXPECT_TRUE(ReferenceCompiler(e.ComposeFragment(e.preText), name + "_pre", &log)) << log;
    }
    if (e.memoryDeclared.state) {
      log.clear();
      EXPECT_TRUE(ReferenceCompiler(e.ComposeFragment(e.stateText), name + "_state", &log)) << log;
    }
    // The driver's compile log goes to standard output, so it is captured around the setup and
    // shown with the failing combination's name.
    testing::internal::CaptureStdout();
    const uint64_t r = e.SetupGL({0, 0, 32, 18});
    const std::string mesaLog = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, ffgl::kSuccess) << name << "\n" << mesaLog;
    e.ReleaseGL();
  }
};

TEST_F(AssembledTexts, EveryCombinationOfTheDefines) {
  // One text serves all sixteen combinations, so stateAt, preAt and echoAt must be declared even
  // where the pre and state passes are off.
  const std::string memoryText =
      "\nvec4 fxPre( vec2 uv ) { return vec4( uv, 0.0, 1.0 ); }\n"
      "vec4 fxState( vec2 uv ) { return stateAt( uv ) * 0.5 + preAt( uv ) + echoAt( 0, uv ); }\n"
      "void main() { fragColor = srcPM( i_uv / maxUV ); }\n";
  // Each bit is one switch. For example, 5 is binary 0101: generic inertia and motion reveal on,
  // relief and brand off.
  for (int bits = 0; bits < 16; ++bits) {
    TestEffect::Options o;
    const bool inertia = bits & 1, make3D = bits & 2, reveal = bits & 4, brand = bits & 8;
    // Generic inertia has no switch of its own, so the word bodyVel in a trailing comment is
    // enough to turn it off.
    o.text = inertia ? memoryText : memoryText + "// bodyVel\n";
    o.make3D = make3D;
    // Declaring an own Motion_Sens is the way to turn the reveal off.
    if (!reveal) o.ownParams = {"Motion_Sens"};
    o.brand = brand;
    o.pre = o.state = bits == 15;
    TestEffect e(o);
    // Makes sure the options really led to the intended combination; otherwise the loop could
    // compile the same variant twice and miss another.
    ASSERT_EQ(e.genericInertia, inertia);
    ASSERT_EQ(e.motionReveal, reveal);
    Check(e, "combo" + std::to_string(bits));
  }
}

TEST_F(AssembledTexts, TheStickerEffect) {
  IMAG_Glimmerdrift e(testgl::kNoStartUp);
  std::string log;
  EXPECT_TRUE(ReferenceCompiler(e.ComposeFragment(e.effectFragment), "glimmerdrift", &log)) << log;
  EXPECT_TRUE(ReferenceCompiler(e.ComposeFragment(e.flatText), "glimmerdrift_flat", &log)) << log;
  EXPECT_EQ(e.flatText.find("FX_MAKE_3D 1"), std::string::npos);
  // The sticker pass: the effect's code before its main, in a vertex and a fragment stage of their own.
  const std::string text = IMAG_Glimmerdrift::EffectText();
  // Cuts at the last "void main()", so helper code and any earlier mention stay in. Both sticker
  // stages add their own main to this code.
  const std::string code = text.substr(0, text.rfind("void main()"));
  log.clear();
  EXPECT_TRUE(ReferenceCompiler(StickerPass::VertexText(e, code), "sticker_pass", &log, "vert")) << log;
  log.clear();
  EXPECT_TRUE(ReferenceCompiler(StickerPass::FragmentText(e, code), "sticker_pass", &log)) << log;
  ASSERT_EQ(e.SetupGL({0, 0, 32, 18}), ffgl::kSuccess);
  EXPECT_TRUE(e.Stickers().Ready());
  e.ReleaseGL();
  // The texts drawn for the documentation and the look checks: the gallery of sticker kinds, and the swarm
  // placed by the drag under each pixel.
  const std::pair<const char*, std::string> shown[] = {{"sticker_gallery", IMAG_Glimmerdrift::StickerGalleryText()},
                                                       {"pixel_drag", IMAG_Glimmerdrift::PixelDragText()}};
  for (const auto& [name, text] : shown) {
    IMAG_Glimmerdrift other(text, testgl::kNoStartUp);
    log.clear();
    EXPECT_TRUE(ReferenceCompiler(other.ComposeFragment(other.effectFragment), name, &log)) << name << "\n" << log;
    ASSERT_EQ(other.SetupGL({0, 0, 32, 18}), ffgl::kSuccess) << name;
    // These mains draw the stickers themselves: no sticker pass.
    EXPECT_FALSE(other.Stickers().Ready()) << name;
    other.ReleaseGL();
  }
}

TEST_F(AssembledTexts, StandAlonePassShaders) {
  // These texts are complete shaders and are compiled as they stand, without ComposeFragment. The
  // input field text appears once for each useful pair of flags: mask, motion, and both.
  const std::pair<const char*, std::string> shaders[] = {
      {"mask", InputFieldText(true, false)},
      {"motion", InputFieldText(false, true)},
      {"mask_and_motion", InputFieldText(true, true)},
      {"blur", kBlurFS},
      {"field_stab", kFieldStabFS},
      {"input_stab", kInputStabFS},
      {"reveal", kRevealFS},
      {"physics", kPhysicsFS},
      {"inertia", kInertiaFS},
      {"copy", kCopyFS},
      {"history", kHistoryFS},
      {"debris_sim", kDebrisSimFS},
      {"debris_atlas", kDebrisAtlasFS},
      {"physics_prep", kPhysicsPrepFS},
      {"physics_tiles", kPhysicsTilesFS}};
  for (const auto& [name, text] : shaders) {
    std::string log;
    EXPECT_TRUE(ReferenceCompiler(text, name, &log)) << name << "\n" << log;
    ShaderProgram p;
    EXPECT_TRUE(p.Create(kPassVS, nullptr, text.c_str())) << name;
    p.Release();
  }
}

TEST_F(AssembledTexts, DebrisDrawingForEveryShape) {
  for (int k = 0; k < kDebrisShapes; ++k) {
    const std::string text = DebrisRenderText(k);
    // The line break at the end makes the number match whole, so shape 1 could not be satisfied by
    // a define of 10.
    EXPECT_NE(text.find("#define DEBRIS_SHAPE " + std::to_string(k) + "\n"), std::string::npos) << k;
    std::string log;
    EXPECT_TRUE(ReferenceCompiler(text, "debris_render_shape" + std::to_string(k), &log)) << k << "\n" << log;
    ShaderProgram p;
    EXPECT_TRUE(p.Create(kPassVS, nullptr, text.c_str())) << k;
    p.Release();
  }
  // Shape numbers outside 0 to 7 draw the square pixel.
  EXPECT_EQ(DebrisRenderText(-1), DebrisRenderText(8));
  // The texts are compared whole, so they can be equal only if the out-of-range number itself is
  // not written into the define.
  EXPECT_EQ(DebrisRenderText(12), DebrisRenderText(8));
}

TEST_F(AssembledTexts, AFailingTextMakesSetupFailAndLeavesNothing) {
  TestEffect::Options o;
  o.text = "\nvoid main() { fragColor = notDeclared; }\n";
  TestEffect e(o);
  size_t before = 0;
  {
    // The inner block releases the lock before SetupGL runs, which may need the cache itself; a
    // std::mutex must not be locked twice by one thread. The count is taken beforehand because the
    // cache is shared by the whole process and may already hold entries.
    ProgramCache& cache = ProgramCache::Instance();
    std::lock_guard<std::mutex> lock(cache.mutex);
    before = cache.entries.size();
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(e.SetupGL({0, 0, 32, 18}), ffgl::kFail);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.rfind("Fragment Shader error: ", 0), 0u) << log;
  EXPECT_NE(log.find("notDeclared"), std::string::npos);
  EXPECT_FALSE(e.mainProgram.IsReady());
  ProgramCache& cache = ProgramCache::Instance();
  std::lock_guard<std::mutex> lock(cache.mutex);
  // ReleaseGL has not been called at this point, so the failed setup itself must have given back
  // any programs it had taken from the cache.
  EXPECT_EQ(cache.entries.size(), before);
}

}  // namespace

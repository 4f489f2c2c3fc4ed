// Qel Alpha's parameters, its frame and its start-up.
#include "alpha/qel_alpha.h"

#include <algorithm>
#include <cmath>

#include "frame/log_line.h"
#include "frame/pass_draw.h"
#include "frame/scoped_bindings.h"
#include "neural/model_tables.h"
#include "shader_sources.h"

namespace alpha {

namespace {

// The part of the host's texture that holds the picture, in uv.
float MaxU(const ffgl::HostTexture& t) { return static_cast<float>(t.width) / static_cast<float>(t.hardwareWidth); }
float MaxV(const ffgl::HostTexture& t) { return static_cast<float>(t.height) / static_cast<float>(t.hardwareHeight); }

// The network's output as the matte reads it.
void ReadNetwork(const neural::NetRunner& net, MatteFrame* f) {
  f->probability = net.Made() ? net.Output().Texture() : 0;
  f->probabilityW = net.InputShape().w;
  f->probabilityH = net.InputShape().h;
}

}  // namespace

QelAlpha::QelAlpha(const AlphaOptions& built) : Effect(false), options(built) {
  using ffglqs::MakeOption;
  using ffglqs::MakeRange;
  // The output shader declares the parameters it reads, and the output pass sets them from the handles.
  parameterUniforms = false;
  method = AddOption(MakeOption("Method", {"Neural", "Motion", "Plate"}, 0));
  threshold = AddRange(MakeRange("Threshold", 0.5f, 0.0f, 1.0f));
  softness = AddRange(MakeRange("Softness", 0.3f, 0.0f, 1.0f));
  smooth = AddRange(MakeRange("Smooth", 0.5f, 0.0f, 1.0f));
  learnPlate = AddEvent(std::make_shared<ffglqs::ParamTrigger>("Learn_Plate"));
  view = AddOption(MakeOption("View", {"Cutout", "Matte", "Overlay"}, 0));
  invert = AddBool(std::make_shared<ffglqs::ParamBool>("Invert", false));
  reachChoice = AddOption(MakeOption("Reach", {"Near", "Stage", "Far"}, 1));
  ShowNamesWithBlanks();
  SetEffectFragment(kAlphaOutputFS);
}

QelAlpha::~QelAlpha() = default;

void QelAlpha::Fail(std::string& slot, const std::string& why) {
  if (!slot.empty()) return;
  slot = why;
  LogLine("Qel Alpha: " + why + "; the input passes through unchanged");
}

bool QelAlpha::LoadNetworks() {
  std::string error;
  for (auto [table, net] : {std::pair{neural::SquareModelTable(), &squareNet},
                            std::pair{neural::LandscapeModelTable(), &landscapeNet}}) {
    if (!net->ops.empty()) continue;
    if (!neural::LoadNet(table.data, table.size, *net, &error)) {
      Fail(networkFault, "the segmentation model does not load (" + error + ")");
      return false;
    }
  }
  return true;
}

bool QelAlpha::CreateNetwork(bool wide, bool programsNow) {
  if (!networkFault.empty()) return false;
  neural::NetRunner& runner = wide ? landscape : square;
  bool built = runner.Made() || runner.Create(wide ? landscapeNet : squareNet, quad, programsNow);
  for (int p = 0; built && programsNow && p < neural::NetRunner::ProgramCount(); ++p) built = runner.CreateProgram(p);
  if (!built) Fail(networkFault, "the driver refused the network's programs or targets");
  return built;
}

uint64_t QelAlpha::OnSetup() {
  fault.clear();
  networkFault.clear();
  framesSinceSetup = 0;
  namespace out = uniforms::kAlphaOutputFS;
  outputAt = {mainProgram.Location(out::coefficients.name),
              mainProgram.Location(out::pictureUV.name),
              mainProgram.Location(out::passThrough.name),
              mainProgram.Location(ffglqs::kInputTexture),
              mainProgram.Location(uniforms::kEffectVS::maxUV.name),
              mainProgram.Location(out::Threshold.name),
              mainProgram.Location(out::Softness.name),
              mainProgram.Location(out::View.name),
              mainProgram.Location(out::Invert.name)};
  if (!CreatePass(passProgram, kCopyFS)) return ffgl::kFail;
  namespace copy = uniforms::kCopyFS;
  passAt = {passProgram.Location(copy::src.name), passProgram.Location(copy::srcScale.name),
            passProgram.Location(copy::asOutput.name)};
  // A program the driver refuses leaves the instance passing its input through (without the network, only while
  // "Neural" is chosen): the host keeps a working plugin, and the log says why, once.
  if (!matte.Create() || !reach.Create()) Fail(fault, "the driver refused the matte's programs");
  matte.EvenOutDoubt(options.evenOutDoubt);
  // The networks themselves are built in the start-up frames (or by the first frame that needs them).
  if (options.refuseNetwork)
    Fail(networkFault, "the driver refused the network's programs");
  else
    LoadNetworks();
  return ffgl::kSuccess;
}

void QelAlpha::OnRelease() {
  passProgram.Release();
  square.Release();
  landscape.Release();
  matte.Release();
  reach.Release();
}

void QelAlpha::DrawPassThrough(const ffgl::HostTexture& input, const HostTarget& host) {
  RunPass(quad, passProgram, host, [&](TextureUnits& units) {
    units.Bind(passProgram, passAt.src, uniforms::kCopyFS::src.unit, input.handle);
    passProgram.SetVec2(passAt.srcScale, MaxU(input), MaxV(input));
    passProgram.SetInt(passAt.asOutput, 1);
  });
}

void QelAlpha::DrawOutput(const ffgl::HostTexture& input, const HostTarget& host, int passThrough) {
  namespace out = uniforms::kAlphaOutputFS;
  RunPass(quad, mainProgram, host, [&](TextureUnits& units) {
    units.Bind(mainProgram, outputAt.coefficients, out::coefficients.unit,
               matte.WorkW() > 0 ? matte.Coefficients().Texture() : 0);
    // The effect base's input sampler: on the unit after the output shader's own.
    units.Bind(mainProgram, outputAt.inputTexture, out::kSamplers, input.handle);
    const float maxU = MaxU(input), maxV = MaxV(input);
    mainProgram.SetVec2(outputAt.maxUV, maxU, maxV);
    mainProgram.SetVec2(outputAt.pictureUV, 1.0f / maxU, 1.0f / maxV);
    mainProgram.SetInt(outputAt.passThrough, passThrough);
    mainProgram.SetFloat(outputAt.threshold, threshold.Value());
    mainProgram.SetFloat(outputAt.softness, softness.Value());
    mainProgram.SetFloat(outputAt.view, view.Value());
    mainProgram.SetInt(outputAt.invert, invert.On() ? 1 : 0);
  });
}

MatteFrame QelAlpha::FrameFor(const ffgl::HostTexture& input, Method chosen) const {
  MatteFrame f;
  f.input = input.handle;
  f.maxU = MaxU(input);
  f.maxV = MaxV(input);
  f.pictureW = static_cast<int>(input.width);
  f.pictureH = static_cast<int>(input.height);
  f.method = chosen;
  return f;
}

void QelAlpha::RunNetwork(const ffgl::HostTexture& input, neural::NetRunner& net, MatteFrame* f) {
  // The whole picture at the working size, already averaged down from the frame's.
  net.WriteInput(matte.Work().Texture(), {}, matte.WorkW(), matte.WorkH());
  net.Run();
  const Reach chosen = static_cast<Reach>(std::clamp(reachChoice.Selected(), 0, 2));
  const neural::Shape cell = net.InputShape();
  if (chosen == Reach::kNear || !reach.EnsureLayout(chosen, cell.w, cell.h, matte.WorkW(), matte.WorkH()) ||
      reach.WindowCount() == 0) {
    ReadNetwork(net, f);
    return;
  }
  reach.Store(-1, net.Output().Texture(), quad);
  // The windows read the frame itself, at its own resolution.
  for (int i = 0; i < reach.PerFrame(); ++i) {
    const int k = (reach.NextWindow() + i) % reach.WindowCount();
    const ReachWindow& w = reach.Window(k);
    net.WriteInput(input.handle, {w.x * f->maxU, w.y * f->maxV, w.w * f->maxU, w.h * f->maxV},
                   static_cast<int>(std::lround(w.w * static_cast<float>(f->pictureW))),
                   static_cast<int>(std::lround(w.h * static_cast<float>(f->pictureH))));
    net.Run();
    reach.Store(k, net.Output().Texture(), quad);
  }
  reach.Merge(matte.Work().Texture(), quad);
  f->probability = reach.Merged().Texture();
  f->probabilityW = matte.WorkW();
  f->probabilityH = matte.WorkH();
}

void QelAlpha::StartUpFrame(const ffgl::HostTexture& input, const HostTarget& host, int piece) {
  // llvmpipe, like several drivers, builds a program's machine code at its first draw: each start-up frame
  // draws one more of the programs once, on one pixel, while the pass-through shows the input (its program is built
  // by the first frame). The network's programs, then the matte's.
  const bool wide = WideModelFor(static_cast<int>(input.width), static_cast<int>(input.height));
  neural::NetRunner& net = wide ? landscape : square;
  // The network for this picture's shape, then a program of it a frame; the other network (whose programs are the
  // same ones, already built) with the first of the frames that draw every pass once.
  const int programs = neural::NetRunner::ProgramCount();
  if (piece == 2) CreateNetwork(wide, false);
  if (piece == 4 + programs) CreateNetwork(!wide, true);
  MatteFrame f = FrameFor(input, Method::kNeural);
  ReadNetwork(net, &f);
  const ScopedOnePixelScissor onePixel;
  if (piece == 2) {
    DrawOutput(input, host, 0);
  } else if (piece == 3) {
    matte.RunWork(f, quad);
    net.WriteInput(matte.Work().Texture(), {}, matte.WorkW(), matte.WorkH());
    if (net.Made() &&
        reach.EnsureLayout(Reach::kStage, net.InputShape().w, net.InputShape().h, matte.WorkW(), matte.WorkH())) {
      reach.Store(-1, net.Output().Texture(), quad);
      reach.Merge(matte.Work().Texture(), quad);
    }
  } else if (piece >= 4 && piece < 4 + programs && net.Made()) {
    const int program = piece - 4;
    if (!net.CreateProgram(program)) {
      Fail(networkFault, "the driver refused the network's programs");
    } else {
      const int pass = net.FirstPassOf(program);
      if (pass >= 0) net.Run(pass, pass + 1);
    }
  } else if (piece >= 4 + programs && piece < 4 + programs + kNetworkParts) {
    const int part = piece - 4 - programs, count = net.PassCount();
    net.Run(part * count / kNetworkParts, (part + 1) * count / kNetworkParts);
  } else if (piece == 4 + programs + kNetworkParts) {
    f.method = Method::kMotion;
    matte.RunGuide(f, quad);
  } else if (piece == 5 + programs + kNetworkParts) {
    matte.RunFilter(f, quad);
  }
  if (piece == options.startUpFrames) {
    matte.Restart();
    reach.Restart();
  }
}

uint64_t QelAlpha::RenderFrame(const ffgl::ProcessRequest& request) {
  if (request.inputCount == 0 || request.inputs == nullptr || request.inputs[0] == nullptr) return ffgl::kFail;
  const ffgl::HostTexture& input = *request.inputs[0];
  if (input.width == 0 || input.height == 0 || input.hardwareWidth == 0 || input.hardwareHeight == 0)
    return ffgl::kFail;
  // Where the output goes, read once a frame; the host-state guard of the call hands the bindings back.
  const HostTarget host = HostTarget::Current();

  framesSinceSetup = std::min(framesSinceSetup + 1, 1 << 30);
  const int pictureW = static_cast<int>(input.width), pictureH = static_cast<int>(input.height);
  if (fault.empty() && !matte.EnsureSize(pictureW, pictureH)) Fail(fault, "no room for the matte's targets");
  const Method chosen = static_cast<Method>(std::clamp(method.Selected(), 0, 2));
  int passThrough = 0;
  if (!fault.empty() || (chosen == Method::kNeural && !networkFault.empty())) {
    passThrough = 1;
  } else if (framesSinceSetup <= options.startUpFrames) {
    StartUpFrame(input, host, framesSinceSetup);
    DrawPassThrough(input, host);
    return ffgl::kSuccess;
  } else {
    MatteFrame f = FrameFor(input, chosen);
    f.learnPlate = learnPlate.Fired();
    f.smooth = smooth.Value();
    matte.RunWork(f, quad);
    const bool wide = WideModelFor(pictureW, pictureH);
    if (f.method == Method::kNeural && !(wide ? landscape : square).Ready() && !CreateNetwork(wide, true)) {
      f.method = Method::kPlate;  // drawn, then passed by: the fault is logged
      passThrough = 1;
    }
    if (f.method == Method::kNeural)
      RunNetwork(input, wide ? landscape : square, &f);
    else
      reach.Restart();  // what the windows found before is stale when "Neural" comes back
    matte.RunGuide(f, quad);
    matte.RunFilter(f, quad);
  }
  DrawOutput(input, host, passThrough);
  return ffgl::kSuccess;
}

}  // namespace alpha

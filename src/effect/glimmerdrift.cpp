// The sticker swarm effect's parameters, its framework choices and its shader text.
#include "effect/glimmerdrift.h"

#include "host/plugin_info.h"
#include "qel_version.h"
#include "shader_sources.h"

// Declares the effect's ranges, joins its fragment texts from shader pieces, and runs a sticker
// pass around the framework's main pass. The constructor fills `stickerCode` only when the text
// samples the sticker layers, and the setup and draw hooks skip the pass while it is empty.
// Otherwise OnSetup builds the pass, and in each frame the layers are drawn, bound for the main
// draw, then unbound.
IMAG_Glimmerdrift::IMAG_Glimmerdrift(startup::Options startUp) : IMAG_Glimmerdrift(EffectText(), startUp) {}

IMAG_Glimmerdrift::IMAG_Glimmerdrift(const std::string& text, startup::Options startUp) : FXBase(startUp) {
  using ffglqs::MakeRange;
  EnableMotion();
  AddRange(MakeRange("Amount", 0.75f, 0.0f, 1.0f));
  // The pass takes 1.6 times this as its cell side, so 0.04 gives 0.064 picture heights.
  // LayerCells divides by it, so the minimum must stay above zero.
  size = AddRange(MakeRange("Size", 0.04f, 0.008f, 0.08f));
  AddRange(MakeRange("Cling", 0.5f, 0.0f, 1.0f));
  AddRange(MakeRange("Photos", 0.65f, 0.0f, 1.0f));
  // Scales the effect's time in the pass; at 0 the sticker grid stands still.
  drift = AddRange(MakeRange("Drift", 0.6f, 0.0f, 2.0f));
  AddRange(MakeRange("Front", 0.35f, 0.0f, 1.0f));
  const ffglqs::RangeHandle motionSens = AddRange(MakeRange("Motion_Sens", 0.6f, 0.0f, 1.0f));
  const ffglqs::RangeHandle motionDecay = AddRange(MakeRange("Motion_Decay", 0.97f, 0.0f, 0.99f));
  UseOwnMotion(motionSens, motionDecay);
  AddRange(MakeRange("Volume_3D", 0.0f, 0.0f, 1.0f));
  AddRange(MakeRange("Mix", 1.0f, 0.0f, 1.0f));
  SetupEffect(text, /*make3D=*/true, /*automaticMaterial=*/2, /*maskDefault=*/0);
  // A main that reads the layers has the sticker pass draw them, with the sticker code that comes before it.
  if (text.find("texture( stickersBehind") != std::string::npos)
    stickerCode = text.substr(0, text.rfind("void main()"));
}

IMAG_Glimmerdrift::~IMAG_Glimmerdrift() = default;

std::string IMAG_Glimmerdrift::EffectText() { return StickerText() + kGlimmerdriftFS; }

std::string IMAG_Glimmerdrift::StickerText() { return StickerShapesText() + kStickersLib; }

std::string IMAG_Glimmerdrift::StickerShapesText() { return std::string(kImageHelpers) + kStickerShapesLib; }

std::string IMAG_Glimmerdrift::GatherText() { return StickerText() + kStickerGatherMain; }

// The define must precede the sticker code, whose preprocessor tests it.
std::string IMAG_Glimmerdrift::PixelDragText() { return kPixelDrag + GatherText(); }

std::string IMAG_Glimmerdrift::StickerGalleryText() { return StickerText() + kStickerGalleryMain; }

uint64_t IMAG_Glimmerdrift::OnSetup() {
  // A failed base setup is returned unchanged, before the pass is built.
  const uint64_t result = FXBase::OnSetup();
  if (result != ffgl::kSuccess || stickerCode.empty()) return result;
  return stickers.Create(*this, stickerCode, size, drift) ? ffgl::kSuccess : ffgl::kFail;
}

void IMAG_Glimmerdrift::OnRelease() {
  stickers.Release();
  FXBase::OnRelease();
}

void IMAG_Glimmerdrift::BeforeMainPass(const FrameContext& f, const MainPassArea& area) {
  // Draw's result can be ignored: without layers, Bind supplies a transparent texture instead.
  if (!stickerCode.empty()) stickers.Draw(*this, f, area);
}

void IMAG_Glimmerdrift::BeforeMainDraw(ShaderProgram& program) {
  if (!stickerCode.empty()) stickers.Bind(program);
}

void IMAG_Glimmerdrift::AfterMainDraw(ShaderProgram& /*program*/) {
  if (!stickerCode.empty()) stickers.Unbind();
}

// The caller owns the new instance.
uint64_t CreateInstance(CFFGLPlugin** out) {
  *out = new IMAG_Glimmerdrift();
  return ffgl::kSuccess;
}

namespace {
const PluginInfo gPluginInfo(CreateInstance, "QG29", "Qel Glimmerdrift", 2, 1, QEL_VERSION_MAJOR, QEL_VERSION_MINOR, 0,
                             "", "");
}  // namespace

const PluginInfo* GetPluginInfo() { return &gPluginInfo; }

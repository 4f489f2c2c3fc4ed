// fxhost sheet --look: cells drawn by the linked-in effect with texts of its own: every sticker kind up close, and
// the swarm on a swinging arm dragged per pixel, as first drawn, and per sticker.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "commands/commands.h"
#include "demo_figure.h"
#include "effect/glimmerdrift.h"
#include "frame_driver.h"
#include "headless_gl.h"
#include "session/effect_stage.h"
#include "session/render_session.h"

namespace fxhost {

namespace {

// Frames 0 to `last` of the demo figure through an instance drawn by `text`; the last one, premultiplied RGBA8.
bool RenderText(const std::string& text, const std::vector<std::string>& sets, int w, int h, int last,
                const hostkit::HostClock& clock, const hostkit::FigureOptions& figure, std::vector<uint8_t>* out,
                std::string* error) {
  FollowHostTime(false);
  IMAG_Glimmerdrift effect(text);
  if (!ApplySettings(DescribeEffect(effect), sets, [&](uint32_t i, float v) { effect.SetParameterFloat(i, v); })) {
    *error = "a setting was refused";
    return false;
  }
  hostkit::FrameDriver driver;
  EffectStage stage(effect);
  if (!driver.CreateInCurrentContext(w, h, error) || !stage.Create(w, h, error) || !driver.SetChain({&stage}, error))
    return false;
  driver.Clock() = clock;
  bool ok = true;
  for (int f = 0; f <= last && ok; ++f)
    ok = driver.Frame(f, hostkit::DrawFigure(w, h, driver.Clock().At(f).time, figure), error);
  if (ok) *out = driver.ReadOutput();
  else *error = "a frame failed";
  stage.Release();
  driver.Release();
  return ok;
}

// Panel `panel` of a picture of 4 x 2 panels of w x h, the first row on top; rows bottom-up.
std::vector<uint8_t> Panel(const std::vector<uint8_t>& picture, int w, int h, int panel) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  const int x0 = (panel % 4) * w, y0 = panel < 4 ? h : 0;
  for (int y = 0; y < h; ++y)
    std::copy_n(picture.begin() + (static_cast<ptrdiff_t>(y0 + y) * 4 * w + x0) * 4, w * 4,
                out.begin() + static_cast<ptrdiff_t>(y) * w * 4);
  return out;
}

}  // namespace

bool LookCells(const SheetOptions& options, std::vector<SheetOptions::Cell>* cells) {
  // One context for every cell, kept alive by the cells that draw in it.
  auto gl = std::make_shared<hostkit::HeadlessGL>();
  auto current = [gl](std::string* error) { return gl->Handle() || gl->Create(error); };
  const hostkit::HostClock clock = SessionClock(options.fps, options.bpm);
  if (options.look == "stickers") {
    // The gallery is drawn once at the size of all its panels, and each cell cuts its panel out.
    auto gallery = std::make_shared<std::vector<uint8_t>>();
    const char* labels[] = {"photo clipping",  "photo over transparency", "CD",     "smiley",
                            "star",            "heart",                   "candy",  "the input it cuts from"};
    for (int panel = 0; panel < 8; ++panel)
      cells->push_back({labels[panel], [=, &options](int w, int h, std::vector<uint8_t>* out, std::string* error) {
                          if (!current(error)) return false;
                          std::vector<std::string> sets{"Photos=0.5", "Debris=0"};
                          sets.insert(sets.end(), options.sets.begin(), options.sets.end());
                          if (gallery->empty() && !RenderText(IMAG_Glimmerdrift::StickerGalleryText(), sets, 4 * w,
                                                              2 * h, 0, clock, {}, gallery.get(), error))
                            return false;
                          *out = Panel(*gallery, w, h, panel);
                          return true;
                        }});
    return true;
  }
  if (options.look == "drag") {
    const std::pair<const char*, std::string> texts[] = {
        {"drag under each pixel (as first drawn)", IMAG_Glimmerdrift::PixelDragText()},
        {"drag per sticker", IMAG_Glimmerdrift::EffectText()}};
    for (const auto& [label, text] : texts)
      cells->push_back({label, [=, &options](int w, int h, std::vector<uint8_t>* out, std::string* error) {
                          // A fast dance: the arms swing against the torso.
                          return current(error) && RenderText(text, options.sets, w, h, options.frame, clock,
                                                              {2.5f, 0.0f, false}, out, error);
                        }});
    return true;
  }
  std::fprintf(stderr, "fxhost: --look is 'stickers' or 'drag'; got '%s'\n", options.look.c_str());
  return false;
}

}  // namespace fxhost

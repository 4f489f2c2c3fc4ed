// fxhost sheet --look: cells drawn by the linked-in effect with texts of its own: every sticker kind up close, and
// the swarm on a swinging arm dragged per pixel, as first drawn, and per sticker.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "commands/commands.h"
#include "demo_figure.h"
#include "effect/glimmerdrift.h"
#include "headless_gl.h"
#include "modules/media.h"
#include "modules/module_entry.h"
#include "session/effect_stage.h"
#include "session/render_session.h"

namespace fxhost {

namespace {

// Frames 0 to `last` of the demo figure moving as `figure` says, through an instance drawn by `text`, in render's
// session and frame loop; the last one, premultiplied RGBA8.
bool RenderText(const SheetOptions& options, const std::string& text, const std::vector<std::string>& sets, int w,
                int h, int last, const hostkit::FigureOptions& figure, std::vector<uint8_t>* out, std::string* error) {
  const auto frames = reinterpret_cast<MediaFramesEntry>(ModuleEntry(FXHOST_MEDIA_MODULE, kMediaFramesEntry));
  if (!frames) {
    *error = "the media module is missing";
    return false;
  }
  // The effect reads its clock's source when it is made, before the session would set it.
  FollowHostTime(false);
  IMAG_Glimmerdrift effect(text);
  EffectStage stage(effect);
  const LinkedPlugin linked = LinkedEffect(effect, stage);
  SessionPlan plan = PlanOf(options, options.fps);
  plan.sets = sets;
  plan.linked = &linked;
  plan.currentContext = true;
  RenderSession session;
  const FramePrepare prepare = [&](double, int width, int height, std::string* why) {
    return SetUpSession(plan, width, height, &session, why);
  };
  const FrameStep step = [&](std::vector<uint8_t>* frame, int64_t number, std::string* why) {
    return session.Render(*frame, number, frame, why);
  };
  FrameRun run;
  run.input.path = "demo";
  run.input.width = w;
  run.input.height = h;
  run.input.fps = options.fps;
  run.input.figure = figure;
  run.frames = last + 1;
  run.fps = options.fps;
  const int status = frames(&run, &prepare, &step, out, error);
  if (status == 2) *error = "a setting was refused";
  return status == 0;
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
                          if (gallery->empty() && !RenderText(options, IMAG_Glimmerdrift::StickerGalleryText(), sets,
                                                              4 * w, 2 * h, 0, {}, gallery.get(), error))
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
                          return current(error) && RenderText(options, text, options.sets, w, h, options.frame,
                                                              {2.5f, 0.0f, false}, out, error);
                        }});
    return true;
  }
  std::fprintf(stderr, "fxhost: --look is 'stickers' or 'drag'; got '%s'\n", options.look.c_str());
  return false;
}

}  // namespace fxhost

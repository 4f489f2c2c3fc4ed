// fxhost live's picture each frame: the output letterboxed beside the panel (or under the status line), the alpha
// overlay and the help over it, the show window with the picture alone, and the screenshots asked for.
#pragma once

#include <functional>
#include <string>

#include "live/live_window.h"  // GLEW before GLFW

#include <imgui.h>

#include "live/alpha_overlay.h"
#include "live/live_panel.h"
#include "live/live_screenshots.h"
#include "session/render_session.h"

namespace fxhost {

class LiveDisplay {
 public:
  using Say = std::function<void(const std::string& text, bool error)>;
  // Everything given outlives the display.
  LiveDisplay(LiveWindow& window, RenderSession& session, LivePanel& panel, LiveStatus& status,
              LiveScreenshots& screenshots, Say say)
      : window(window), session(session), panel(panel), status(status), screenshots(screenshots), say(std::move(say)) {}

  bool PanelShown() const { return panelShown; }
  void SetPanelShown(bool shown) { panelShown = shown; }
  // A scripted click: the pointer over the panel's slider `name` at `fraction` of its way, pressed for one frame and
  // released the next. False when the panel does not show that slider.
  bool Click(const std::string& name, float fraction);
  // Opens the show window on the status's monitor, or closes it.
  void ToggleShowWindow();
  void CloseShowWindow() { show.Close(window.Handle()); }
  // Draws the frame into the window (not yet swapped) and the show window, then writes the screenshots asked for.
  void Draw();

  AlphaOverlay overlay;

 private:
  // The panel, or without it the status line along the bottom, and the help.
  void DrawPanel(int winW, int winH, float panelW);
  // The show window's picture, read back when a screenshot is asked for; then every screenshot asked for.
  void DrawShowAndScreenshots(int fbW, int fbH);

  LiveWindow& window;
  RenderSession& session;
  LivePanel& panel;
  LiveStatus& status;
  LiveScreenshots& screenshots;
  Say say;
  ShowWindow show;
  bool panelShown = true;
  int mouseInjected = 0;  // 1: press this frame, 2: release this frame
  ImVec2 mouseSpot;
};

}  // namespace fxhost

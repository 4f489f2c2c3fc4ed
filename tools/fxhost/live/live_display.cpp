// The live window's drawing: the output blitted beside the panel, the panel through Dear ImGui, the show window.
#include "live/live_display.h"

#include <algorithm>

#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include "gl_helpers.h"

namespace fxhost {

// Only arms the click: it fails when the panel is hidden or has no spot for that slider. Otherwise
// DrawPanel plays it over its next two calls, with mouseInjected going 1 (press), 2 (release), 0
// (idle).
bool LiveDisplay::Click(const std::string& name, float fraction) {
  if (!panelShown || !panel.SliderSpot(name, fraction, &mouseSpot)) return false;
  mouseInjected = 1;
  return true;
}

// status.showWindow changes only after a close or a successful open, so a refused open leaves it
// as it was and reports the reason through `say`.
void LiveDisplay::ToggleShowWindow() {
  if (show.IsOpen()) {
    show.Close(window.Handle());
    status.showWindow = false;
    return;
  }
  std::string error;
  if (!show.Open(window.Handle(), status.monitor, &error)) return say(error, true);
  status.showWindow = true;
}

void LiveDisplay::Draw() {
  int fbW = 0, fbH = 0, winW = 0, winH = 0;
  window.FramebufferSize(&fbW, &fbH);
  glfwGetWindowSize(window.Handle(), &winW, &winH);
  // Framebuffer pixels per window unit: 2560 pixels across a 1280-unit window give 2, so a
  // 340-unit panel covers 680 pixels. A window of zero width falls back to 1 instead of dividing
  // by zero.
  const float scale = winW > 0 ? static_cast<float>(fbW) / static_cast<float>(winW) : 1.0f;
  // Window units, as ImGui lays out in them; a 600-unit window caps the panel at 270.
  const float panelW = panelShown ? std::min(340.0f, static_cast<float>(winW) * 0.45f) : 0.0f;
  const int panelPixels = static_cast<int>(panelW * scale);
  const Rect output = Letterbox({panelPixels, 0, fbW - panelPixels, fbH}, session.Width(), session.Height());

  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, fbW, fbH);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // The output is premultiplied: over the black window it is its colour as it stands.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, session.OutputFramebuffer());
  glBlitFramebuffer(0, 0, session.Width(), session.Height(), output.x, output.y, output.x + output.w,
                    output.y + output.h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  if (status.alpha) overlay.Draw(session.InputTexture(), output);
  // The overlay leaves the viewport on the letterboxed picture, so the whole window is restored
  // before the panel.
  glViewport(0, 0, fbW, fbH);
  DrawPanel(winW, winH, panelW);
  DrawShowAndScreenshots(fbW, fbH);
}

void LiveDisplay::DrawPanel(int winW, int winH, float panelW) {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  // Written after the GLFW backend's new frame and before ImGui::NewFrame, which takes in the
  // mouse state. Press and release need separate frames for ImGui to see both.
  if (mouseInjected) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouseSpot;
    io.MouseDown[0] = mouseInjected == 1;
    mouseInjected = mouseInjected == 1 ? 2 : 0;
  }
  ImGui::NewFrame();
  status.monitorCount = LiveWindow::MonitorCount();
  if (panelShown) {
    panel.Draw(status, panelW, static_cast<float>(winH));
  } else if (!status.message.empty()) {
    // Without the panel the status line still shows, wrapped along the bottom of the window.
    const float wrap = static_cast<float>(winW) - 16.0f;
    const float height = ImGui::CalcTextSize(status.message.c_str(), nullptr, false, wrap).y;
    ImGui::GetForegroundDrawList()->AddText(
        ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(8.0f, static_cast<float>(winH) - height - 6.0f),
        status.messageIsError ? IM_COL32(255, 110, 90, 255) : IM_COL32(150, 230, 150, 255), status.message.c_str(),
        nullptr, wrap);
  }
  // Outside the branches above, so help also shows with the panel hidden.
  if (status.help) panel.DrawHelp(&status.help, static_cast<float>(winW), static_cast<float>(winH));
  ImGui::Render();
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

void LiveDisplay::DrawShowAndScreenshots(int fbW, int fbH) {
  // The show window: the picture alone, drawn from the same output texture in its own context.
  std::vector<uint8_t> showPixels;
  int showW = 0, showH = 0;
  if (show.IsOpen()) {
    show.Draw(window.Handle(), session.OutputTexture(), session.Width(), session.Height(),
              screenshots.Asked() ? &showPixels : nullptr, &showW, &showH);
    // The picture is premultiplied, so opaque alpha keeps the colours as they look over black.
    // Without a screenshot request the buffer is empty and the loop does nothing.
    for (size_t i = 3; i < showPixels.size(); i += 4) showPixels[i] = 255;
  }
  if (!screenshots.Asked()) return;
  // Read after the panel and alpha overlay are drawn, so the window's screenshot includes both.
  std::vector<uint8_t> pixels = hostkit::ReadPixels(0, fbW, fbH);
  for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  screenshots.Write(pixels, fbW, fbH, showPixels, showW, showH);
}

}  // namespace fxhost

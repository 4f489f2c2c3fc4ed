// Size rules of the effect memory targets (history ring, state pair, pre-pass), callable without GL.
#pragma once

struct PixelSize {
  int w = 0;
  int h = 0;
  bool operator==(const PixelSize&) const = default;
};

// History and state targets: a fraction of the host viewport, at least 8 a side, held to about 1920 x 1080.
PixelSize MemoryTargetSize(int viewportW, int viewportH, float scale);

// Pre-pass target from the render size: at least 720 rows on taller outputs, full size on outputs of up
// to 720 rows, then the budget (never below 4096 pixels). A fixed size, when declared, replaces the rule.
PixelSize PrePassSize(int renderW, int renderH, float scale, double pixelBudget, int fixedW, int fixedH);

// The ring slot that holds the i-th newest capture (0 = newest) when the next capture goes to `cursor`;
// positions past the oldest repeat the oldest.
int EchoSlot(int cursor, int i, int frames);

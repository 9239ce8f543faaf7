// Text and simple shapes on the phone's display, in the Spectrum ROM's own 8x8 font.
#pragma once

#include "platform/platform.h"

#include <string>

constexpr int SOFT_KEY_BAR = 20; // rows of the soft-key bar along the bottom

class TextPainter {
  public:
    explicit TextPainter(Surface &surface) : s_(surface) {}
    void fill(int x, int y, int w, int h, uint16_t colour);
    // Characters of 8 x 8 pixels times `scale`; characters outside 32..127 are drawn as '?'.
    void text(int x, int y, const std::string &text, uint16_t colour, int scale);
    // A line `thickness` wide, drawn only above row `clip`.
    void thick_line(int x0, int y0, int x1, int y1, int thickness, uint16_t colour, int clip);
    // The soft-key bar: left and right labels.
    void soft_keys(const std::string &left, const std::string &right);

  private:
    void put(int x, int y, uint16_t colour);
    Surface &s_;
};

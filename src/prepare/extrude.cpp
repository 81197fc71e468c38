/*
 * Grows the image row by row: clamping picks the source row for each output row, and that row is
 * copied between repeats of its own end pixels.
 */
#include "prepare/extrude.h"

#include <algorithm>
#include <cstring>

namespace prepare {

vorpak::Pixels extrudePixels(const vorpak::Pixels& image, int32_t border) {
  const int32_t w = image.width, h = image.height;
  vorpak::Pixels out;
  out.width = w + 2 * border;
  out.height = h + 2 * border;
  out.rgba.assign(4 * static_cast<size_t>(out.width) * out.height, 0);
  // The clamp below needs h - 1 to be at least 0.
  if (w == 0 || h == 0) return out;
  for (int32_t y = 0; y < out.height; ++y) {
    // With h 3 and border 1, output rows 0 to 4 read source rows 0, 0, 1, 2, 2.
    const int32_t from = std::clamp(y - border, 0, h - 1);
    const uint8_t* source = &image.rgba[4 * static_cast<size_t>(from) * w];
    uint8_t* row = &out.rgba[4 * static_cast<size_t>(y) * out.width];
    for (int32_t x = 0; x < border; ++x) {
      std::memcpy(row + 4 * x, source, 4);
      std::memcpy(row + 4 * (static_cast<size_t>(border) + w + x), source + 4 * (w - 1), 4);
    }
    std::memcpy(row + 4 * static_cast<size_t>(border), source, 4 * static_cast<size_t>(w));
  }
  return out;
}

}  // namespace prepare

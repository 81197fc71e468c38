#include "image/canvas.h"

#include <algorithm>
#include <cstring>

namespace vorpak {

void Canvas::init(int32_t w, int32_t h) {
  width = w;
  height = h;
  // Fresh zero bytes: transparent black everywhere, and every row's filter byte 0 already.
  pixels = PixelBuffer(static_cast<size_t>(h) * (1 + 4 * static_cast<size_t>(w)));
}

// Only the part of the image that lands inside the canvas is walked, worked out once instead
// of testing every pixel. Wide arithmetic gives the same answer as a per-pixel bounds test on wrapped
// 32-bit sums: a sum that wraps lands below zero, and its true value is past the canvas edge,
// so both drop it. Each turn walks the canvas row by row, so the writes stay sequential.
void drawPixels(Canvas& canvas, const Pixels& image, int32_t left, int32_t top, Turn turn) {
  const int64_t canvasW = canvas.width, canvasH = canvas.height;
  const int64_t w = image.width, h = image.height;
  const int64_t ox = left, oy = top;
  const size_t rowBytes = canvas.rowBytes();
  auto at = [&](int64_t x, int64_t y) {
    return canvas.pixels.data() + static_cast<size_t>(y) * rowBytes + 1 + 4 * static_cast<size_t>(x);
  };
  auto from = [&](int64_t j, int64_t i) { return image.rgba.data() + 4 * static_cast<size_t>(i * w + j); };

  switch (turn) {
    case Turn::None: {
      const int64_t jFrom = std::max<int64_t>(0, -ox), jTo = std::min(w, canvasW - ox);
      const int64_t iFrom = std::max<int64_t>(0, -oy), iTo = std::min(h, canvasH - oy);
      if (jFrom >= jTo) return;
      for (int64_t i = iFrom; i < iTo; ++i)
        std::memcpy(at(ox + jFrom, oy + i), from(jFrom, i), static_cast<size_t>(jTo - jFrom) * 4);
      return;
    }
    case Turn::Anticlockwise: {
      // Canvas row oy + w - 1 - j holds source column j, source rows i left to right.
      const int64_t iFrom = std::max<int64_t>(0, -ox), iTo = std::min(h, canvasW - ox);
      const int64_t jFrom = std::max<int64_t>(0, oy + w - canvasH), jTo = std::min(w, oy + w);
      if (iFrom >= iTo) return;
      for (int64_t j = jFrom; j < jTo; ++j) {
        uint8_t* out = at(ox + iFrom, oy + w - 1 - j);
        for (int64_t i = iFrom; i < iTo; ++i, out += 4) std::memcpy(out, from(j, i), 4);
      }
      return;
    }
    case Turn::Clockwise: {
      // Canvas row oy + j holds source column j, source rows i right to left.
      const int64_t jFrom = std::max<int64_t>(0, -oy), jTo = std::min(w, canvasH - oy);
      const int64_t iFrom = std::max<int64_t>(0, ox + h - canvasW), iTo = std::min(h, ox + h);
      if (iFrom >= iTo) return;
      for (int64_t j = jFrom; j < jTo; ++j) {
        uint8_t* out = at(ox + h - iTo, oy + j);
        for (int64_t i = iTo - 1; i >= iFrom; --i, out += 4) std::memcpy(out, from(j, i), 4);
      }
      return;
    }
  }
}

}  // namespace vorpak

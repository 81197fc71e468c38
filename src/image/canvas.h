// image: pixel buffers, plain RGBA images and the atlas canvas, and drawing an image into the
// canvas turned as a format's readers expect, and the table of GPU texture formats (gpuformat.h).
// Uses platform, and options for the GPU format names; knows nothing of SDL, files
// or image records.
//
// The canvas is kept in the exact byte layout of PNG image data before compression, so the
// writer can deflate it unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "image/pixelbuffer.h"

namespace vorpak {

// pixels holds height rows of 1 + 4 * width bytes: a filter byte (always 0, no filtering)
// then RGBA pixels, leftmost first. Pixel (x, y) starts at y * (1 + 4 * width) + 1 + 4 * x.
// A new canvas is all zero without being written, so only the pages drawn on cost anything.
struct Canvas {
  int32_t width = 0;
  int32_t height = 0;
  PixelBuffer pixels;

  void init(int32_t width, int32_t height);
  size_t rowBytes() const { return 1 + 4 * static_cast<size_t>(width); }
};

// An image as plain 8-bit RGBA: height rows of 4 * width bytes, top row first, no gaps.
struct Pixels {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgba;
};

// How an image stands in the atlas. Where source pixel (j, i) of a w x h image lands,
// counted from the image's own top-left pixel in the atlas:
//   None           (j, i)
//   Anticlockwise  (i, w - 1 - j)      its top row becomes its left column, read bottom up
//   Clockwise      (h - 1 - i, j)      its top row becomes its right column, read top down
enum class Turn { None, Anticlockwise, Clockwise };

// Stores the image with its top-left pixel at (left, top), turned as asked. Pixels are
// stored, not blended; those that fall outside the canvas are dropped.
void drawPixels(Canvas& canvas, const Pixels& image, int32_t left, int32_t top, Turn turn);

}  // namespace vorpak

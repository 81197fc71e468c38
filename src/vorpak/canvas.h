// The atlas picture in memory, kept in the exact byte layout of PNG image data before
// compression, so the writer can deflate it unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "vorpak/assign.h"

struct SDL_Surface;

namespace vorpak {

// pixels holds height rows of 1 + 4 * width bytes: a filter byte (always 0, no filtering)
// then RGBA pixels, leftmost first. Pixel (x, y) starts at y * (1 + 4 * width) + 1 + 4 * x.
struct Canvas {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> compressed;  // the zlib stream of pixels, once compressed

  void init(int32_t width, int32_t height);
  // Pixels outside the canvas are dropped: a negative padding lets images reach past their cell.
  void setPixel(int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
  size_t rowBytes() const { return 1 + 4 * static_cast<size_t>(width); }
};

// The raw pixel value of surface at column x, row y, for 1 to 4 bytes per pixel (0 otherwise).
// Three-byte pixels are read first byte lowest on any machine. No bounds check.
uint32_t getPixel(const SDL_Surface* surface, int32_t x, int32_t y);

// Copies the record's image into its cell, turned a quarter anticlockwise when rotated:
// source pixel (j, i) lands at (ox + i, oy + width - 1 - j). Pixels are stored, not blended.
void blit(Canvas& canvas, Assign image);

}  // namespace vorpak

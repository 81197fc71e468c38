// The atlas picture in memory, kept in the exact byte layout of PNG image data before
// compression, so the writer can deflate it unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "vorpak/assign.h"
#include "vorpak/pixelbuffer.h"

struct SDL_Surface;

namespace vorpak {

// pixels holds height rows of 1 + 4 * width bytes: a filter byte (always 0, no filtering)
// then RGBA pixels, leftmost first. Pixel (x, y) starts at y * (1 + 4 * width) + 1 + 4 * x.
// A new canvas is all zero without being written, so only the pages drawn on cost anything.
struct Canvas {
  int32_t width = 0;
  int32_t height = 0;
  PixelBuffer pixels;
  std::vector<uint8_t> compressed;  // the zlib stream of pixels, once compressed

  void init(int32_t width, int32_t height);
  // Pixels outside the canvas are dropped: a negative padding lets images reach past their cell.
  void setPixel(int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
  size_t rowBytes() const { return 1 + 4 * static_cast<size_t>(width); }
};

// An image as plain 8-bit RGBA: height rows of 4 * width bytes, top row first, no gaps.
struct Pixels {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgba;
};

// The raw pixel value of surface at column x, row y, for 1 to 4 bytes per pixel (0 otherwise).
// Three-byte pixels are read first byte lowest on any machine. No bounds check.
uint32_t getPixel(const SDL_Surface* surface, int32_t x, int32_t y);

// Every pixel of a decoded surface as SDL_GetRGBA reports it, except that pixels equal to an
// active colour key get alpha 0: the key marks what the image leaves transparent. One layout
// SDL_image labels wrongly, a grey PNG with a transparent grey, is read as what it holds:
// grey and alpha (see isGreyAlphaInRgbMasks in canvas.cpp).
Pixels readPixels(SDL_Surface* surface);

// How an image stands in the atlas. Where source pixel (j, i) of a w x h image lands,
// counted from the image's own top-left pixel in the atlas:
//   None           (j, i)
//   Anticlockwise  (i, w - 1 - j)      its top row becomes its left column, read bottom up
//   Clockwise      (h - 1 - i, j)      its top row becomes its right column, read top down
enum class Turn { None, Anticlockwise, Clockwise };

// Stores the image with its top-left pixel at (left, top), turned as asked. Pixels are
// stored, not blended; those that fall outside the canvas are dropped.
void drawPixels(Canvas& canvas, const Pixels& image, int32_t left, int32_t top, Turn turn);

// Draws the record's surface into its cell, turned a quarter anticlockwise when rotated.
void blit(Canvas& canvas, Assign image);

}  // namespace vorpak

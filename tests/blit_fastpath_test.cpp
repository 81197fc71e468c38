// blit takes shortcuts by surface format (whole-byte channels, palettes, row copies) and clips
// whole rows instead of testing each pixel. Each must give exactly the bytes of the plain
// per-pixel copy below, which is what blit means.
#include <SDL.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>

#include "image/canvas.h"
#include "sheet/sprite.h"
#include "support/surfaces.h"

namespace {

struct SurfaceDeleter {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// The meaning of blit, pixel by pixel, with the canvas's own bounds test.
void referenceBlit(vorpak::Canvas& canvas, const surfaces::SurfaceSprite& image) {
  SDL_Surface* s = image.surface;
  const bool keyed = (s->flags & SDL_SRCCOLORKEY) != 0;
  const int32_t ox = vorpak::add32(image.x, image.padding);
  const int32_t oy = vorpak::add32(image.y, image.padding);
  for (int32_t i = 0; i < image.height; ++i)
    for (int32_t j = 0; j < image.width; ++j) {
      const uint32_t raw = surfaces::getPixel(s, j, i);
      uint8_t r, g, b, a;
      SDL_GetRGBA(raw, s->format, &r, &g, &b, &a);
      if (keyed && raw == s->format->colorkey) a = 0;
      if (image.rotated)
        surfaces::setPixel(canvas, vorpak::add32(ox, i), vorpak::sub32(vorpak::add32(oy, image.width - 1), j),
                           r, g, b, a);
      else
        surfaces::setPixel(canvas, vorpak::add32(ox, j), vorpak::add32(oy, i), r, g, b, a);
    }
}

struct Format {
  const char* name;
  int depth;
  uint32_t r, g, b, a;
  int paletteColours;  // for 8-bit surfaces: entries in use; the rest lie past the palette
};

// Masks as a little-endian machine holds them; the shortcuts only look at the masks.
const Format kFormats[] = {
    {"pal8", 8, 0, 0, 0, 0, 256},
    {"pal8 short palette", 8, 0, 0, 0, 0, 40},
    {"rgb565", 16, 0xF800, 0x07E0, 0x001F, 0, 0},
    {"argb4444", 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0},
    {"rgb24", 24, 0x0000FF, 0x00FF00, 0xFF0000, 0, 0},
    {"bgr24", 24, 0xFF0000, 0x00FF00, 0x0000FF, 0, 0},
    {"rgb24, alpha mask past the pixel", 24, 0x0000FF, 0x00FF00, 0xFF0000, 0xFF000000, 0},
    {"rgba32 canvas order", 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000, 0},
    {"argb32", 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, 0},
    {"xrgb32 no alpha", 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0, 0},
    {"rgbx32 no alpha", 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0, 0},
    {"rgb565 in 32 bits", 32, 0xF800, 0x07E0, 0x001F, 0, 0},
};

SurfacePtr randomSurface(const Format& f, int w, int h, std::mt19937& rng) {
  SurfacePtr s(SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, f.depth, f.r, f.g, f.b, f.a));
  if (!s) return s;
  if (SDL_Palette* palette = s->format->palette) {
    for (int k = 0; k < palette->ncolors; ++k)
      palette->colors[k] = SDL_Color{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0};
    // The entries stay allocated, so SDL's own reading of a large index is defined here.
    if (f.paletteColours) palette->ncolors = f.paletteColours;
  }
  auto* bytes = static_cast<uint8_t*>(s->pixels);
  const int bpp = s->format->BytesPerPixel;
  // Few distinct values, so the colour key hits often.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * bpp; ++x) bytes[y * s->pitch + x] = static_cast<uint8_t>(rng() % 4 * 85);
  return s;
}

TEST(BlitFastPath, MatchesThePerPixelCopyForEveryFormat) {
  std::mt19937 rng(99);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  constexpr int kCanvasW = 19, kCanvasH = 14;
  for (const Format& f : kFormats) {
    for (int trial = 0; trial < 200; ++trial) {
      const int w = pick(1, 12), h = pick(1, 12);
      SurfacePtr s = randomSurface(f, w, h, rng);
      ASSERT_TRUE(s) << f.name << ": " << SDL_GetError();
      const bool keyed = pick(0, 1) == 1;
      if (keyed) {
        ASSERT_EQ(SDL_SetColorKey(s.get(), SDL_SRCCOLORKEY, surfaces::getPixel(s.get(), 0, 0)), 0);
      }
      // Surface alpha is for SDL's own blits; a copy into the canvas must ignore it.
      if (pick(0, 3) == 0) {
        ASSERT_EQ(SDL_SetAlpha(s.get(), SDL_SRCALPHA, 77), 0);
      }

      surfaces::SurfaceSprite image;
      image.placed = true;
      image.x = pick(-6, kCanvasW);
      image.y = pick(-6, kCanvasH);
      image.padding = pick(-3, 2);  // negative padding reaches past the cell and the canvas edge
      image.width = w;
      image.height = h;
      image.rotated = pick(0, 1) == 1;
      image.surface = s.get();

      vorpak::Canvas expected;
      expected.init(kCanvasW, kCanvasH);
      for (uint8_t& byte : expected.pixels) byte = static_cast<uint8_t>(rng());
      vorpak::Canvas actual = expected;
      referenceBlit(expected, image);
      surfaces::blit(actual, image);
      ASSERT_EQ(actual.pixels, expected.pixels)
          << f.name << " " << w << "x" << h << " at (" << image.x << ", " << image.y << ") padding "
          << image.padding << (image.rotated ? " turned" : " plain") << (keyed ? " keyed" : "");
    }
  }
}

// Positions whose 32-bit sums wrap: clipping must drop the same pixels the bounds test does,
// and never write outside the canvas.
TEST(BlitFastPath, DropsEverythingAtPositionsThatWrap) {
  std::mt19937 rng(5);
  const Format rgba{"rgba32", 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000, 0};
  SurfacePtr s = randomSurface(rgba, 7, 5, rng);
  struct Case {
    int32_t x, y, padding;
  };
  const Case cases[] = {
      {INT32_MAX - 2, 0, 1}, {0, INT32_MAX - 3, 2},     {INT32_MIN + 1, 0, -2},
      {0, INT32_MIN, -1},    {INT32_MAX, INT32_MAX, 0}, {-3, INT32_MAX - 1, 0},
  };
  for (const Case& c : cases)
    for (const bool rotated : {false, true}) {
      surfaces::SurfaceSprite image;
      image.x = c.x;
      image.y = c.y;
      image.padding = c.padding;
      image.width = 7;
      image.height = 5;
      image.rotated = rotated;
      image.surface = s.get();
      vorpak::Canvas expected;
      expected.init(8, 8);
      expected.pixels.assign(expected.pixels.size(), 0xAB);
      vorpak::Canvas actual = expected;
      referenceBlit(expected, image);
      surfaces::blit(actual, image);
      EXPECT_EQ(actual.pixels, expected.pixels)
          << "at (" << c.x << ", " << c.y << ") padding " << c.padding << (rotated ? " turned" : "");
    }
}

// A 1-bit surface holds eight pixels to the byte, most significant first; it came out of a
// malformed BMP and was once read a byte per pixel, far past the end of each row.
TEST(BlitFastPath, ReadsBitPackedPixelsFromTheirBits) {
  for (const int bits : {1, 4}) {
    SurfacePtr s(SDL_CreateRGBSurface(SDL_SWSURFACE, 10, 2, bits, 0, 0, 0, 0));
    ASSERT_TRUE(s);
    SDL_Color colours[16];
    for (int k = 0; k < 16; ++k) colours[k] = {static_cast<Uint8>(10 * k), static_cast<Uint8>(200 - k), 7, 0};
    SDL_SetColors(s.get(), colours, 0, 1 << bits);
    SDL_SetColorKey(s.get(), SDL_SRCCOLORKEY, 1);
    // Pixel (j, i) gets index (j + i) mod 2^bits.
    auto* pixels = static_cast<uint8_t*>(s->pixels);
    std::memset(pixels, 0, static_cast<size_t>(s->pitch) * 2);
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 10; ++j) {
        const int index = (j + i) % (1 << bits), bit = j * bits;
        pixels[i * s->pitch + bit / 8] |= static_cast<uint8_t>(index << (8 - bits - bit % 8));
      }
    for (const bool rotated : {false, true}) {
      surfaces::SurfaceSprite image;
      image.width = 10;
      image.height = 2;
      image.padding = 1;
      image.rotated = rotated;
      image.surface = s.get();
      vorpak::Canvas canvas;
      canvas.init(14, 14);
      surfaces::blit(canvas, image);
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 10; ++j) {
          const int index = (j + i) % (1 << bits);
          const int x = rotated ? 1 + i : 1 + j, y = rotated ? 1 + 9 - j : 1 + i;
          const uint8_t* p = &canvas.pixels[static_cast<size_t>(y) * canvas.rowBytes() + 1 + 4 * x];
          const std::vector<uint8_t> want = {colours[index].r, colours[index].g, 7,
                                             static_cast<uint8_t>(index == 1 ? 0 : 255)};
          EXPECT_EQ(std::vector<uint8_t>(p, p + 4), want) << bits << " bits, (" << j << ", " << i << ")";
        }
    }
  }
}

}  // namespace

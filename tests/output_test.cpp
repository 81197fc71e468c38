// The output side: the canvas layout, copying images into it, the PNG writer, the two
// tables, and a whole run read back with an independent decoder.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "formats/tables.h"
#include "image/canvas.h"
#include "input/media.h"
#include "output/png.h"
#include "output/pngfile.h"
#include "platform/error.h"
#include "support/fixtures.h"
#include "support/surfaces.h"

namespace {

using fixtures::Bytes;
using Rgba = std::array<uint8_t, 4>;
namespace fs = std::filesystem;

// Read straight from the byte layout, so a wrong index in the product cannot hide itself.
Rgba pixelAt(const vorpak::Canvas& canvas, int x, int y) {
  // A row takes 1 + 4 * width bytes, the extra one being its filter byte. On a canvas 4 wide,
  // pixel (3, 1) starts at 17 + 1 + 12 = 30. There is no range check, so x and y must lie inside
  // the canvas.
  const size_t at = static_cast<size_t>(y) * (1 + 4 * static_cast<size_t>(canvas.width)) + 1 + 4 * x;
  return {canvas.pixels[at], canvas.pixels[at + 1], canvas.pixels[at + 2], canvas.pixels[at + 3]};
}

// The message of the vorpak::Error that f raises, or a marker when it raises none.
std::string errorOf(const std::function<void()>& f) {
  // Only vorpak::Error is caught. An exception of another type leaves this helper and fails the
  // test that called it.
  try {
    f();
  } catch (const vorpak::Error& e) {
    return e.message;
  }
  return "<no error>";
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

void put32be(Bytes& out, uint32_t v) {
  // Most significant byte first, the order PNG uses for its integers: 256 is appended as 0, 0, 1,
  // 0.
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// An RGBA surface whose bytes in memory are R, G, B, A on any machine.
SDL_Surface* rgbaSurface(int width, int height, const Bytes& rgba) {
  // The first byte in memory of the integer 1 is 1 only on a little-endian machine. SDL masks
  // apply to the pixel read as a native integer, so they have to be mirrored for red to stay at
  // the lowest address.
  const uint32_t one = 1;
  uint8_t first;
  std::memcpy(&first, &one, 1);
  const bool little = first == 1;
  SDL_Surface* s =
      SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 32, little ? 0x000000FFu : 0xFF000000u,
                           little ? 0x0000FF00u : 0x00FF0000u, little ? 0x00FF0000u : 0x0000FF00u,
                           little ? 0xFF000000u : 0x000000FFu);
  // Copied row by row because SDL may pad its rows: the surface advances by pitch, while rgba is
  // packed at 4 * width bytes a row and must hold height such rows.
  for (int y = 0; y < height; ++y)
    std::memcpy(static_cast<uint8_t*>(s->pixels) + y * s->pitch, rgba.data() + 4 * width * y, 4 * width);
  // The caller owns the surface; the tests hand it straight to a SurfacePtr.
  return s;
}

// Lets unique_ptr release a surface through SDL_FreeSurface, since SDL allocated it and plain
// delete would be wrong.
struct SurfaceDeleter {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// ---------------------------------------------------------------- canvas layout

TEST(Canvas, RowsStartWithAZeroFilterByteThenRgba) {
  vorpak::Canvas canvas;
  // Two rows of 1 + 4 * 4 = 17 bytes make the 34 checked next.
  canvas.init(4, 2);
  ASSERT_EQ(canvas.pixels, Bytes(34, 0));
  surfaces::setPixel(canvas, 0, 0, 1, 2, 3, 4);
  surfaces::setPixel(canvas, 3, 1, 5, 6, 7, 8);
  Bytes expected(34, 0);
  // Pixel (0, 0) follows the filter byte at 0. Pixel (3, 1) starts at 17 + 1 + 12 = 30 and ends on
  // the last byte, 33. Byte 17, the filter byte of row 1, must stay 0.
  expected[1] = 1, expected[2] = 2, expected[3] = 3, expected[4] = 4;
  expected[30] = 5, expected[31] = 6, expected[32] = 7, expected[33] = 8;
  EXPECT_EQ(canvas.pixels, expected);
}

TEST(Canvas, InitDiscardsEarlierPixels) {
  vorpak::Canvas canvas;
  canvas.init(2, 2);
  surfaces::setPixel(canvas, 1, 1, 9, 9, 9, 9);
  // The buffer goes from 2 * 9 = 18 bytes to 1 * 13, so its size has to follow the new dimensions.
  canvas.init(3, 1);
  EXPECT_EQ(canvas.pixels, Bytes(13, 0));
}

TEST(Canvas, PixelsOutsideAreDropped) {
  // Some of these would still hit the buffer if only the byte offset were checked: (4, 0) works
  // out to 17, the filter byte of row 1. INT32_MIN is there because 4 * x does not fit in an int.
  const std::pair<int, int> outside[] = {{-1, 0}, {0, -1}, {4, 0}, {0, 2}, {4, 1}, {-1, -1}, {INT32_MIN, 0}};
  for (const auto& [x, y] : outside) {
    // A fresh canvas for each point, so a stray write is reported under the coordinates that
    // caused it.
    vorpak::Canvas canvas;
    canvas.init(4, 2);
    surfaces::setPixel(canvas, x, y, 1, 2, 3, 4);
    EXPECT_EQ(canvas.pixels, Bytes(34, 0)) << "x=" << x << " y=" << y;
  }
}

// ---------------------------------------------------------------- reading surfaces

TEST(GetPixel, ReadsEachDepthAtItsPlace) {
  struct Case {
    int bpp;
    Bytes pixel;  // the bytes of pixel (1, 1) in memory
    uint32_t expected;
  };
  // Stores the value in the machine's own byte order, so the expected number is the same on either
  // kind of machine. The 3-byte case has no native integer and is spelled out instead: the first
  // byte is the lowest, so 11 22 33 reads as 0x332211.
  auto native16 = [](uint16_t v) {
    Bytes b(2);
    std::memcpy(b.data(), &v, 2);
    return b;
  };
  auto native32 = [](uint32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  const Case cases[] = {
      {1, {0xA7}, 0xA7},
      {2, native16(0xBEEF), 0xBEEF},
      {3, {0x11, 0x22, 0x33}, 0x332211},
      {4, native32(0x89ABCDEF), 0x89ABCDEF},
  };
  for (const Case& c : cases) {
    // 3 x 2 pixels with slack at the end of each row, so a row step that ignores the pitch lands wrong.
    const int pitch = 3 * c.bpp + 5;
    Bytes memory(2 * pitch, 0x5A);
    // Pixel (1, 1) lies one pitch down and one pixel in. With 3 bytes per pixel the pitch is 14,
    // so it starts at byte 17.
    std::copy(c.pixel.begin(), c.pixel.end(), memory.begin() + pitch + c.bpp);
    // SDL does not copy this buffer, it points into it. memory is declared before s and is
    // therefore destroyed after it.
    SurfacePtr s(SDL_CreateRGBSurfaceFrom(memory.data(), 3, 2, 8 * c.bpp, pitch, 0, 0, 0, 0));
    ASSERT_TRUE(s) << SDL_GetError();
    // Makes sure that the surface really has the depth this case is meant to read.
    ASSERT_EQ(s->format->BytesPerPixel, c.bpp);
    EXPECT_EQ(surfaces::getPixel(s.get(), 1, 1), c.expected) << "bpp " << c.bpp;
    // The neighbours are the filler: nothing of pixel (1, 1) leaks into them.
    const uint32_t filler = c.bpp == 4 ? 0x5A5A5A5A : c.bpp == 3 ? 0x5A5A5A : c.bpp == 2 ? 0x5A5A : 0x5A;
    EXPECT_EQ(surfaces::getPixel(s.get(), 0, 1), filler) << "bpp " << c.bpp;
    EXPECT_EQ(surfaces::getPixel(s.get(), 2, 1), filler) << "bpp " << c.bpp;
    EXPECT_EQ(surfaces::getPixel(s.get(), 1, 0), filler) << "bpp " << c.bpp;
  }
}

// ---------------------------------------------------------------- blit

// A 3 x 2 source: top row A B C, second row D E F, each a distinct colour with its own alpha.
const Rgba kA{10, 11, 12, 200}, kB{20, 21, 22, 201}, kC{30, 31, 32, 202}, kD{40, 41, 42, 203},
    kE{50, 51, 52, 204}, kF{60, 61, 62, 205};

// Packed row by row from the top, 24 bytes in all, as rgbaSurface expects for a 3 x 2 image.
Bytes sixPixels() {
  Bytes out;
  for (const Rgba& p : {kA, kB, kC, kD, kE, kF}) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Builds a placed sprite for blit. x and y are the corner of the cell, padding included, and width
// and height stay those of the unturned source even when rotated is set. The surface is borrowed:
// the caller's SurfacePtr must outlive the sprite.
surfaces::SurfaceSprite record(SDL_Surface* s, int x, int y, int padding, bool rotated) {
  surfaces::SurfaceSprite a;
  a.placed = true;
  a.x = x;
  a.y = y;
  a.padding = padding;
  a.width = s->w;
  a.height = s->h;
  a.rotated = rotated;
  a.surface = s;
  return a;
}

// Every pixel of the canvas equals the listed one, or (0,0,0,0) when unlisted; filter bytes stay 0.
void expectCanvas(const vorpak::Canvas& canvas, const std::map<std::pair<int, int>, Rgba>& expected) {
  for (int y = 0; y < canvas.height; ++y) {
    EXPECT_EQ(canvas.pixels[static_cast<size_t>(y) * canvas.rowBytes()], 0) << "filter byte of row " << y;
    for (int x = 0; x < canvas.width; ++x) {
      // The map is keyed by (x, y), column first. Mismatches are reported with EXPECT, so one run
      // shows each wrong pixel and not just the first.
      const auto it = expected.find({x, y});
      const Rgba want = it == expected.end() ? Rgba{0, 0, 0, 0} : it->second;
      EXPECT_EQ(pixelAt(canvas, x, y), want) << "at (" << x << ", " << y << ")";
    }
  }
}

// The cell corner (10, 20) plus padding 1 puts the image at (11, 21). Plain, source (j, i) goes to
// (11 + j, 21 + i). Turned, it goes to (11 + i, 21 + 2 - j), so C at (2, 0) lands on (11, 21) and
// A at (0, 0) on (11, 23).
TEST(Blit, PlacesPlainAndTurnedImagesInsideThePadding) {
  SurfacePtr s(rgbaSurface(3, 2, sixPixels()));
  struct Case {
    bool rotated;
    std::map<std::pair<int, int>, Rgba> expected;
  };
  const Case cases[] = {
      {false,
       {{{11, 21}, kA}, {{12, 21}, kB}, {{13, 21}, kC}, {{11, 22}, kD}, {{12, 22}, kE}, {{13, 22}, kF}}},
      // A quarter turn anticlockwise: the right column becomes the top row.
      {true,
       {{{11, 21}, kC}, {{12, 21}, kF}, {{11, 22}, kB}, {{12, 22}, kE}, {{11, 23}, kA}, {{12, 23}, kD}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotated ? "turned" : "plain");
    vorpak::Canvas canvas;
    // init clears the canvas, so the turned case cannot pass on pixels left by the plain one.
    canvas.init(16, 26);
    surfaces::blit(canvas, record(s.get(), 10, 20, 1, c.rotated));
    expectCanvas(canvas, c.expected);
  }
}

TEST(Blit, StoresTransparentPixelsInsteadOfBlending) {
  SurfacePtr s(rgbaSurface(2, 1, {10, 20, 30, 0, 40, 50, 60, 128}));
  vorpak::Canvas canvas;
  canvas.init(2, 1);
  // Fills the background with a value that blending would let through: under alpha 0 it would
  // survive in place of 10, 20, 30. The filter byte is filled as well and must still be 0xFF
  // afterwards, which shows that blit writes pixels only.
  canvas.pixels.assign(canvas.pixels.size(), 0xFF);
  surfaces::blit(canvas, record(s.get(), 0, 0, 0, false));
  EXPECT_EQ(canvas.pixels, (Bytes{0xFF, 10, 20, 30, 0, 40, 50, 60, 128}));
}

TEST(Blit, NegativePaddingDropsWhatFallsOutside) {
  SurfacePtr s(rgbaSurface(3, 2, sixPixels()));
  // Cell at (1, 0) with padding -1: source (j, i) goes to (j, i - 1). Row 0 of the source is
  // above the canvas, and F is one past the right edge, where a missing check would spill into row 1.
  vorpak::Canvas canvas;
  // Rows are 9 bytes here. F would go to (2, 0), offset 9, which is the filter byte of row 1 that
  // expectCanvas also checks.
  canvas.init(2, 2);
  surfaces::blit(canvas, record(s.get(), 1, 0, -1, false));
  expectCanvas(canvas, {{{0, 0}, kD}, {{1, 0}, kE}});

  // Turned, cell at (0, 0): source (j, i) goes to (i - 1, 1 - j); only the bottom row of the
  // source (i = 1) reaches column 0, for j = 0 and 1.
  canvas.init(2, 2);
  surfaces::blit(canvas, record(s.get(), 0, 0, -1, true));
  // E at (1, 1) goes to (0, 0) and D at (0, 1) to (0, 1). F at (2, 1) would need y = -1, and the
  // top row of the source x = -1, so both are dropped.
  expectCanvas(canvas, {{{0, 0}, kE}, {{0, 1}, kD}});
}

// An 8-bit palette surface: index k has colour (k*10, k*10+1, k*10+2).
SurfacePtr paletteSurface(const Bytes& indices, int width, int height) {
  SurfacePtr s(SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 8, 0, 0, 0, 0));
  SDL_Palette* palette = s->format->palette;
  // The casts wrap from k = 26 on (260 becomes 4), so colours are easy to predict only for low
  // indices. The tests here use 1 to 3.
  for (int k = 0; k < palette->ncolors; ++k)
    palette->colors[k] = SDL_Color{uint8_t(k * 10), uint8_t(k * 10 + 1), uint8_t(k * 10 + 2), 0};
  for (int y = 0; y < height; ++y)
    std::memcpy(static_cast<uint8_t*>(s->pixels) + y * s->pitch, indices.data() + width * y, width);
  return s;
}

// A keyed pixel gets alpha 0 but keeps its colour, here 20, 21, 22. Pixels that are not keyed come
// out with alpha 255, although the palette entries were filled with 0 in their fourth field.
TEST(Blit, ColourKeyedPixelsBecomeTransparent) {
  struct Case {
    const char* name;
    bool keyed;
    Bytes expected;
  };
  const Case cases[] = {
      {"keyed", true, {0, 10, 11, 12, 255, 20, 21, 22, 0, 30, 31, 32, 255}},
      // Without the key flag the key value is an ordinary, opaque colour.
      {"unkeyed", false, {0, 10, 11, 12, 255, 20, 21, 22, 255, 30, 31, 32, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SurfacePtr s = paletteSurface({1, 2, 3}, 3, 1);
    if (c.keyed) {
      // On a palette surface the key is a raw pixel value, so 2 means index 2 and not a colour.
      ASSERT_EQ(SDL_SetColorKey(s.get(), SDL_SRCCOLORKEY, 2), 0);
    }
    vorpak::Canvas canvas;
    canvas.init(3, 1);
    surfaces::blit(canvas, record(s.get(), 0, 0, 0, false));
    EXPECT_EQ(canvas.pixels, c.expected);
  }
}

TEST(Blit, ColourKeyComparesTheRawValue) {
  // A 32-bit surface without alpha: the top byte is unused, so 0x01FF8040 shows the same colour as
  // the key 0x00FF8040 and yet is not the key.
  SurfacePtr s(SDL_CreateRGBSurface(SDL_SWSURFACE, 2, 1, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0));
  // Both values decode to FF 80 40 through the three masks and differ only in the byte no mask
  // covers. A comparison of decoded colours would make both transparent; the raw one must key only
  // the first.
  const uint32_t raw[2] = {0x00FF8040, 0x01FF8040};
  std::memcpy(s->pixels, raw, sizeof raw);
  ASSERT_EQ(SDL_SetColorKey(s.get(), SDL_SRCCOLORKEY, 0x00FF8040), 0);
  vorpak::Canvas canvas;
  canvas.init(2, 1);
  surfaces::blit(canvas, record(s.get(), 0, 0, 0, false));
  EXPECT_EQ(canvas.pixels, (Bytes{0, 0xFF, 0x80, 0x40, 0, 0xFF, 0x80, 0x40, 255}));
}

// Puts media setup and shutdown around each test that loads images with IMG_Load. Surfaces local
// to a test body are freed before TearDown runs, and the temporary directory, being a member,
// outlives both.
class MediaTest : public testing::Test {
 protected:
  void SetUp() override { input::initMedia(); }
  void TearDown() override { input::quitMedia(); }
  fixtures::TempDir dir_;
};

TEST_F(MediaTest, ColourKeyFromPngTransparency) {
  struct Case {
    const char* name;
    Bytes png;
    Bytes expected;  // canvas bytes after a plain copy at (0, 0), padding 0
  };
  // Two ways a PNG can mark a single transparent colour: an alpha value per palette entry, or one
  // RGB triple. Both cases describe the same three pixels and expect the same canvas, with the
  // middle pixel at alpha 0 and its colour 4, 5, 6 kept.
  const Case cases[] = {
      // Palette with exactly one fully transparent entry: index 1.
      {"palette",
       fixtures::makePng(3, 1, 3, {0, 1, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {255, 0, 255}),
       {0, 1, 2, 3, 255, 4, 5, 6, 0, 7, 8, 9, 255}},
      // RGB with a transparent colour (4, 5, 6) given as three 16-bit samples.
      {"rgb",
       fixtures::makePng(3, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, {0, 4, 0, 5, 0, 6}),
       {0, 1, 2, 3, 255, 4, 5, 6, 0, 7, 8, 9, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / (std::string(c.name) + ".png");
    fixtures::writeFile(file, c.png);
    SurfacePtr s(IMG_Load(file.c_str()));
    ASSERT_TRUE(s) << IMG_GetError();
    // The copy is only a test of the key when the loader gave a keyed surface.
    ASSERT_TRUE(s->flags & SDL_SRCCOLORKEY);
    vorpak::Canvas canvas;
    canvas.init(3, 1);
    surfaces::blit(canvas, record(s.get(), 0, 0, 0, false));
    EXPECT_EQ(canvas.pixels, c.expected);
  }
}

// ---------------------------------------------------------------- compression

Bytes inflate(const Bytes& stream, size_t size) {
  Bytes out(size + 1);  // one spare byte, so a longer result shows as a wrong length
  // uncompress reads the capacity from length and writes the real size back into it. The spare
  // byte also gives an empty result a buffer to point at.
  uLongf length = out.size();
  EXPECT_EQ(uncompress(out.data(), &length, stream.data(), stream.size()), Z_OK);
  out.resize(length);
  return out;
}

TEST(Compress, InflatesBackToThePixels) {
  Bytes noise(200000);
  uint32_t state = 12345;
  // A linear congruential generator with a fixed start, so each run compresses the same bytes. The
  // unsigned arithmetic wraps modulo 2^32 by design, and the top byte is taken because the low
  // bits of such a generator repeat quickly.
  for (auto& b : noise) b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  // The inputs cover the extremes: nothing, one byte, a long run that shrinks to very little,
  // noise that hardly shrinks and so needs an output about as large as the input, and an
  // image-like pattern.
  const Bytes cases[] = {{}, {0}, Bytes(100000, 0), noise, fixtures::patternRgba(64, 64, 3)};
  for (const Bytes& pixels : cases) {
    const Bytes stream = output::compressPixels(pixels);
    EXPECT_EQ(inflate(stream, pixels.size()), pixels) << "size " << pixels.size();
  }
}

TEST(Compress, NamesZlibCodes) {
  // The last row lies outside the named codes. Zero, zlib's success value, counts as unknown here
  // too, as do the values just past either end, 3 and -7.
  const std::pair<int, const char*> cases[] = {
      {1, "stream end"},    {2, "need dict"},     {-1, "errno"},         {-2, "stream error"},
      {-3, "data error"},   {-4, "mem error"},    {-5, "buf error"},     {-6, "version error"},
      {0, "unknown error"}, {3, "unknown error"}, {-7, "unknown error"},
  };
  for (const auto& [code, name] : cases) EXPECT_STREQ(output::zlibErrorName(code), name) << code;
}

// ---------------------------------------------------------------- PNG file

// The file the writer must produce, assembled here with its own checksums.
Bytes expectedPng(uint32_t width, uint32_t height, const Bytes& stream) {
  Bytes png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // Appends one PNG chunk: length, type, data, checksum. The length counts the data alone, while
  // the checksum covers type and data, which is why start is taken after the length has been
  // written.
  auto chunk = [&](const char* type, const Bytes& data) {
    put32be(png, static_cast<uint32_t>(data.size()));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put32be(png, static_cast<uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
  };
  Bytes header;
  put32be(header, width);
  put32be(header, height);
  // Bit depth 8, colour type 6 (RGBA), then the standard compression and filter methods and no
  // interlacing. With the two sizes this makes the 13 bytes of an IHDR.
  header.insert(header.end(), {8, 6, 0, 0, 0});
  chunk("IHDR", header);
  chunk("IDAT", stream);
  chunk("IEND", {});
  return png;
}

class PngFile : public testing::Test {
 protected:
  fixtures::TempDir dir_;
};

// The canvas's stream as the plain PNG writes it: the file made in memory, then saved.
void savePng(const vorpak::Canvas& canvas, const Bytes& stream, const std::string& path) {
  // Colour type 6 is RGBA, matching the header that expectedPng builds.
  output::savePngFile(
      output::pngFileBytes({static_cast<uint32_t>(canvas.width), static_cast<uint32_t>(canvas.height), 6}, {},
                           stream),
      path);
}

TEST_F(PngFile, WritesSignatureHeaderDataAndEnd) {
  const std::pair<int, int> sizes[] = {{1, 1}, {256, 256}, {5, 3}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    vorpak::Canvas canvas;
    canvas.init(w, h);
    surfaces::setPixel(canvas, 0, 0, 1, 2, 3, 4);
    // On the 1 x 1 canvas this is the same pixel as the one above, and the second colour replaces
    // the first.
    surfaces::setPixel(canvas, w - 1, h - 1, 250, 251, 252, 253);
    const Bytes stream = output::compressPixels(canvas.pixels);
    const fs::path file = dir_ / "out.png";
    savePng(canvas, stream, file.string());
    const Bytes got = fixtures::readFile(file);
    // The fixed part is 57 bytes: 8 of signature, 25 of IHDR (12 of framing and 13 of data), 12
    // around the IDAT data and 12 for the empty IEND. It is an ASSERT because the check of the
    // last 12 bytes steps back from the end.
    ASSERT_EQ(got.size(), 57 + stream.size());
    EXPECT_EQ(got, expectedPng(w, h, stream));
    EXPECT_EQ(Bytes(got.end() - 12, got.end()),
              (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
  }
}

TEST_F(PngFile, HeaderBytesOfKnownSizes) {
  vorpak::Canvas canvas;
  canvas.init(1, 1);
  Bytes stream = output::compressPixels(canvas.pixels);
  savePng(canvas, stream, (dir_ / "one.png").string());
  const Bytes one = fixtures::readFile(dir_ / "one.png");
  // Signature and IHDR together take 8 + 25 = 33 bytes, the range sliced next.
  ASSERT_GE(one.size(), 33u);
  // Length, type, data and the CRC of a 1x1 RGBA header, which is a well-known constant.
  EXPECT_EQ(Bytes(one.begin() + 8, one.begin() + 33),
            (Bytes{0, 0, 0, 0x0D, 'I', 'H', 'D', 'R', 0,    0,    0,    1,   0,
                   0, 0, 1, 8,    6,   0,   0,   0,   0x1F, 0x15, 0xC4, 0x89}));

  // 256 needs the second-lowest byte, so a width or height written in the wrong byte order shows
  // up. The two fields begin at 16, after the signature, the chunk length and the chunk type.
  canvas.init(256, 256);
  stream = output::compressPixels(canvas.pixels);
  savePng(canvas, stream, (dir_ / "big.png").string());
  const Bytes big = fixtures::readFile(dir_ / "big.png");
  ASSERT_GE(big.size(), 24u);
  EXPECT_EQ(Bytes(big.begin() + 16, big.begin() + 24), (Bytes{0, 0, 1, 0, 0, 0, 1, 0}));
}

TEST_F(PngFile, TruncatesAnExistingFile) {
  const fs::path file = dir_ / "old.png";
  // Far longer than the PNG of a 2 x 2 canvas, so a leftover tail would make the comparison fail.
  fixtures::writeFile(file, Bytes(10000, 0x77));
  vorpak::Canvas canvas;
  canvas.init(2, 2);
  const Bytes stream = output::compressPixels(canvas.pixels);
  savePng(canvas, stream, file.string());
  EXPECT_EQ(fixtures::readFile(file), expectedPng(2, 2, stream));
}

TEST_F(PngFile, ReportsFilesThatCannotBeWritten) {
  vorpak::Canvas canvas;
  canvas.init(1, 1);
  const Bytes stream = output::compressPixels(canvas.pixels);
  // The parent directory does not exist, so opening fails before anything is written, and no file
  // may appear afterwards.
  const std::string missing = (dir_ / "nope" / "x.png").string();
  EXPECT_EQ(errorOf([&] { savePng(canvas, stream, missing); }),
            "Cannot open file `" + missing + "' in mode `w' (No such file or directory)");
  EXPECT_FALSE(fs::exists(missing));

  // On Linux, /dev/full can be opened but refuses writes with a "no space" error, so this reaches
  // the failure after a successful open. Where the device is absent, the checks above have already
  // run.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(errorOf([&] { savePng(canvas, stream, "/dev/full"); }), " (No space left on device)");
}

// ---------------------------------------------------------------- tables

vorpak::Sprite row(const std::string& name, int x, int y, int padding, int w, int h, bool rotated) {
  // The table tests give the cell corner and the padding separately. The writers are expected to
  // output x + padding and y + padding: (0, 32) with padding 1 is listed as 1, 33.
  vorpak::Sprite a;
  a.placed = true;
  a.name = name;
  a.x = x;
  a.y = y;
  a.padding = padding;
  a.width = w;
  a.height = h;
  a.rotated = rotated;
  return a;
}

// What one table writer produced: the bytes read back from disk and, for the binary form, the
// returned number as text. out stays empty for CSV.
struct Saved {
  Bytes file;
  std::string out;
};

// The table written, and the line the report prints after it (the binary table's magic).
Saved save(const fs::path& file, int32_t w, int32_t h, const std::vector<vorpak::Sprite>& rows, bool binary) {
  Saved saved;
  if (binary)
    saved.out = std::to_string(formats::saveBinaryTable(file.string(), w, h, rows)) + "\n";
  else
    formats::saveCsvTable(file.string(), w, h, rows);
  saved.file = fixtures::readFile(file);
  return saved;
}

// Writes without reading back, unlike save, so it can be aimed at a target such as /dev/full where
// only the raised error matters.
void saveTable(const std::string& file, int32_t w, int32_t h, const std::vector<vorpak::Sprite>& rows,
               bool binary) {
  if (binary)
    formats::saveBinaryTable(file, w, h, rows);
  else
    formats::saveCsvTable(file, w, h, rows);
}

// A binary record: length, name bytes, then five little-endian i32.
Bytes binaryRecord(const std::string& name, std::array<int32_t, 5> values) {
  Bytes out(4 + name.size() + 20);
  size_t at = 0;
  auto put = [&](uint32_t v) {
    // Least significant byte first, the reverse of put32be. A negative value goes through its
    // two's complement form: -2 becomes FE FF FF FF.
    for (int s = 0; s < 32; s += 8) out[at++] = static_cast<uint8_t>(v >> s);
  };
  put(static_cast<uint32_t>(name.size()));
  // The length written before counts these bytes, and no terminator follows them.
  for (char c : name) out[at++] = static_cast<uint8_t>(c);
  for (int32_t v : values) put(static_cast<uint32_t>(v));
  return out;
}

class Tables : public testing::Test {
 protected:
  fixtures::TempDir dir_;
  // A consistent 64 x 64 layout with padding 1. a.png is 30 x 62 but lies turned, so its cell is
  // 64 wide and 32 high; b.png starts below it at y = 32, and c.png at x = 20 + 2 = 22.
  const std::vector<vorpak::Sprite> three_ = {row("a.png", 0, 0, 1, 30, 62, true),
                                              row("b.png", 0, 32, 1, 20, 20, false),
                                              row("c.png", 22, 32, 1, 20, 20, false)};
};

TEST_F(Tables, CsvOfThreeImages) {
  const Saved s = save(dir_ / "t.csv", 64, 64, three_, false);
  // The header line holds width, height and count. Each row then has name, left, top, width,
  // height and the turned flag, with the size given as it was before turning: a.png stays 30,62.
  // Lines end in CR LF.
  EXPECT_EQ(s.file, bytesOf("64,64,3\r\na.png,1,1,30,62,1\r\nb.png,1,33,20,20,0\r\nc.png,23,33,20,20,0\r\n"));
  EXPECT_EQ(s.file.size(), 69u);
}

TEST_F(Tables, BinaryOfThreeImages) {
  const Saved s = save(dir_ / "t.vorp", 64, 64, three_, true);
  const Bytes expected = {
      0x56, 0x4F, 0x52, 0x50, 0x40, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,  //
      0x05, 0x00, 0x00, 0x00, 'a',  '.',  'p',  'n',  'g',  0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,  //
      0x00, 0x1E, 0x00, 0x00, 0x00, 0x3E, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,                    //
      0x05, 0x00, 0x00, 0x00, 'b',  '.',  'p',  'n',  'g',  0x01, 0x00, 0x00, 0x00, 0x21, 0x00, 0x00,  //
      0x00, 0x14, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                    //
      0x05, 0x00, 0x00, 0x00, 'c',  '.',  'p',  'n',  'g',  0x17, 0x00, 0x00, 0x00, 0x21, 0x00, 0x00,  //
      0x00, 0x14, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  };
  // Checks the hand-typed bytes themselves: a 16-byte header and three records of 4 + 5 + 20 = 29
  // bytes.
  ASSERT_EQ(expected.size(), 103u);
  EXPECT_EQ(s.file, expected);
  // The first four bytes, "VORP", read as one little-endian integer: 0x50524F56 is 1347571542.
  EXPECT_EQ(s.out, "1347571542\n");
}

TEST_F(Tables, EmptyList) {
  // Without sprites both formats still write a complete header with a count of 0.
  EXPECT_EQ(save(dir_ / "e.csv", 1, 1, {}, false).file, bytesOf("1,1,0\r\n"));
  EXPECT_EQ(save(dir_ / "e.vorp", 1, 1, {}, true).file,
            (Bytes{'V', 'O', 'R', 'P', 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Tables, UnusualRecords) {
  struct Case {
    const char* what;
    vorpak::Sprite record;
    std::string csvLine;
    Bytes binaryRecord;
  };
  // Negative padding moves the image outside its cell corner: 0 - 2 = -2 and 1 - 2 = -1 are stored
  // as signed numbers. A comma in a name goes into the CSV as it stands, without quotes; the
  // binary record relies on its length and needs no separator.
  const Case cases[] = {
      {"negative padding", row("n.png", 0, 1, -2, 5, 6, false), "n.png,-2,-1,5,6,0\r\n",
       binaryRecord("n.png", {-2, -1, 5, 6, 0})},
      // L counts bytes: "é" is two of them.
      {"utf-8 name",
       row("\xC3\xA9.png", 3, 4, 0, 7, 2, true),
       "\xC3\xA9.png,3,4,7,2,1\r\n",
       {6, 0, 0, 0, 0xC3, 0xA9, '.', 'p', 'n', 'g', 3, 0, 0, 0, 4,
        0, 0, 0, 7, 0,    0,    0,   2,   0,   0,   0, 1, 0, 0, 0}},
      {"comma in name", row("a,b.bmp", 8, 0, 1, 1, 1, false), "a,b.bmp,9,1,1,1,0\r\n",
       binaryRecord("a,b.bmp", {9, 1, 1, 1, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(save(dir_ / "u.csv", 16, 16, {c.record}, false).file, bytesOf("16,16,1\r\n" + c.csvLine));
    Bytes binary = {'V', 'O', 'R', 'P', 16, 0, 0, 0, 16, 0, 0, 0, 1, 0, 0, 0};
    binary.insert(binary.end(), c.binaryRecord.begin(), c.binaryRecord.end());
    EXPECT_EQ(save(dir_ / "u.vorp", 16, 16, {c.record}, true).file, binary);
  }
}

TEST_F(Tables, TruncatesAnExistingFile) {
  fixtures::writeFile(dir_ / "old.csv", Bytes(500, 'x'));
  fixtures::writeFile(dir_ / "old.vorp", Bytes(500, 'x'));
  // The old files are longer than the new tables (7 characters plus a line end or 16 bytes against
  // 500), so remaining bytes would be noticed.
  EXPECT_EQ(save(dir_ / "old.csv", 1, 1, {}, false).file, bytesOf("1,1,0\r\n"));
  EXPECT_EQ(save(dir_ / "old.vorp", 1, 1, {}, true).file.size(), 16u);
}

TEST_F(Tables, ReportsFilesThatCannotBeWritten) {
  const std::string missing = (dir_ / "nope" / "t").string();
  struct Case {
    std::string file;
    bool binary;
    std::string message;
  };
  std::vector<Case> cases = {
      {missing, false, "Cannot open file `" + missing + "' in mode `w' (No such file or directory)"},
      {missing, true, "Cannot open file `" + missing + "' in mode `wb' (No such file or directory)"},
  };
  // The two writers report a full device differently: for CSV the error comes from the flush and
  // names the file, for the binary table it carries the system's text alone.
  if (fs::exists("/dev/full")) {
    cases.push_back({"/dev/full", false, "Could not flush file `/dev/full' (No space left on device)"});
    cases.push_back({"/dev/full", true, " (No space left on device)"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + (c.binary ? " binary" : " csv"));
    const std::string message = errorOf([&] { saveTable(c.file, 64, 64, three_, c.binary); });
    EXPECT_EQ(message, c.message);
  }
  EXPECT_FALSE(fs::exists(missing));
}

// ---------------------------------------------------------------- a whole run

struct Source {
  std::string name;
  int width, height;
  // The encoded image placed in the input directory; rgba below must describe the same pixels.
  Bytes file;
  Bytes rgba;  // the pixels the atlas must hold, top row first
};

std::vector<Source> sources() {
  std::vector<Source> out;
  auto rgbaPng = [&](const std::string& name, int w, int h, uint8_t seed) {
    Bytes rgba = fixtures::patternRgba(w, h, seed);
    out.push_back({name, w, h, fixtures::makeRgbaPng(w, h, rgba), rgba});
  };
  rgbaPng("wide.png", 9, 4, 1);
  rgbaPng("tall.png", 6, 31, 2);  // long enough that the packer lays it on its side
  rgbaPng("dot.png", 1, 1, 3);
  rgbaPng("square.png", 5, 5, 4);
  // A fully transparent pixel in an RGBA image keeps its colour.
  out[0].rgba[3] = 0;
  // Encoded again after the change, so that the file and the expected pixels still agree.
  out[0].file = fixtures::makeRgbaPng(9, 4, out[0].rgba);

  Bytes rgb, bmpRgba;
  for (int k = 0; k < 6 * 4; ++k) {
    // With k up to 23 nothing wraps. The three channels follow different patterns, so swapped
    // channels or rows do not compare equal. The BMP carries no alpha, so 255 is expected.
    const uint8_t r = uint8_t(200 - k), g = uint8_t(3 * k), b = uint8_t(k ^ 0x55);
    rgb.insert(rgb.end(), {r, g, b});
    bmpRgba.insert(bmpRgba.end(), {r, g, b, 255});
  }
  out.push_back({"photo.bmp", 6, 4, fixtures::makeBmp24(6, 4, rgb), bmpRgba});

  // Palette: index 2 is the one fully transparent entry.
  const Bytes palette = {90, 91, 92, 100, 101, 102, 110, 111, 112, 120, 121, 122};
  // Two rows of four, 0 1 2 3 and 2 1 0 3. Index 2 sits at a different column in each, so a
  // flipped image would put the transparent pixels in the wrong places.
  const Bytes indices = {0, 1, 2, 3, 2, 1, 0, 3};
  Bytes palRgba;
  for (uint8_t k : indices)
    palRgba.insert(palRgba.end(),
                   {palette[3 * k], palette[3 * k + 1], palette[3 * k + 2], uint8_t(k == 2 ? 0 : 255)});
  out.push_back(
      {"keyed.png", 4, 2, fixtures::makePng(4, 2, 3, indices, palette, {255, 255, 0, 255}), palRgba});
  return out;
}

struct TableRow {
  std::string name;
  int32_t left, top, width, height, turned;
  // Lets the test compare the CSV rows with the binary rows as whole vectors, order included.
  bool operator==(const TableRow&) const = default;
};

struct Table {
  int32_t width = 0, height = 0;
  std::vector<TableRow> rows;
};

// Reads a CSV table back without using the product's code. The first line must have three fields
// and each later one six. On a malformed line it records a failure and returns what it has,
// because ASSERT macros cannot be used in a function that returns a value.
Table parseCsv(const std::string& text) {
  Table t;
  std::istringstream in(text);
  std::string line;
  size_t count = 0;
  // Splits at each comma and knows no quoting, so it suits only names without commas, as in
  // sources().
  auto fields = [](const std::string& l) {
    std::vector<std::string> f;
    std::stringstream ss(l);
    for (std::string item; std::getline(ss, item, ',');) f.push_back(item);
    return f;
  };
  bool first = true;
  while (std::getline(in, line)) {
    // getline removes the LF only. The CR is required here and then removed, so it does not end up
    // in the last field.
    EXPECT_TRUE(!line.empty() && line.back() == '\r') << line;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto f = fields(line);
    if (first) {
      EXPECT_EQ(f.size(), 3u) << line;
      if (f.size() != 3) return t;
      t.width = std::stoi(f[0]), t.height = std::stoi(f[1]), count = std::stoul(f[2]);
      first = false;
      continue;
    }
    EXPECT_EQ(f.size(), 6u) << line;
    if (f.size() != 6) return t;
    t.rows.push_back(
        {f[0], std::stoi(f[1]), std::stoi(f[2]), std::stoi(f[3]), std::stoi(f[4]), std::stoi(f[5])});
  }
  // The count announced in the header must match the rows that follow.
  EXPECT_EQ(t.rows.size(), count);
  return t;
}

Table parseBinary(const Bytes& b) {
  Table t;
  size_t at = 0;
  bool ok = true;
  // Reads the next little-endian integer and moves at past it. When fewer than four bytes remain
  // it clears ok and returns 0, so the callers need no check of their own after each read.
  auto u32 = [&]() -> uint32_t {
    if (at + 4 > b.size()) {
      ok = false;
      return 0;
    }
    const uint32_t v =
        b[at] | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
    at += 4;
    return v;
  };
  EXPECT_EQ(u32(), 0x50524F56u);  // "VORP"
  // Each call advances at, so the reads must happen in file order; the comma operator guarantees
  // left to right here.
  t.width = int32_t(u32()), t.height = int32_t(u32());
  const uint32_t count = u32();
  // Testing ok as well stops the loop at the end of the data, even if a damaged count claims
  // millions of records.
  for (uint32_t k = 0; ok && k < count; ++k) {
    const uint32_t length = u32();
    if (at + length > b.size()) break;
    TableRow r;
    r.name.assign(b.begin() + at, b.begin() + at + length);
    at += length;
    r.left = int32_t(u32()), r.top = int32_t(u32()), r.width = int32_t(u32()), r.height = int32_t(u32());
    r.turned = int32_t(u32());
    // A record cut short is not kept, since its missing fields were only filled with zeros.
    if (ok) t.rows.push_back(r);
  }
  EXPECT_TRUE(ok && at == b.size()) << "binary table ends at " << at << " of " << b.size();
  return t;
}

Rgba surfaceRgba(SDL_Surface* s, int x, int y) {
  // Assumes 4 bytes per pixel, which the caller asserts first. SDL_GetRGBA then decodes by the
  // surface's own masks, so the channel order the loader chose does not matter.
  const auto* p = static_cast<const uint8_t*>(s->pixels) + y * s->pitch + x * 4;
  uint32_t raw;
  std::memcpy(&raw, p, 4);
  Rgba c;
  SDL_GetRGBA(raw, s->format, &c[0], &c[1], &c[2], &c[3]);
  return c;
}

// One set of command-line options with what must follow from it: whether turned images are allowed
// and how much padding each image keeps. turns and padding have to be kept in step with options by
// hand.
struct RunCase {
  const char* what;
  std::vector<std::string> options;
  bool turns;
  int padding;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.what; }

// Built on MediaTest because the test loads the finished atlas with IMG_Load, and on the parameter
// interface to run once per RunCase.
class WholeRun : public MediaTest, public testing::WithParamInterface<RunCase> {};

TEST_P(WholeRun, AtlasHoldsEverySourcePixelAndNothingElse) {
  const RunCase& rc = GetParam();
  fs::create_directory(dir_ / "in");
  const std::vector<Source> srcs = sources();
  for (const Source& s : srcs) fixtures::writeFile(dir_ / "in" / s.name, s.file);

  std::vector<std::string> args = rc.options;
  args.push_back("in");
  // The program runs inside the temporary directory, so "in" is relative to it, and the results
  // appear there under names made from the input's: in_assign.csv, in_assign.vorp and
  // in_atlas.png.
  const auto r = fixtures::runVorpak(args, dir_.path());
  ASSERT_EQ(r.status, 0) << r.err;

  const Table csv = parseCsv(fixtures::readText(dir_ / "in_assign.csv"));
  const Table bin = parseBinary(fixtures::readFile(dir_ / "in_assign.vorp"));
  EXPECT_EQ(bin.width, csv.width);
  EXPECT_EQ(bin.height, csv.height);
  // With both tables proved equal, the rest of the test needs to follow only the CSV rows.
  EXPECT_EQ(bin.rows, csv.rows);
  ASSERT_EQ(csv.rows.size(), srcs.size());

  SurfacePtr atlas(IMG_Load((dir_ / "in_atlas.png").c_str()));
  ASSERT_TRUE(atlas) << IMG_GetError();
  ASSERT_EQ(atlas->format->BytesPerPixel, 4);
  ASSERT_EQ(atlas->w, csv.width);
  ASSERT_EQ(atlas->h, csv.height);
  ASSERT_EQ(atlas->w, atlas->h);

  // One flag per atlas pixel, row by row. It reveals two images sharing a pixel and afterwards
  // tells which pixels belong to no image.
  std::vector<bool> covered(static_cast<size_t>(atlas->w) * atlas->h, false);
  std::map<std::string, int> seen;
  int turnedRows = 0;
  for (const TableRow& row : csv.rows) {
    SCOPED_TRACE(row.name);
    ++seen[row.name];
    const auto src =
        std::find_if(srcs.begin(), srcs.end(), [&](const Source& s) { return s.name == row.name; });
    // Must stop the test on failure, because src is dereferenced below.
    ASSERT_NE(src, srcs.end());
    ASSERT_EQ(row.width, src->width);
    ASSERT_EQ(row.height, src->height);
    // The packer decides the turns; without them allowed, none may appear.
    EXPECT_TRUE(row.turned == 0 || (rc.turns && row.turned == 1)) << row.turned;
    turnedRows += row.turned;
    // Every cell keeps at least its padding to the atlas edge.
    EXPECT_GE(row.left, rc.padding);
    EXPECT_GE(row.top, rc.padding);
    for (int i = 0; i < src->height; ++i)
      for (int j = 0; j < src->width; ++j) {
        // Source (j, i) lies at (left + j, top + i) when plain and at (left + i, top + width - 1 -
        // j) when turned, the same quarter turn as in the Blit tests. A turned tall.png, 6 x 31,
        // covers 31 x 6 pixels, and its pixel (0, 0) is at (left, top + 5).
        const int x = row.turned ? row.left + i : row.left + j;
        const int y = row.turned ? row.top + src->width - 1 - j : row.top + i;
        // Checked before x and y are used as indexes into the atlas and into covered.
        ASSERT_TRUE(x >= 0 && y >= 0 && x < atlas->w && y < atlas->h) << x << "," << y;
        const size_t k = static_cast<size_t>(4) * (i * src->width + j);
        const Rgba want{src->rgba[k], src->rgba[k + 1], src->rgba[k + 2], src->rgba[k + 3]};
        // Colour is compared for transparent pixels too, so an atlas that cleared them to black
        // would fail.
        EXPECT_EQ(surfaceRgba(atlas.get(), x, y), want) << "source (" << j << ", " << i << ")";
        EXPECT_FALSE(covered[static_cast<size_t>(y) * atlas->w + x]) << "overlap at " << x << "," << y;
        covered[static_cast<size_t>(y) * atlas->w + x] = true;
      }
  }
  // operator[] yields 0 for a name that never appeared, so a missing image and one listed twice
  // both fail here.
  for (const Source& s : srcs) EXPECT_EQ(seen[s.name], 1) << s.name;
  // The turned copy is only checked when some image lies turned.
  if (rc.turns) {
    EXPECT_GT(turnedRows, 0);
  }
  // What no image covers, padding included, must be fully zero: transparent and black.
  for (int y = 0; y < atlas->h; ++y)
    for (int x = 0; x < atlas->w; ++x)
      if (!covered[static_cast<size_t>(y) * atlas->w + x]) {
        EXPECT_EQ(surfaceRgba(atlas.get(), x, y), (Rgba{0, 0, 0, 0}))
            << "outside the images at " << x << "," << y;
      }
}

// The default run expects turning allowed and padding 1; the other cases change one of these at a
// time. The lambda uses what as the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Options, WholeRun,
    testing::Values(RunCase{"defaults", {}, true, 1}, RunCase{"noTurns", {"-n"}, false, 1},
                    RunCase{"padding3", {"-p", "3"}, true, 3}, RunCase{"padding0", {"-p", "0"}, true, 0}),
    [](const testing::TestParamInfo<RunCase>& info) { return std::string(info.param.what); });

}  // namespace

// Image writers for the decode tests, made from the formats' public descriptions and sharing
// no code with the program, so a decoding fault cannot hide behind the same mistake on both
// sides; plus a reader for the 8-bit RGBA PNG the program writes.
//
// Every writer takes known RGBA pixels and refuses (std::invalid_argument) pixels its format
// cannot hold exactly, so the picture given is always the picture a correct decoder returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace encoders {

using Bytes = std::vector<uint8_t>;

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

std::string describe(const Rgba& p);  // "(r,g,b,a)"

// Row-major, top row first.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<Rgba> pixels;
  const Rgba& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Colour type 0 (grey; depth 1, 2, 4, 8, 16), 2 (RGB; 8, 16), 3 (palette; 1, 2, 4, 8),
// 4 (grey + alpha; 8, 16) or 6 (RGBA; 8, 16); Adam7 when interlaced. What each needs:
// - grey types: r == g == b; below 8 bits a level that is a multiple of 255 / (2^depth - 1).
// - 16 bits: each channel is written as v * 257, which every decoder reduces to v again.
// - types 0 and 2: alpha is 255 or 0, and all alpha-0 pixels share one colour that no opaque
//   pixel has; it is written as the tRNS key. No alpha-0 pixel, no tRNS.
// - type 3: at most 2^depth distinct pixels; the palette holds them in order of first
//   appearance, and tRNS runs to the last entry that is not opaque, if any is.
// Rows cycle through all five filter types, so a reader's unfiltering is exercised too.
struct PngFormat {
  int colorType = 6;
  int bitDepth = 8;
  bool interlaced = false;
};
Bytes encodePng(const Picture& picture, const PngFormat& format);

// A BMP with the 40-byte information header. All pixels must be opaque.
// - 1, 4, 8 bits: palette of the distinct colours (biClrUsed = their count), uncompressed or
//   Rle (RLE8 for 8 bits, RLE4 for 4; bottom-up only, as the format demands). The RLE writer
//   uses runs, absolute stretches and end-of-line codes, never deltas.
// - 16 bits: Rgb is 5-5-5 without masks; Bitfields555 and Bitfields565 give the masks. Each
//   channel must be an n-bit value widened by repeating its top bits (q << (8 - n) | ...).
// - 24 bits; 32 bits (BI_RGB, the fourth byte of each pixel is reservedByte, which the
//   format says to ignore).
enum class BmpCompression { Rgb, Rle, Bitfields555, Bitfields565 };
struct BmpFormat {
  int bitCount = 24;
  BmpCompression compression = BmpCompression::Rgb;
  bool topDown = false;
  uint8_t reservedByte = 0;
};
Bytes encodeBmp(const Picture& picture, const BmpFormat& format);

// An 8-bit RGBA PNG of pseudo-random pixels, its data deflated at zlib's fastest level: quick
// to make in any size, and as slow as a picture can be for anyone to compress again.
Bytes noisePng(int width, int height, uint32_t seed);

// Widens an n-bit channel value to 8 bits by repeating its top bits, as 5-5-5 and 5-6-5
// pixels are read.
uint8_t widen(unsigned value, int bits);

// Decodes a non-interlaced 8-bit RGBA PNG: chunk CRCs checked, IDAT chunks joined, inflated
// with zlib, all five filter types undone. Throws std::runtime_error on anything else.
Picture decodeRgbaPng(const Bytes& png);

}  // namespace encoders

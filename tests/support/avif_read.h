// An AVIF file decoded to straight 8-bit RGBA by libavif (with dav1d or libgav1), for the tests
// that check the pictures vorpak writes: the reader engines and browsers use, not the program's.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace avifread {

struct Rgba8 {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // row-major, top row first, no gaps
  bool yuv444 = false;        // stored without chroma subsampling
  bool identity = false;      // stored with the identity matrix (RGB as is)
};

// Throws std::runtime_error naming libavif's reason when the file does not decode.
Rgba8 decode(const std::vector<uint8_t>& file);

}  // namespace avifread

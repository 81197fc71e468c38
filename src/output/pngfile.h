// A whole PNG file in memory, from its header fields and its compressed image data.
//
// Layout: signature, IHDR (width, height, bit depth 8, colourType, compression 0, filter 0,
// interlace 0), then PLTE (3 bytes a colour) and tRNS (1 alpha a colour, up to the last colour
// that is not opaque; left out when all are) for colour type 3, one IDAT, IEND. Every chunk
// carries its CRC-32 over type and data. Limits: width and height 1 to 2^31 - 1; a palette of
// 1 to 256 colours for colour type 3 and none otherwise; IDAT below 2^31 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace output {

struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t colourType = 6;  // 6 RGBA, 3 palette
};

using PaletteColour = std::array<uint8_t, 4>;  // straight RGBA

std::vector<uint8_t> pngFileBytes(const PngHeader& header, const std::vector<PaletteColour>& palette,
                                  const std::vector<uint8_t>& idat);

// The bytes of image data (all IDAT chunks' data) in a file pngFileBytes made.
size_t pngImageDataSize(const std::vector<uint8_t>& file);

}  // namespace output

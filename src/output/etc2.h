// The colour half of an ETC2 block (the whole of an ETC2 RGB8 block, the second 8 bytes of an
// RGBA8 one), in the layout Khronos publishes: one big-endian 64-bit word whose mode is told by
// the differential bit (bit 33) and by which of the differential base colours overflows:
//   individual    two 4-bit colours, each half of the block with its modifier table
//   differential  a 5-bit colour and a 3-bit signed difference to the second half's
//   T             R + dR outside 0..31: two 4-bit colours, paints C1, C2 + d, C2, C2 - d
//   H             G + dG outside 0..31: two 4-bit colours, paints C1 + d, C1 - d, C2 + d, C2 - d;
//                 the lowest bit of d's index is whether C1 >= C2
//   planar        B + dB outside 0..31: colours at three corners (6, 7, 6 bits), the rest
//                 interpolated
// Pixel indices (bits 31..0) run down the columns: pixel (x, y) has its high bit at 16 + 4x + y
// and its low bit at 4x + y.
//
// The encoder tries every mode around the block's own colours (mean, principal split, least
// squares plane) and keeps the least weighted squared error, so that pixels that do not show
// cost nothing and a premultiplied page's colours stay under their alpha.
#pragma once

#include <cstdint>

namespace output {

struct EtcTarget {
  const uint8_t* rgb;      // 16 pixels in rows (rgb[3 * (x + 4 * y) + c])
  const uint32_t* weight;  // 16 weights: how much each pixel's colour error counts (0: not at all)
  const uint8_t* ceiling;  // nullptr, or 16 values each channel should decode at most to (the
                           // decoded alpha of a premultiplied block); exceeding costs dearly
};

// Writes the 8 bytes to block and the colours they decode to into decoded (rows, 48 bytes).
void encodeEtc2Colour(const EtcTarget& target, uint8_t block[8], uint8_t decoded[48]);

}  // namespace output

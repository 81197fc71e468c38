// The alpha half of an ETC2 RGBA8 block (EAC), in the block layout Khronos publishes, laid
// out: 8 bytes, read as one big-endian 64-bit word,
//   bits 63..56  base codeword (0 to 255)
//   bits 55..52  multiplier (1 to 15; this encoder never writes 0)
//   bits 51..48  modifier table index (0 to 15)
//   bits 47..0   sixteen 3-bit modifier indices, pixel a first; pixels are taken down each
//                column of the 4x4 block, left column first: a = (0,0), b = (0,1), ... p = (3,3)
// A pixel's alpha is clamp(base + table[index] * multiplier, 0, 255).
//
// The encoder searches every table and multiplier around the block's range and keeps the least
// squared error; a block of one alpha value is stored exactly.
#pragma once

#include <cstdint>

namespace output {

// alpha: the block's 16 values in rows (alpha[x + 4 * y]). Writes the 8 bytes to block and the
// values they decode to into decoded (same order).
void encodeEacAlpha(const uint8_t alpha[16], uint8_t block[8], uint8_t decoded[16]);

}  // namespace output

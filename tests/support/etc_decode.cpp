/*
 * Packs the 8 bytes of a block into one 64-bit word and reads everything else out of it as bit
 * fields. The mode is settled once for the whole block, then each of the 16 pixels is computed on
 * its own from the word, its position and, outside planar mode, its 2-bit index. No state is kept
 * between calls. The mode has to be known first because the same bits mean different things in
 * different modes.
 */
#include "support/etc_decode.h"

#include <algorithm>

namespace etcdecode {

namespace {

// Field of `width` bits whose lowest bit is `low` in the big-endian 64-bit block.
int field(uint64_t word, int low, int width) { return static_cast<int>((word >> low) & ((1u << width) - 1)); }
// Reads 3 bits as two's complement, so 0..3 stay and 4..7 become -4..-1; 6 gives -2.
int signed3(int v) { return v >= 4 ? v - 8 : v; }
// Repeats the top bits below the value so that the largest input reaches 255: for 5 bits, 17 gives
// 136 | 4 = 140 and 31 gives 248 | 7 = 255. The second shift needs bits to be at least 4.
int widen(int v, int bits) { return (v << (8 - bits)) | (v >> (2 * bits - 8)); }
uint8_t clip(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Columns follow the pixel index: its high bit picks the sign and its low bit the larger step,
// hence the order +small, +large, -small, -large.
const int kIntensity[8][4] = {{2, 8, -2, -8},       {5, 17, -5, -17},    {9, 29, -9, -29},
                              {13, 42, -13, -42},   {18, 60, -18, -60},  {24, 80, -24, -80},
                              {33, 106, -33, -106}, {47, 183, -47, -183}};
const int kDistance[8] = {3, 6, 11, 16, 23, 32, 41, 64};

// The 2-bit index of pixel (x, y): high bit in bits 16..31, low bit in 0..15, down the columns.
int pixelIndex(uint64_t word, int x, int y) {
  // Pixel (2, 1) has k = 9, so its high bit is bit 25 and its low bit is bit 9.
  const int k = x * 4 + y;
  return field(word, 16 + k, 1) * 2 + field(word, k, 1);
}

}  // namespace

Mode decodeEtc2Rgb(const uint8_t block[8], uint8_t rgb[48]) {
  uint64_t word = 0;
  for (int i = 0; i < 8; ++i) word = word * 256 + block[i];
  const bool diff = field(word, 33, 1) == 1;
  const int r = field(word, 59, 5) + signed3(field(word, 56, 3));
  const int g = field(word, 51, 5) + signed3(field(word, 48, 3));
  const int b = field(word, 43, 5) + signed3(field(word, 40, 3));
  // With the diff bit set, a sum outside 0..31 is no colour but the signal for another mode: red
  // 30 + 3 = 33 selects T. The order of the tests matters, since a block whose red and green both
  // overflow is T, not H. With the bit clear the sums mean nothing, so it is tested first.
  Mode mode = !diff               ? Mode::Individual
              : (r < 0 || r > 31) ? Mode::T
              : (g < 0 || g > 31) ? Mode::H
              : (b < 0 || b > 31) ? Mode::Planar
                                  : Mode::Differential;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      uint8_t* out = rgb + 3 * (x + 4 * y);
      int colour[3] = {};
      switch (mode) {
        case Mode::Individual:
        case Mode::Differential: {
          const bool flipped = field(word, 32, 1) == 1;
          // Flipped blocks split into top and bottom halves, others into left and right; each half
          // has its own base colour and table.
          const int second = flipped ? (y >= 2) : (x >= 2);
          const int table = second ? field(word, 34, 3) : field(word, 37, 3);
          for (int c = 0; c < 3; ++c) {
            int base;
            if (mode == Mode::Individual) {
              base = widen(field(word, (second ? 56 : 60) - 8 * c, 4), 4);
            } else {
              const int five = field(word, 59 - 8 * c, 5);
              // The sum stays within 0..31 here, because a block that leaves that range was given
              // another mode above.
              base = widen(second ? five + signed3(field(word, 56 - 8 * c, 3)) : five, 5);
            }
            colour[c] = base + kIntensity[table][pixelIndex(word, x, y)];
          }
          break;
        }
        case Mode::T:
        case Mode::H: {
          int first[3], other[3], d;
          if (mode == Mode::T) {
            // Red is split around bit 58, which with bits 61..63 carries no colour and leaves room
            // to force the red overflow that marks this mode.
            first[0] = field(word, 59, 2) * 4 + field(word, 56, 2);
            first[1] = field(word, 52, 4), first[2] = field(word, 48, 4);
            other[0] = field(word, 44, 4), other[1] = field(word, 40, 4), other[2] = field(word, 36, 4);
            // Bit 33 is stepped over because it is the diff bit. Bits 35..34 = 2 and bit 32 = 1
            // give index 5, a distance of 32.
            d = kDistance[field(word, 34, 2) * 2 + field(word, 32, 1)];
          } else {
            first[0] = field(word, 59, 4);
            first[1] = field(word, 56, 3) * 2 + field(word, 52, 1);
            first[2] = field(word, 51, 1) * 8 + field(word, 47, 3);
            other[0] = field(word, 43, 4);
            other[1] = field(word, 40, 3) * 2 + field(word, 39, 1);
            other[2] = field(word, 35, 4);
            const int v1 = first[0] * 256 + first[1] * 16 + first[2],
                      v2 = other[0] * 256 + other[1] * 16 + other[2];
            // The lowest index bit is not stored but comes from the order of the two colours, so
            // exchanging unequal colours changes the distance. Stored bits 1 and 0 give 41 - 9 =
            // 32 when v1 >= v2, and 23 otherwise.
            d = kDistance[field(word, 34, 1) * 4 + field(word, 32, 1) * 2 + (v1 >= v2 ? 1 : 0)];
          }
          const int index = pixelIndex(word, x, y);
          for (int c = 0; c < 3; ++c) {
            const int c1 = widen(first[c], 4), c2 = widen(other[c], 4);
            if (mode == Mode::T)
              colour[c] = index == 0 ? c1 : index == 1 ? clip(c2 + d) : index == 2 ? c2 : clip(c2 - d);
            else
              colour[c] = index == 0   ? clip(c1 + d)
                          : index == 1 ? clip(c1 - d)
                          : index == 2 ? clip(c2 + d)
                                       : clip(c2 - d);
          }
          break;
        }
        case Mode::Planar: {
          const int o[3] = {widen(field(word, 57, 6), 6),
                            widen(field(word, 56, 1) * 64 + field(word, 49, 6), 7),
                            widen(field(word, 48, 1) * 32 + field(word, 43, 2) * 8 + field(word, 39, 3), 6)};
          const int h[3] = {widen(field(word, 34, 5) * 2 + field(word, 32, 1), 6),
                            widen(field(word, 25, 7), 7), widen(field(word, 19, 6), 6)};
          const int v[3] = {widen(field(word, 13, 6), 6), widen(field(word, 6, 7), 7),
                            widen(field(word, 0, 6), 6)};
          // o is the colour at (0, 0), while h and v lie at x = 4 and y = 4, just outside the
          // block. Adding 2 rounds the division by 4: o = 0, h = 255, v = 0 at (3, 0) gives 767 >>
          // 2 = 191. Steep slopes can leave 0..255, which the clip below handles.
          for (int c = 0; c < 3; ++c) colour[c] = (x * (h[c] - o[c]) + y * (v[c] - o[c]) + 4 * o[c] + 2) >> 2;
          break;
        }
      }
      for (int c = 0; c < 3; ++c) out[c] = clip(colour[c]);
    }
  return mode;
}

}  // namespace etcdecode

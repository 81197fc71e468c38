/*
 * Packs sixteen alpha values into one 8-byte block by exhaustive search. A flat block takes a
 * shortcut with no search; otherwise encodeEacAlpha walks tables, multipliers and a few bases, and
 * tryChoice scores each setting against the best error so far. The winner is then packed into a
 * word and decoded again, so the caller sees what a reader will get.
 */
#include "output/eac.h"

#include <algorithm>
#include <climits>

namespace output {

namespace {

// In each row columns 3 and 7 hold the lowest and highest modifier; the spread and centre
// calculations rely on that.
constexpr int kModifiers[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11},  {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10},  {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},   {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},   {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8}};

// The flat case fills this by position, so field order matters. INT_MAX lets the first setting
// tried win.
struct Choice {
  int base = 0, multiplier = 1, table = 0;
  int error = INT_MAX;
  uint8_t index[16] = {};
};

// The error of one setting with each pixel's best index, giving up once it passes `limit`.
int tryChoice(const uint8_t alpha[16], int base, int multiplier, int table, int limit, uint8_t index[16]) {
  int values[8];
  for (int k = 0; k < 8; ++k) values[k] = std::clamp(base + kModifiers[table][k] * multiplier, 0, 255);
  int total = 0;
  for (int p = 0; p < 16; ++p) {
    int best = INT_MAX, bestK = 0;
    for (int k = 0; k < 8; ++k) {
      const int d = values[k] - alpha[p];
      if (d * d < best) best = d * d, bestK = k;
    }
    total += best;
    index[p] = static_cast<uint8_t>(bestK);
    // A tie loses too. index may be only partly filled here, so the caller copies it only when the
    // error is below limit.
    if (total >= limit) return total;
  }
  return total;
}

}  // namespace

void encodeEacAlpha(const uint8_t alpha[16], uint8_t block[8], uint8_t decoded[16]) {
  const auto [low, high] = std::minmax_element(alpha, alpha + 16);
  Choice best;
  if (*low == *high) {
    // Table 13 has a zero modifier (index 4): every pixel is the base exactly.
    best = {*low, 1, 13, 0, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}};
  } else {
    uint8_t index[16];
    for (int table = 0; table < 16 && best.error > 0; ++table) {
      const int spread = kModifiers[table][7] - kModifiers[table][3];  // largest minus smallest
      for (int multiplier = 1; multiplier <= 15 && best.error > 0; ++multiplier) {
        // The base that centres the table's span on the block's range, and its neighbours.
        const int centre =
            (*low + *high + 1) / 2 - (kModifiers[table][7] + kModifiers[table][3]) * multiplier / 2;
        // For a range of 0 to 255 the half is 127: table 0 spans 29, so multiplier 4 (116) is
        // skipped and 5 (145) is tried.
        if (spread * multiplier < (*high - *low) / 2) continue;  // far too narrow to be best
        for (int base = std::max(0, centre - 2); base <= std::min(255, centre + 2); ++base) {
          const int error = tryChoice(alpha, base, multiplier, table, best.error, index);
          if (error < best.error) {
            best.base = base, best.multiplier = multiplier, best.table = table, best.error = error;
            std::copy(index, index + 16, best.index);
          }
        }
      }
    }
  }
  uint64_t word = uint64_t(best.base) << 56 | uint64_t(best.multiplier) << 52 | uint64_t(best.table) << 48;
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 4; ++y) {
      const int p = x + 4 * y, slot = 4 * x + y;  // rows in, columns out
      // Slot 0 lands in bits 47..45 and slot 15 in bits 2..0; pixel 1 (x 1, y 0) is slot 4,
      // shifted by 33.
      word |= uint64_t(best.index[p]) << (45 - 3 * slot);
      decoded[p] = static_cast<uint8_t>(
          std::clamp(best.base + kModifiers[best.table][best.index[p]] * best.multiplier, 0, 255));
    }
  for (int k = 0; k < 8; ++k) block[k] = static_cast<uint8_t>(word >> (56 - 8 * k));
}

}  // namespace output

// Places image cells into a rectangle with guillotine cuts, and finds the
// power-of-two square that holds them all.
#pragma once

#include <cstdint>
#include <vector>

#include "vorpak/assign.h"

namespace guillotinemap {

struct Rect {
  int32_t x = 0, y = 0, w = 0, h = 0;
  bool fits(int32_t cw, int32_t ch) const { return w >= cw && h >= ch; }
};

// One record of the packer's work list: free space waiting for a cell.
struct GuillotineRect {
  enum Type : int32_t {
    Empty = 0,   // holds nothing: used, or shrunk to nothing
    Single = 1,  // one free rectangle, a
    Dual = 2,    // the L left beside (a) and below (b) a placed cell; a and b overlap in the far corner
  };
  Type type = Empty;
  Rect a;
  Rect b;

  // Drops candidates with a zero side: an empty Dual candidate hands over to the other one.
  void normalize();
};

// Places every unplaced record into a width x height area, in list order, turning cells
// only when allowRotate. True when all are placed; otherwise placed is cleared on every
// record, while positions and turns stay as the attempt left them.
bool packGuillotine(std::vector<vorpak::Assign>& assigns, int32_t width, int32_t height, bool allowRotate);

// Lays tall cells flat (when allowed), orders the list tallest first, and doubles a square
// from the smallest power of two that could hold the total cell area until every cell fits.
// Returns the side. Fails with a limit error when cells leave 32-bit sizes or no side up to
// 2^30 holds them.
int32_t makeAtlas(std::vector<vorpak::Assign>& assigns, bool allowRotate);

// Smallest whole r with r * r >= total (0 for a total of 0 or less).
int64_t ceilSqrt(int64_t total);

}  // namespace guillotinemap

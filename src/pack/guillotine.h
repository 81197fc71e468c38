// The guillotine packer: places image cells into a rectangle with guillotine cuts, and finds
// the power-of-two square that holds them all (the plain run's atlas sizing).
#pragma once

#include <cstdint>
#include <vector>

#include "pack/geometry.h"
#include "sheet/sprite.h"

namespace guillotine {

using pack::Rect;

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
bool packGuillotine(std::vector<vorpak::Sprite>& assigns, int32_t width, int32_t height, bool allowRotate);

// Lays tall cells flat (when allowed), orders the list tallest first, and doubles a square
// from the smallest power of two that could hold the total cell area until every cell fits.
// Returns the side. Fails with a limit error when cells leave 32-bit sizes or no side up to
// 2^30 holds them.
int32_t makeAtlas(std::vector<vorpak::Sprite>& assigns, bool allowRotate);

}  // namespace guillotine

// pack: placing cells (an image plus its padding) on pages. This folder holds the shared
// geometry below, the guillotine packer (guillotine.h), MaxRects (maxrects/maxrects.h and its
// parts beside it, namespace pack::maxrects), the page sizes and size rules over any bin
// filler (layout.h) and the pack stage that chooses among them (pack.h), all in namespace
// pack; and the polygon packer (polygon.h) with its outlines of meshes (outline.h). It uses
// platform, options, image, mesh and sheet; nothing above.
//
// Every packer takes cells (a size, and whether the cell may turn) and gives back places (x, y,
// turned, page), one per cell in the caller's order; it never changes the caller's records.
// This header holds that shape, spots and rectangles, the largest page side, and the few
// number helpers whose overflow rules the packers must agree on.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sheet/sheet.h"

namespace pack {

using vorpak::Page;

// No page side is larger: twice it still fits a 32-bit int, so sums of two sides never wrap.
inline constexpr int32_t kMaxSide = int32_t{1} << 30;

// What a packer places: the image plus padding on every side, unturned, and whether the packer
// may turn it a quarter (a nine-slice may not: engines stretch it along the picture's axes).
struct Shape;
struct Cell {
  int32_t w = 0, h = 0;
  bool mayTurn = true;
  // The polygon packer's outline of the cell (w x h its upright box); null for the others.
  // Owned by whoever made the cells.
  const Shape* shape = nullptr;
};

// Where a bin filler put one cell in its bin.
struct Spot {
  int32_t x = 0, y = 0;  // top-left corner of the cell in the bin
  bool rotated = false;  // stands turned a quarter: covers h columns and w rows
  bool placed = false;
};

// Where a packer put one cell.
struct Place {
  int32_t x = 0, y = 0;  // top-left corner of the cell on its page
  bool turned = false;   // stands turned a quarter: covers h columns and w rows
  int32_t page = 0;
};

// What a packer gives back: the pages, a place per cell (in the order of the cells), and the
// order in which it took the cells, which is the order the records are listed in afterwards.
struct Packing {
  std::vector<Page> pages;
  std::vector<Place> places;
  std::vector<int32_t> order;
};

// A rectangle inside a bin. The 64-bit edges keep comparisons safe for any 32-bit sides.
struct Rect {
  int32_t x = 0, y = 0, w = 0, h = 0;
  int64_t right() const { return int64_t{x} + w; }
  int64_t bottom() const { return int64_t{y} + h; }
  bool fits(int32_t cw, int32_t ch) const { return w >= cw && h >= ch; }
};

// Smallest power of two not below value; 1 for 0 and 1. Values above 2^31 have no 32-bit
// answer and give 0.
uint32_t nextPowerOfTwo(uint32_t value);

// a + b, or INT64_MAX where the sum would overflow (areas are never negative here).
inline int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}

// Smallest whole r with r * r >= total (0 for a total of 0 or less).
int64_t ceilSqrt(int64_t total);

// Fails with a Limit error "Cell K has a negative size (WxH)" for the first such cell: the
// fillers take sizes from callers that do not check them.
void refuseNegativeCells(std::span<const Cell> cells);

// The record's cell, unturned and free to turn, after checking that it is a 32-bit size: "The cell of image
// NAME (WxH, padding P) leaves the 32-bit size range", or, when negative sides are refused
// as well, "... is negative or leaves the 32-bit size range". The plain run lets a negative
// padding shrink a cell below zero (its images then overlap), so it allows them.
Cell checkedCell(const vorpak::Sprite& image, bool negativeAllowed);

}  // namespace pack

// The guillotine packer: places cells into a rectangle with guillotine cuts, and finds the
// power-of-two square that holds them all (the plain run's atlas sizing).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pack/geometry.h"

namespace pack {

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

// Places the cells in list order into a width x height area, each standing as given and
// turned a quarter only where it may turn and does not fit as it stands. Fills out with a spot
// per cell (rotated: turned from the size given). True when every cell is placed; otherwise
// the spots show the partial fill the attempt made.
bool fillInOrder(std::span<const Cell> cells, int32_t width, int32_t height, std::vector<Spot>& out);

// The order in which the packer takes cells: tallest first, by the quicksort below (median of
// three, insertion sort for short ranges). It is not stable, and where it leaves cells of equal
// height decides the whole atlas, so its exchanges are part of the output and must not be
// replaced by another sort. Returns the indices of the cells in that order.
std::vector<int32_t> tallestFirst(std::span<const Cell> cells);

// As a bin filler for the layout (layout.h): lays the tall cells that may turn flat, orders
// them tallest first and fills a width x height bin in that order, as many as fit. Spots come
// in the order of the cells, rotated meaning turned from the cell as given.
void fillBin(std::span<const Cell> cells, int32_t width, int32_t height, std::vector<Spot>& out);

// The plain run's atlas: lays the tall cells that may turn flat, orders them tallest first,
// and doubles a square from the smallest power of two that could hold the total cell area
// until every cell fits (each attempt starts from the turns the failed one left). One page;
// the order is the tallest-first one. Fails with a limit error when cells leave 32-bit sizes
// or no side up to 2^30 holds them.
Packing packAtlas(std::span<const Cell> cells);

}  // namespace pack

// MaxRects: fills one width x height bin with cells, keeping every maximal free rectangle
// and putting each cell where the chosen rule scores best. Pure computation, no SDL.
//
// Overview: fillBin and fillBinBest (maxrects/maxrects.cpp) take the cells in the shared
// placing order (maxrects/order.h: Order, and the Staircase that says whether any waiting cell
// could still use a free rectangle), and fill a Bin each (maxrects/bin.h), which keeps its free
// rectangles in the indexes of maxrects/index.h: by size class for the search, by position for splitting
// and pruning, and the placed cells' edges for ContactPoint. fillBinBest runs the five rules
// through platform/threads.h and keeps the best fill.
//
// Contract
//   - Cells are taken largest first (long side, then short side, then list order) and each
//     goes to its best spot at that moment; a cell that fits nowhere stays out (placed =
//     false) and the rest carry on, so a too-small bin gives a partial fill.
//   - Spots come back in the order of the cells. rotated means the cell stands turned a
//     quarter: it covers h columns and w rows. Only cells that may turn are ever turned.
//   - A cell with a zero side takes no space: it is placed at (0, 0), unturned.
//   - A cell wider or taller than the bin in every allowed orientation is left out.
//   - Negative sizes raise vorpak::ErrorKind::Limit. All sums and products are 64-bit, so
//     any 32-bit bin and cell sizes are safe.
//   - Deterministic: the same input gives the same spots.
//
// Cost
//   Roughly O(n (log n + k)) for n cells, where k is the number of free rectangles a cell's
//   search and a placement actually touch: free rectangles are indexed by size class (for
//   the search, which skips classes that cannot beat the best so far) and by position (for
//   splitting and pruning), and those no waiting cell can use are dropped. ContactPoint
//   also keeps the placed cells' edges by line; it looks at more candidates than the other
//   rules and takes several times as long (10,000 mixed sprites: about 20 ms per rule,
//   100 ms for ContactPoint, on the 2-core development machine).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "pack/geometry.h"

namespace pack::maxrects {

using pack::Cell;
using pack::Spot;

// Where a cell goes among the free rectangles that hold it (each candidate spot is the
// top-left corner of a free rectangle, y growing downwards).
enum class Rule {
  BestShortSideFit,  // least leftover on the shorter side, then on the longer
  BestLongSideFit,   // least leftover on the longer side, then on the shorter
  BestAreaFit,       // smallest free rectangle, then least short-side leftover
  BottomLeft,        // lowest bottom edge (y + h), then leftmost: packs towards y = 0
  ContactPoint,      // most edge length touching placed cells and the bin's border
};

inline constexpr std::array<Rule, 5> kAllRules = {Rule::BestShortSideFit, Rule::BestLongSideFit,
                                                  Rule::BestAreaFit, Rule::BottomLeft, Rule::ContactPoint};

const char* ruleName(Rule rule);

// Fills out (resized to cells.size()) with one spot per cell.
void fillBin(std::span<const Cell> cells, int32_t width, int32_t height, Rule rule, std::vector<Spot>& out);

// Tries every rule and keeps the fill that placed the most cell area; among equals, the one
// whose placed cells span the smallest bounding box, then the earlier rule in kAllRules.
// Five times the work of fillBin, done on up to five threads (one for short lists); the
// result does not depend on the threads. Matches the layout's bin-filler signature.
void fillBinBest(std::span<const Cell> cells, int32_t width, int32_t height, std::vector<Spot>& out);

}  // namespace pack::maxrects

// The polygon packer: places cells' outlines (outline.h) so that sprites nest into each
// other's empty corners, each outline as high up in the bin as it goes and then as far left.
//
// The bin keeps, per column, the first row below everything placed in it (a skyline of
// pixels). An outline dropped at column x comes to rest at the highest row where each of its
// columns' first covered row is at or below the skyline; the rows it leaves under itself are
// lost, the room beside and between its columns is not. Cells wait largest (by outline area)
// first; each step, of the first few waiting, the one whose upper edge comes to rest highest
// on average (its box's row plus the mean first row of its columns), in either orientation, is
// placed.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pack/geometry.h"

namespace pack {

// A BinFiller: every cell must carry its outline (Cell::shape).
void fillBinOutlines(std::span<const Cell> cells, int32_t w, int32_t h, std::vector<Spot>& out);

}  // namespace pack

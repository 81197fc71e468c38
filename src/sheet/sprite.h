// The record of one input image (a sprite), the cell it takes in the atlas, and the order in
// which the packer receives the records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/checked.h"

namespace vorpak {

struct Sprite {
  bool placed = false;
  int32_t x = 0;  // left edge of the cell in the atlas
  int32_t y = 0;  // top edge of the cell
  int32_t padding = 0;
  std::string name;
  int32_t width = 0;  // the image as loaded, never swapped by a turn
  int32_t height = 0;
  bool rotated = false;
  int32_t index = 0;  // place in load order: per-image facts are kept in tables by this index

  // The cell is the image grown by padding on every side, turned with the image.
  int32_t cellWidth() const { return add32(mul32(2, padding), rotated ? height : width); }
  int32_t cellHeight() const { return add32(mul32(2, padding), rotated ? width : height); }
  int64_t cellArea() const { return int64_t{cellWidth()} * cellHeight(); }

  // Negative when this record goes first: taller cells come first.
  int32_t compare(const Sprite& other) const { return sub32(other.cellHeight(), cellHeight()); }
};

// Quicksort with a median-of-three pivot and insertion sort for short ranges. It is not
// stable, and where it leaves records of equal height decides the whole atlas, so the
// exchanges below are part of the output and must not be replaced by another sort.
void sortSprites(std::vector<Sprite>& assigns);

}  // namespace vorpak

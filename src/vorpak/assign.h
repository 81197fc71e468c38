// The record of one input image, the cell it takes in the atlas, and the order
// in which the packer receives the records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SDL_Surface;

namespace vorpak {

// Sizes are signed 32-bit and wrap on overflow, as two's complement does, instead of
// being undefined: the packer does not check its inputs, so the arithmetic must be total.
inline int32_t add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t sub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

struct Assign {
  bool placed = false;
  int32_t x = 0;  // left edge of the cell in the atlas
  int32_t y = 0;  // top edge of the cell
  int32_t padding = 0;
  std::string name;
  int32_t width = 0;  // the image as loaded, never swapped by a turn
  int32_t height = 0;
  bool rotated = false;
  SDL_Surface* surface = nullptr;  // not owned
  int32_t index = 0;               // place in load order: per-image facts are kept in tables by this index

  // The cell is the image grown by padding on every side, turned with the image.
  int32_t cellWidth() const { return add32(mul32(2, padding), rotated ? height : width); }
  int32_t cellHeight() const { return add32(mul32(2, padding), rotated ? width : height); }
  int64_t cellArea() const { return int64_t{cellWidth()} * cellHeight(); }

  // Negative when this record goes first: taller cells come first.
  int32_t compare(const Assign& other) const { return sub32(other.cellHeight(), cellHeight()); }
};

// Quicksort with a median-of-three pivot and insertion sort for short ranges. It is not
// stable, and where it leaves records of equal height decides the whole atlas, so the
// exchanges below are part of the output and must not be replaced by another sort.
void sortAssigns(std::vector<Assign>& assigns);

// Smallest power of two not below value; 1 for 0 and 1. Values above 2^31 have no
// 32-bit answer and give 0.
uint32_t nextPowerOfTwo(uint32_t value);

}  // namespace vorpak

// The record of one input image (a sprite) and the cell it takes in the atlas.
#pragma once

#include <cstdint>
#include <string>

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
  int32_t align = 1;  // a power of two: cell sides are rounded up to a multiple of it (--align)

  // The cell is the image grown by padding on every side, turned with the image, then grown at
  // its right and bottom to a multiple of align.
  int32_t cellWidth() const { return aligned(add32(mul32(2, padding), rotated ? height : width)); }
  int32_t cellHeight() const { return aligned(add32(mul32(2, padding), rotated ? width : height)); }
  int32_t aligned(int32_t side) const {
    if (align <= 1) return side;
    const uint32_t step = static_cast<uint32_t>(align);
    return static_cast<int32_t>((static_cast<uint32_t>(side) + step - 1) & ~(step - 1));
  }
  int64_t cellArea() const { return int64_t{cellWidth()} * cellHeight(); }
};

// An image name without its extension ("hero/walk_01" for "hero/walk_01.png"): how the text
// atlas, CSS classes, animations and templates' regionName call an image.
inline std::string withoutExtension(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name;
  return name.substr(0, dot);
}

}  // namespace vorpak

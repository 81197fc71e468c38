// What the data files can say about an image beyond where it lies: its pivot (options.h), its
// nine-slice borders and its place in an animation. Kept by load index (Sprite::index) beside
// the facts, so a copy packed with --alias keeps its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "options/options.h"

namespace vorpak {

// Nine-slice borders in pixels of the image (after its nine-patch marks are cut off): the
// stretchable area starts `left` pixels from the left edge and ends `right` pixels before the
// right edge; top and bottom likewise. The padding says where content goes, the same way.
struct NineSlice {
  int32_t left = 0, right = 0, top = 0, bottom = 0;
  int32_t padLeft = 0, padRight = 0, padTop = 0, padBottom = 0;
};

// One line of a pivot file (input/pivots.h): the image name, its pivot, the line from 1.
struct NamedPivot {
  std::string name;
  Pivot pivot;
  size_t line = 0;
};

struct ImageMeta {
  std::optional<Pivot> pivot;
  std::optional<NineSlice> nineSlice;
  std::string animation;  // "" when the image is no animation frame
  int32_t frame = -1;     // its number in the animation (walk_07.png: 7), or -1
};

}  // namespace vorpak

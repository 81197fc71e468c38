// Trimming: an image cut down to the pixels that show.
//
// trimPixels keeps the smallest rectangle holding every pixel whose alpha is above alphaLimit
// (0..254) and says where that rectangle lies in the original. Pixels inside the rectangle are
// kept as they are, fainter ones included; those outside it are dropped. An image with no
// such pixel becomes one transparent black pixel at (0, 0), so every empty image is alike and
// --alias can share one cell between them. `trimmed` is set when the rectangle is smaller than
// the image. O(width * height); the input is not changed.
#pragma once

#include <cstdint>

#include "image/canvas.h"
#include "sheet/sheet.h"

namespace prepare {

struct Trimmed {
  vorpak::Pixels pixels;
  vorpak::SpriteOrigin facts;  // sourceWidth/Height: the input's size; offsetX/Y: the rectangle's corner
};

Trimmed trimPixels(const vorpak::Pixels& image, int32_t alphaLimit);

// Trims every record's pixels in place and records the facts by load index; record sizes
// become the trimmed sizes. sheet.facts must already cover every record. Nine-slice images
// (sheet.meta) stay whole.
void trimImages(vorpak::SpriteSheet& sheet, int32_t alphaLimit);

}  // namespace prepare

// Premultiplied alpha: each colour channel stored multiplied by the pixel's alpha.
//
// c' = (c * a + 127) / 255 in integers, which is c * a / 255 rounded to the nearest whole
// number (the product is never halfway between two, as 255 is odd). Alpha is unchanged, a
// fully transparent pixel becomes (0, 0, 0, 0) and an opaque one keeps its colour. Applying
// it twice is not the identity: call it once per image.
#pragma once

#include <cstdint>

#include "image/canvas.h"

namespace prepare {

inline uint8_t premultiplied(uint8_t colour, uint8_t alpha) {
  return static_cast<uint8_t>((unsigned{colour} * alpha + 127) / 255);
}

void premultiplyPixels(vorpak::Pixels& image);

}  // namespace prepare

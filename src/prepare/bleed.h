// Colour bleeding: fully transparent pixels take the colour of the visible pixels next to them,
// so that a reader filtering straight (not premultiplied) colours mixes a sprite's edge with its
// own colour instead of the black that transparent pixels usually hold.
//
// bleedPixels returns the image grown by `ring` transparent pixels on each side (the part of the
// cell a filter reads across: the padding, and any room alignment adds), the image itself at
// (ring.left, ring.top). Then, `passes` times, every pixel of alpha 0 that touches (of its eight
// neighbours) a pixel with alpha above 0 or one coloured in an earlier pass takes the average
// colour of those neighbours, rounded to nearest; its alpha stays 0. A pixel is coloured once, so
// the cost is one visit per pixel whatever `passes` is. Pixels no pass reaches keep their colour
// (the ring's are 0). An image without a visible pixel comes back grown and otherwise unchanged.
// Ring sides and passes must be >= 0; the grown size must fit int32 (checked: Limit error).
#pragma once

#include <cstdint>

#include "image/canvas.h"

namespace prepare {

struct Ring {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

vorpak::Pixels bleedPixels(const vorpak::Pixels& image, Ring ring, int32_t passes);

}  // namespace prepare

// Colour bleeding: fully transparent pixels take the colour of the visible pixels next to them,
// so that a reader filtering straight (not premultiplied) colours mixes a sprite's edge with its
// own colour instead of the black that transparent pixels usually hold.
//
// bleedPixels changes the image in place: `passes` times, every pixel of alpha 0 that touches (of
// its eight neighbours) a pixel with alpha above 0 or one coloured in an earlier pass takes the
// average colour of those neighbours, rounded to nearest; its alpha stays 0. A pass reads only the
// colours of earlier passes. A pixel is coloured once, so the cost is about one visit per pixel
// whatever `passes` is. Pixels no pass reaches keep their colour, and an image without a visible
// pixel stays as it is. passes <= 0 changes nothing.
#pragma once

#include <cstdint>

#include "image/canvas.h"

namespace vorpak {

void bleedPixels(Pixels& image, int32_t passes);

}  // namespace vorpak

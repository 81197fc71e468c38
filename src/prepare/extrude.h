// Extrusion: an image grown by copies of its own edge pixels, so that a texture filter
// sampling just outside the image still reads the image's colours instead of the padding.
//
// extrudePixels returns the image with `border` more pixels on every side: the outermost
// column repeated to the left and right, the outermost row above and below, the corner pixel
// in each corner block. The image itself stays at (border, border) inside the result. An
// image without pixels grows into a transparent one. border must be >= 0.
#pragma once

#include <cstdint>

#include "image/canvas.h"

namespace prepare {

vorpak::Pixels extrudePixels(const vorpak::Pixels& image, int32_t border);

}  // namespace prepare

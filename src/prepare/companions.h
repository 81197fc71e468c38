// Companions (--companion) follow their image through the preparation steps: what a step does
// to an image's pixels it does to each of the image's companions (sheet.companions), so the
// two always lie alike in the atlas. The steps that change pixels image by image (scale,
// extrude) say so in the table (prepare.h); those that cut (nine-patch marks, trim) call this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/canvas.h"
#include "sheet/sheet.h"

namespace prepare {

// The width x height pixels from (left, top); the rectangle lies inside the image.
vorpak::Pixels cropPixels(const vorpak::Pixels& image, int32_t left, int32_t top, int32_t width,
                          int32_t height);

// Each companion of the image with this load index cut to the same rectangle.
void cropCompanions(vorpak::SpriteSheet& sheet, size_t index, int32_t left, int32_t top, int32_t width,
                    int32_t height);

}  // namespace prepare

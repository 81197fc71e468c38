/*
 * Cuts a rectangle out of an image row by row, and applies one such cut to a single image's entry
 * in every companion layer; the image in sheet.pixels is left to the caller.
 */
#include "prepare/companions.h"

#include <cstring>

#include "platform/error.h"

namespace prepare {

vorpak::Pixels cropPixels(const vorpak::Pixels& image, int32_t left, int32_t top, int32_t width,
                          int32_t height) {
  vorpak::enforce(left >= 0 && top >= 0 && width >= 0 && height >= 0 && left + width <= image.width &&
                  top + height <= image.height);
  vorpak::Pixels out{width, height, std::vector<uint8_t>(4 * static_cast<size_t>(width) * height)};
  // With image.width 10, left 2 and top 3, row 0 is read from byte 4 * (3 * 10 + 2) = 128.
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(&out.rgba[4 * static_cast<size_t>(y) * width],
                &image.rgba[4 * (static_cast<size_t>(top + y) * image.width + left)],
                4 * static_cast<size_t>(width));
  return out;
}

void cropCompanions(vorpak::SpriteSheet& sheet, size_t index, int32_t left, int32_t top, int32_t width,
                    int32_t height) {
  for (std::vector<vorpak::Pixels>& layer : sheet.companions)
    layer[index] = cropPixels(layer[index], left, top, width, height);
}

}  // namespace prepare

/*
 * Multiplies each pixel's colours by its alpha in place; opaque pixels are skipped because the
 * formula would return them unchanged.
 */
#include "prepare/premultiply.h"

namespace prepare {

void premultiplyPixels(vorpak::Pixels& image) {
  for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    const uint8_t a = image.rgba[i + 3];
    if (a == 255) continue;
    for (size_t k = 0; k < 3; ++k) image.rgba[i + k] = premultiplied(image.rgba[i + k], a);
  }
}

}  // namespace prepare

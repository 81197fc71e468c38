/*
 * Cuts images to the bounding box of their pixels above an alpha limit. trimPixels measures and
 * copies one image without touching the sheet; trimImages then stores the result in the sheet's
 * record, pixels, facts and companions under the image's load index.
 */
#include "prepare/trim.h"

#include <algorithm>
#include <cstring>

#include "prepare/companions.h"

namespace prepare {

Trimmed trimPixels(const vorpak::Pixels& image, int32_t alphaLimit) {
  const int32_t w = image.width, h = image.height;
  auto shows = [&](int32_t x, int32_t y) {
    return image.rgba[4 * (static_cast<size_t>(y) * w + x) + 3] > alphaLimit;
  };
  // The bounds start inverted, so the first showing pixel sets all four, and right stays -1 when
  // none shows.
  int32_t left = w, right = -1, top = h, bottom = -1;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (shows(x, y)) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = y;
      }

  Trimmed out;
  out.facts.sourceWidth = w;
  out.facts.sourceHeight = h;
  if (right < 0) {
    out.pixels = {1, 1, {0, 0, 0, 0}};
    // A 1 x 1 image keeps its size here, so it does not count as trimmed.
    out.facts.trimmed = w != 1 || h != 1;
    return out;
  }
  // Both edges are inclusive, hence the + 1: columns 2 to 5 keep 4.
  const int32_t keptW = right - left + 1, keptH = bottom - top + 1;
  out.facts.offsetX = left;
  out.facts.offsetY = top;
  out.facts.trimmed = keptW != w || keptH != h;
  out.pixels.width = keptW;
  out.pixels.height = keptH;
  out.pixels.rgba.resize(4 * static_cast<size_t>(keptW) * keptH);
  for (int32_t y = 0; y < keptH; ++y)
    std::memcpy(&out.pixels.rgba[4 * static_cast<size_t>(y) * keptW],
                &image.rgba[4 * (static_cast<size_t>(top + y) * w + left)], 4 * static_cast<size_t>(keptW));
  return out;
}

void trimImages(vorpak::SpriteSheet& sheet, int32_t alphaLimit) {
  for (vorpak::Sprite& image : sheet.images) {
    const auto index = static_cast<size_t>(image.index);
    // A nine-slice's borders describe the whole image.
    if (index < sheet.meta.size() && sheet.meta[index].nineSlice) continue;
    Trimmed trimmed = trimPixels(sheet.pixels[index], alphaLimit);
    // The facts are replaced whole below and trimPixels knows nothing of aliases, so aliasOf is
    // carried over first.
    trimmed.facts.aliasOf = sheet.facts[index].aliasOf;
    // The companions keep the rectangle the image's own alpha chose.
    cropCompanions(sheet, index, trimmed.facts.offsetX, trimmed.facts.offsetY, trimmed.pixels.width,
                   trimmed.pixels.height);
    image.width = trimmed.pixels.width;
    image.height = trimmed.pixels.height;
    sheet.pixels[index] = std::move(trimmed.pixels);
    sheet.facts[index] = trimmed.facts;
  }
}

}  // namespace prepare

/*
 * Number helpers and cell checks shared by the packers. Sizes are worked out in wider integers and
 * tested before they are narrowed, so a bad size ends in a Limit error instead of a wrapped value.
 */
#include "pack/geometry.h"

#include <cmath>
#include <string>

#include "pack/align.h"
#include "platform/error.h"

namespace pack {

uint32_t nextPowerOfTwo(uint32_t value) {
  uint32_t power = 1;
  while (power < value) {
    // Another shift would drop the only bit and leave 0, and the loop would never end.
    if (power == 0x80000000u) return 0;
    power <<= 1;
  }
  return power;
}

int64_t ceilSqrt(int64_t total) {
  if (total <= 0) return 0;
  // The double root is within one of the truth; settle it exactly in wide integers.
  using Wide = __int128;
  // For 10 the root truncates to 3, and the second loop lifts it to 4. Squares near the top of the
  // range pass INT64_MAX, hence the wide type.
  auto r = static_cast<int64_t>(std::sqrt(static_cast<double>(total)));
  while (r > 0 && Wide{r - 1} * (r - 1) >= total) --r;
  while (Wide{r} * r < total) ++r;
  return r;
}

void refuseNegativeCells(std::span<const Cell> cells) {
  for (size_t k = 0; k < cells.size(); ++k)
    if (cells[k].w < 0 || cells[k].h < 0)
      vorpak::raise(vorpak::ErrorKind::Limit, "Cell " + std::to_string(k) + " has a negative size (" +
                                                  std::to_string(cells[k].w) + "x" +
                                                  std::to_string(cells[k].h) + ")");
}

Cell checkedCell(const vorpak::Sprite& image, bool negativeAllowed) {
  const int64_t pad = 2 * int64_t{image.padding};
  const int64_t w = image.width + pad, h = image.height + pad;
  const int64_t low = negativeAllowed ? INT32_MIN : 0;
  if (w < low || h < low || w > INT32_MAX || h > INT32_MAX)
    vorpak::raise(vorpak::ErrorKind::Limit,
                  "The cell of image " + image.name + " (" + std::to_string(image.width) + "x" +
                      std::to_string(image.height) + ", padding " + std::to_string(image.padding) + ") " +
                      (negativeAllowed ? "" : "is negative or ") + "leaves the 32-bit size range");
  // Negative sides skip this because alignedLength refuses them. A width of 30 with padding 2 is
  // 34, which align 8 grows to 40.
  if (image.align > 1 && w >= 0 && h >= 0)
    return {alignedLength(static_cast<int32_t>(w), image.align),
            alignedLength(static_cast<int32_t>(h), image.align)};
  return {static_cast<int32_t>(w), static_cast<int32_t>(h)};
}

}  // namespace pack

// Resolution variants: images resampled by a factor before they are packed.
//
// A factor is kept exactly as millionths (0.5 is 500000), as typed on the command line with at
// most six decimals, so sizes round the same on every machine. scaledLength is the one rule for
// every length measured in a source image's pixels (sides, and any border or offset read from the
// image's own data): length * factor rounded to nearest, halves up, and never below 1 for a
// positive length (0 stays 0). Results above INT32_MAX raise a Limit error. Facts worked out from
// the pixels after scaling (trim offsets, sizes) need no scaling of their own: trim runs after.
//
// scalePixels resamples with stb_image_resize (Mitchell filter when shrinking, Catmull-Rom when
// growing, edges clamped) to scaledLength of each side. Colours are filtered weighted by alpha
// (premultiplied, then divided back), so transparent pixels add no dark fringe; channel values are
// filtered as stored (no sRGB conversion), as a GPU filters an 8-bit texture. A factor of exactly
// 1 returns the image unchanged. An image without pixels stays without pixels.
#pragma once

#include <cstdint>
#include <string>

#include "image/canvas.h"

namespace prepare {

constexpr int64_t kScaleUnit = 1000000;  // millionths per 1.0

int32_t scaledLength(int32_t length, int64_t millionths);

vorpak::Pixels scalePixels(const vorpak::Pixels& image, int64_t millionths);

// The factor as written in names: shortest decimal, no trailing zeros ("0.5", "2", "0.125").
std::string scaleText(int64_t millionths);

}  // namespace prepare

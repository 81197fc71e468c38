/*
 * Resamples pixels and rounds lengths by one factor in millionths. scalePixels takes its output
 * sizes from scaledLength, the function the scale step also uses for records and borders, so both
 * agree. scaleText turns a factor back into decimal text.
 */
#include "prepare/scale.h"

#include <limits>

#include "platform/error.h"

// The one place the resampler's code is compiled.
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_resize.h>
#pragma GCC diagnostic pop

namespace prepare {

int32_t scaledLength(int32_t length, int64_t millionths) {
  if (length < 0 || millionths <= 0)
    vorpak::raise(vorpak::ErrorKind::Enforcement, "scaling: bad length or factor");
  if (length == 0) return 0;
  // length < 2^31 and factors are bounded by the command line, so the product fits 128 bits at
  // worst; check before multiplying in 64.
  if (millionths > std::numeric_limits<int64_t>::max() / length)
    vorpak::raise(vorpak::ErrorKind::Limit, "scaling: an image side times the factor is too large");
  // Half a unit added before the division rounds to nearest: 5 at 500000 gives 3000000 / 1000000,
  // so 3.
  const int64_t scaled = (int64_t{length} * millionths + kScaleUnit / 2) / kScaleUnit;
  if (scaled > std::numeric_limits<int32_t>::max())
    vorpak::raise(vorpak::ErrorKind::Limit, "scaling: an image side times the factor is too large");
  // A length of 1 at 250000 rounds to 0 and is lifted to 1, so a side never vanishes.
  return scaled < 1 ? 1 : static_cast<int32_t>(scaled);
}

vorpak::Pixels scalePixels(const vorpak::Pixels& image, int64_t millionths) {
  if (millionths == kScaleUnit || image.width == 0 || image.height == 0) return image;
  vorpak::Pixels out;
  out.width = scaledLength(image.width, millionths);
  out.height = scaledLength(image.height, millionths);
  out.rgba.assign(4 * static_cast<size_t>(out.width) * static_cast<size_t>(out.height), 0);
  // The 0 after each height is a stride, meaning rows without gaps. Then 4 is the channel count, 3
  // the index of alpha, and the 0 flags say the colours are not premultiplied.
  const int ok = stbir_resize_uint8_generic(image.rgba.data(), image.width, image.height, 0, out.rgba.data(),
                                            out.width, out.height, 0, 4, 3, 0, STBIR_EDGE_CLAMP,
                                            STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR, nullptr);
  if (!ok) vorpak::raise(vorpak::ErrorKind::Memory, "scaling: the resampler could not get its memory");
  return out;
}

std::string scaleText(int64_t millionths) {
  std::string text = std::to_string(millionths / kScaleUnit);
  int64_t rest = millionths % kScaleUnit;
  if (rest != 0) {
    // Adding the unit keeps leading zeros: 50000 becomes 1050000, then 050000, then 05.
    std::string digits = std::to_string(kScaleUnit + rest).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

}  // namespace prepare

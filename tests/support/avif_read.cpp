/*
 * Decodes an in-memory AVIF file to packed 8-bit RGBA with libavif: reading fills an avifImage,
 * its size and colour properties are copied out, and the conversion then writes straight into the
 * result's vector.
 */
#include "support/avif_read.h"

#include <avif/avif.h>

#include <memory>
#include <string>

namespace avifread {

Rgba8 decode(const std::vector<uint8_t>& file) {
  // Both handles carry libavif's destroy function, so they are released on either throw as well.
  std::unique_ptr<avifDecoder, decltype(&avifDecoderDestroy)> decoder(avifDecoderCreate(),
                                                                      &avifDecoderDestroy);
  std::unique_ptr<avifImage, decltype(&avifImageDestroy)> image(avifImageCreateEmpty(), &avifImageDestroy);
  if (const avifResult r = avifDecoderReadMemory(decoder.get(), image.get(), file.data(), file.size());
      r != AVIF_RESULT_OK)
    throw std::runtime_error(std::string("libavif cannot decode the file: ") + avifResultToString(r));
  Rgba8 out;
  out.width = image->width;
  out.height = image->height;
  out.yuv444 = image->yuvFormat == AVIF_PIXEL_FORMAT_YUV444;
  out.identity = image->matrixCoefficients == AVIF_MATRIX_COEFFICIENTS_IDENTITY;
  // size_t{4} comes first so the product is not taken in 32 bits, where 4 * 32768 * 32768 would
  // wrap to 0.
  out.rgba.resize(size_t{4} * out.width * out.height);
  avifRGBImage rgb;
  // Takes size and depth from the image, so the overrides below must follow it.
  avifRGBImageSetDefaults(&rgb, image.get());
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  rgb.depth = 8;
  rgb.pixels = out.rgba.data();
  rgb.rowBytes = 4 * out.width;
  if (const avifResult r = avifImageYUVToRGB(image.get(), &rgb); r != AVIF_RESULT_OK)
    throw std::runtime_error(std::string("libavif cannot convert the file to RGBA: ") +
                             avifResultToString(r));
  return out;
}

}  // namespace avifread

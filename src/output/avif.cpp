/*
 * Turns one page's canvas into an AVIF file in memory and, for a lossy file, measures how far it
 * strays from the canvas. The page's rows are converted to libavif's planar image, encoded with
 * the AOM codec and copied into the result; a lossy file is then decoded again and compared with
 * the same rows. The libavif calls go through late-bound functions sharing one library handle, and
 * library objects sit in owning pointers, so a throw at any step releases them. Failures leave as
 * exceptions, never as a partial page.
 */
#include "output/avif.h"

#include <avif/avif.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "output/palette.h"
#include "platform/error.h"
#include "platform/library.h"

namespace output {

namespace {

// libavif, opened the first time a page is encoded (platform/library.h): it brings in its AV1
// coders, the largest of the libraries.
constinit const vorpak::LateLibrary kAvif{"libavif.so.15", "libavif15", "--image-format avif"};
// The wrappers below carry libavif's own names, so calls in this namespace find them first.
// decltype(::name) takes only the function's type and makes no link-time reference to the library.
template <typename F>
using Late = const vorpak::LateFunction<F>;
constinit Late<decltype(::avifImageCreate)> avifImageCreate{kAvif, "avifImageCreate"};
constinit Late<decltype(::avifImageCreateEmpty)> avifImageCreateEmpty{kAvif, "avifImageCreateEmpty"};
constinit Late<decltype(::avifImageDestroy)> avifImageDestroy{kAvif, "avifImageDestroy"};
constinit Late<decltype(::avifRGBImageSetDefaults)> avifRGBImageSetDefaults{kAvif, "avifRGBImageSetDefaults"};
constinit Late<decltype(::avifImageRGBToYUV)> avifImageRGBToYUV{kAvif, "avifImageRGBToYUV"};
constinit Late<decltype(::avifImageYUVToRGB)> avifImageYUVToRGB{kAvif, "avifImageYUVToRGB"};
constinit Late<decltype(::avifEncoderCreate)> avifEncoderCreate{kAvif, "avifEncoderCreate"};
constinit Late<decltype(::avifEncoderDestroy)> avifEncoderDestroy{kAvif, "avifEncoderDestroy"};
constinit Late<decltype(::avifEncoderWrite)> avifEncoderWrite{kAvif, "avifEncoderWrite"};
constinit Late<decltype(::avifDecoderCreate)> avifDecoderCreate{kAvif, "avifDecoderCreate"};
constinit Late<decltype(::avifDecoderDestroy)> avifDecoderDestroy{kAvif, "avifDecoderDestroy"};
constinit Late<decltype(::avifDecoderReadMemory)> avifDecoderReadMemory{kAvif, "avifDecoderReadMemory"};
constinit Late<decltype(::avifRWDataFree)> avifRWDataFree{kAvif, "avifRWDataFree"};
constinit Late<decltype(::avifResultToString)> avifResultToString{kAvif, "avifResultToString"};

using ImagePtr = std::unique_ptr<avifImage, vorpak::LateDeleter<avifImageDestroy>>;

// Never returns, so callers go straight on after a failed check. Out of memory becomes
// std::bad_alloc, like a null from a create call; other results carry libavif's own text after the
// caller's.
[[noreturn]] void failed(avifResult result, const std::string& what) {
  if (result == AVIF_RESULT_OUT_OF_MEMORY) throw std::bad_alloc();
  vorpak::raise(vorpak::ErrorKind::Zlib, what + ": " + avifResultToString(result));
}

// The file decoded back to straight RGBA, tightly packed, for the measured error.
std::vector<uint8_t> decodeBack(const std::vector<uint8_t>& file, uint32_t width, uint32_t height,
                                const std::string& name) {
  std::unique_ptr<avifDecoder, vorpak::LateDeleter<avifDecoderDestroy>> decoder(avifDecoderCreate());
  ImagePtr image(avifImageCreateEmpty());
  if (!decoder || !image) throw std::bad_alloc();
  const std::string what = "the AVIF file made of " + name + " does not decode";
  if (const avifResult r = avifDecoderReadMemory(decoder.get(), image.get(), file.data(), file.size());
      r != AVIF_RESULT_OK)
    failed(r, what);
  // Must come before the conversion below: the buffer is sized from the caller's width and height,
  // while libavif writes as many pixels as the decoded image has.
  if (image->width != width || image->height != height) vorpak::raise(vorpak::ErrorKind::Zlib, what);
  // Starting from size_t keeps the product out of 32-bit arithmetic.
  std::vector<uint8_t> rgba(size_t{4} * width * height);
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image.get());
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  rgb.depth = 8;
  rgb.pixels = rgba.data();
  rgb.rowBytes = 4 * width;
  if (const avifResult r = avifImageYUVToRGB(image.get(), &rgb); r != AVIF_RESULT_OK) failed(r, what);
  return rgba;
}

}  // namespace

// Maps quality 0..100 to libavif's quantizer 63..0, where lower is better; the 50 rounds to
// nearest. Quality 80 gives (20 * 63 + 50) / 100 = 13, quality 100 gives 0 and quality 0 gives 63.
int avifQuantizer(int quality) { return ((100 - quality) * 63 + 50) / 100; }

EncodedPicture encodeAvif(const PageJob& job) {
  const vorpak::PictureOptions& picture = job.picture;
  const auto width = static_cast<uint32_t>(job.canvas.width),
             height = static_cast<uint32_t>(job.canvas.height);
  if (width > kAvifMaxSide || height > kAvifMaxSide)
    vorpak::raise(vorpak::ErrorKind::Limit,
                  job.name + " is " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels, and an AVIF picture is at most " + std::to_string(kAvifMaxSide) +
                      " a side; use --max-size " + std::to_string(kAvifMaxSide) + " or less");
  const bool lossless = picture.avifLossless;
  if (job.progress) job.progress(0, 100);

  // 4:4:4 keeps colour at full resolution, which the identity matrix of a lossless page also
  // requires.
  ImagePtr image(avifImageCreate(width, height, 8, AVIF_PIXEL_FORMAT_YUV444));
  if (!image) throw std::bad_alloc();
  image->yuvRange = AVIF_RANGE_FULL;
  image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
  image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
  // Identity stores the RGB values themselves, so no rounding is lost in conversion; a lossy page
  // takes a real YUV matrix, which compresses better.
  image->matrixCoefficients = lossless ? AVIF_MATRIX_COEFFICIENTS_IDENTITY : AVIF_MATRIX_COEFFICIENTS_BT601;
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image.get());
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  rgb.depth = 8;
  // The canvas's rows, read in place: each starts after its filter byte.
  const ScanRows rows = pageRows(job.canvas);
  // The struct serves both directions, so its pointer is not const; the RGB to YUV conversion only
  // reads through it.
  rgb.pixels = const_cast<uint8_t*>(rows.data);
  // The stride, not 4 * width, so that each step also passes the next row's filter byte.
  rgb.rowBytes = static_cast<uint32_t>(rows.stride);
  const std::string what = "AVIF encoding of " + job.name + " failed";
  if (const avifResult r = avifImageRGBToYUV(image.get(), &rgb); r != AVIF_RESULT_OK) failed(r, what);

  std::unique_ptr<avifEncoder, vorpak::LateDeleter<avifEncoderDestroy>> encoder(avifEncoderCreate());
  if (!encoder) throw std::bad_alloc();
  encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;  // the one built-in encoder with a lossless mode
  encoder->maxThreads = static_cast<int>(std::max<size_t>(job.threads, 1));
  encoder->speed = 6;
  const int quantizer =
      lossless ? AVIF_QUANTIZER_LOSSLESS : avifQuantizer(picture.avifQuality.value_or(kDefaultAvifQuality));
  // Equal bounds pin the quantizer, leaving the encoder no range to choose from.
  encoder->minQuantizer = encoder->maxQuantizer = quantizer;
  // Alpha is kept exact even on a lossy page.
  encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
  avifRWData output = AVIF_DATA_EMPTY;
  // Owns the buffer inside output, not the struct, which lives on the stack. Declared after
  // output, it is destroyed first, and it also frees the buffer when encoding fails.
  std::unique_ptr<avifRWData, vorpak::LateDeleter<avifRWDataFree>> outputOwner(&output);
  if (const avifResult r = avifEncoderWrite(encoder.get(), image.get(), &output); r != AVIF_RESULT_OK)
    failed(r, what);
  // Neither is needed once the file exists; releasing them here keeps their memory from adding to
  // that of the decode below.
  image.reset();
  encoder.reset();

  EncodedPicture page;
  page.file.assign(output.data, output.data + output.size);
  outputOwner.reset();
  if (!lossless) {
    const std::vector<uint8_t> decoded = decodeBack(page.file, width, height, job.name);
    // Decoded rows are tightly packed, so their stride is plain 4 * width, unlike the canvas's.
    page.psnr = premultipliedPsnr(rows, {decoded.data(), 4 * size_t{width}, 4 * size_t{width}, height, 4});
  }
  if (job.progress) job.progress(100, 100);
  return page;
}

}  // namespace output

/*
 * Turns a page of RGBA pixels into a palette with one index byte a pixel, and measures what that
 * cost in premultiplied PSNR. The page stays deflated throughout: the library pulls rows through a
 * callback while it works, and the same rows are inflated once more at the end to be compared with
 * the palette's colours. The library's objects are held by owners that free them when an error is
 * thrown. The steps run in a fixed order: settings, image, quantize, dithering, remap, and only
 * then quality and palette.
 */
#include "output/palette.h"

#include <libimagequant.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "platform/error.h"
#include "platform/library.h"

namespace output {

namespace {

// libimagequant, opened the first time a page is quantized (platform/library.h).
constinit const vorpak::LateLibrary kImagequant{"libimagequant.so.0", "libimagequant0", "--quantize"};
// The wrappers below take the library's own function names, so an unqualified call in this
// namespace finds the wrapper instead of the global declaration.
template <typename F>
using Late = const vorpak::LateFunction<F>;
// The header marks its functions' results as not to be ignored; a function type cannot carry that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
constinit Late<decltype(::liq_attr_create)> liq_attr_create{kImagequant, "liq_attr_create"};
constinit Late<decltype(::liq_attr_destroy)> liq_attr_destroy{kImagequant, "liq_attr_destroy"};
constinit Late<decltype(::liq_set_speed)> liq_set_speed{kImagequant, "liq_set_speed"};
constinit Late<decltype(::liq_set_quality)> liq_set_quality{kImagequant, "liq_set_quality"};
constinit Late<decltype(::liq_attr_set_progress_callback)> liq_attr_set_progress_callback{
    kImagequant, "liq_attr_set_progress_callback"};
constinit Late<decltype(::liq_image_create_custom)> liq_image_create_custom{kImagequant,
                                                                            "liq_image_create_custom"};
constinit Late<decltype(::liq_image_destroy)> liq_image_destroy{kImagequant, "liq_image_destroy"};
constinit Late<decltype(::liq_image_quantize)> liq_image_quantize{kImagequant, "liq_image_quantize"};
constinit Late<decltype(::liq_set_dithering_level)> liq_set_dithering_level{kImagequant,
                                                                            "liq_set_dithering_level"};
constinit Late<decltype(::liq_write_remapped_image_rows)> liq_write_remapped_image_rows{
    kImagequant, "liq_write_remapped_image_rows"};
constinit Late<decltype(::liq_get_remapping_quality)> liq_get_remapping_quality{kImagequant,
                                                                                "liq_get_remapping_quality"};
constinit Late<decltype(::liq_get_quantization_quality)> liq_get_quantization_quality{
    kImagequant, "liq_get_quantization_quality"};
constinit Late<decltype(::liq_get_palette)> liq_get_palette{kImagequant, "liq_get_palette"};
constinit Late<decltype(::liq_result_destroy)> liq_result_destroy{kImagequant, "liq_result_destroy"};
#pragma GCC diagnostic pop

// Frees a library object when it leaves scope, on a throw as well as a return; null is skipped.
// Free refers to the wrapper object itself, so it is part of the type. Keep each owner in place: a
// copy would free the same pointer twice.
template <typename T, const auto& Free>
struct Owned {
  T* pointer = nullptr;
  ~Owned() {
    if (pointer) Free(pointer);
  }
};

// Running out of memory becomes std::bad_alloc, like a failed allocation of our own, and other
// codes become an Enforcement error built around step, a phrase that completes "failed to".
[[noreturn]] void raiseLiq(liq_error code, const char* step) {
  if (code == LIQ_OUT_OF_MEMORY) throw std::bad_alloc();
  vorpak::raise(vorpak::ErrorKind::Enforcement,
                std::string("libimagequant failed to ") + step + " (code " + std::to_string(code) + ")");
}

// The squared premultiplied difference of two straight RGBA pixels, in 255^2 units.
double premultipliedError(const uint8_t* a, const uint8_t* b) {
  double sum = 0;
  for (int k = 0; k < 3; ++k) {
    // Red 255 at alpha 128 against red 255 at alpha 127 gives 128 - 127 = 1 here and 1 again for
    // alpha below, 2 in all.
    const double d = (a[k] * static_cast<double>(a[3]) - b[k] * static_cast<double>(b[3])) / 255.0;
    sum += d * d;
  }
  const double da = static_cast<double>(a[3]) - b[3];
  return sum + da * da;
}

double psnrOf(double squaredError, size_t pixels) {
  // Zero error would divide by zero below. Otherwise the 4 counts the channels of each pixel: an
  // error of 4 on one pixel is a mean of 1, about 48.13 dB.
  if (squaredError == 0) return std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(255.0 * 255.0 * 4.0 * static_cast<double>(pixels) / squaredError);
}

}  // namespace

double premultipliedPsnr(const ScanRows& want, const ScanRows& got) {
  vorpak::enforce(want.rowBytes == got.rowBytes && want.rows == got.rows && want.pixelBytes == 4 &&
                  got.pixelBytes == 4);
  double sum = 0;
  for (size_t y = 0; y < want.rows; ++y) {
    // The two pictures may differ in stride, so each finds its row by its own; only rowBytes of
    // each row is compared.
    const uint8_t* a = want.data + y * want.stride;
    const uint8_t* b = got.data + y * got.stride;
    for (size_t i = 0; i < want.rowBytes; i += 4)
      if (std::memcmp(a + i, b + i, 4) != 0) sum += premultipliedError(a + i, b + i);
  }
  return psnrOf(sum, want.rows * (want.rowBytes / 4));
}

PalettePage quantizePage(const ScanRows& rows, const QuantizeSettings& settings, const std::string& name,
                         const EncodeProgress& progress) {
  // One thread deflates the rows here. The temporary bands last until the call has returned, and
  // the page returned holds no reference to them.
  vorpak::enforce(rows.pixelBytes == 4);
  return quantizePage(DeflatedRows(rows, 1), settings, name, progress);
}

PalettePage quantizePage(const DeflatedRows& rows, const QuantizeSettings& settings, const std::string& name,
                         const EncodeProgress& progress) {
  vorpak::enforce(rows.rowBytes() % 4 == 0);
  const size_t width = rows.rowBytes() / 4, height = rows.rows();
  // The library takes both sides as int, so larger ones are refused before the casts below.
  if (width > INT32_MAX || height > INT32_MAX)
    vorpak::raise(vorpak::ErrorKind::Limit, name + " is too large for a palette");
  // Owners are destroyed in reverse order, so on a throw the result goes first, then the image,
  // then these attributes.
  Owned<liq_attr, liq_attr_destroy> attr{liq_attr_create()};
  if (!attr.pointer) throw std::bad_alloc();
  if (const liq_error e = liq_set_speed(attr.pointer, settings.speed); e != LIQ_OK)
    raiseLiq(e, "take the speed");
  // A minimum of 0 keeps the library from refusing a poor palette itself; minQuality is checked
  // after remapping, when the error can name the quality reached.
  if (const liq_error e = liq_set_quality(attr.pointer, 0, 100); e != LIQ_OK) raiseLiq(e, "take the quality");
  if (progress)
    liq_attr_set_progress_callback(
        attr.pointer,
        [](float percent, void* user) {
          (*static_cast<const EncodeProgress*>(user))(static_cast<size_t>(percent), 100);
          // Returning 0 would make the library abort the work.
          return 1;  // go on
        },
        const_cast<EncodeProgress*>(&progress));

  // The library asks for each row as it needs it, from its own threads: inflated from the bands.
  Owned<liq_image, liq_image_destroy> image{liq_image_create_custom(
      attr.pointer,
      [](liq_color out[], int row, int, void* user) {
        // The callback returns nothing, so a row that cannot be inflated is noticed only by asking
        // rows.failed() once the library is done.
        static_cast<const DeflatedRows*>(user)->read(static_cast<size_t>(row),
                                                     reinterpret_cast<uint8_t*>(out));
      },
      const_cast<DeflatedRows*>(&rows), static_cast<int>(width), static_cast<int>(height), 0)};
  if (!image.pointer) raiseLiq(LIQ_INVALID_POINTER, "take the picture");
  Owned<liq_result, liq_result_destroy> result;
  if (const liq_error e = liq_image_quantize(image.pointer, attr.pointer, &result.pointer); e != LIQ_OK)
    raiseLiq(e, "make a palette");
  // Dithering belongs to the result, so it is set after quantizing and has to come before the
  // remap that uses it.
  liq_set_dithering_level(result.pointer, settings.dither ? 1.0f : 0.0f);

  PalettePage page;
  page.indices.resize(width * height);
  // One pointer a row into the single block of indices, which must not be resized while they are
  // used; the error loop below reads through them too.
  std::vector<unsigned char*> indexRows(height);
  for (size_t y = 0; y < height; ++y) indexRows[y] = page.indices.data() + y * width;
  if (const liq_error e = liq_write_remapped_image_rows(result.pointer, image.pointer, indexRows.data());
      e != LIQ_OK)
    raiseLiq(e, "map the picture to its palette");
  if (rows.failed()) throw std::bad_alloc();  // the only way a row of our own bands can fail
  // A negative value means that the library has no remapping figure, and the quality of the
  // quantization stands in.
  const int remapped = liq_get_remapping_quality(result.pointer);
  page.quality = remapped >= 0 ? remapped : liq_get_quantization_quality(result.pointer);
  if (page.quality < settings.minQuality)
    vorpak::raise(vorpak::ErrorKind::Argument,
                  "The palette of " + name + " reaches quality " + std::to_string(page.quality) +
                      ", below the " + std::to_string(settings.minQuality) +
                      " asked for with --quantize; ask for less, or leave --quantize out");

  // Read after the remap, which can still adjust the palette. The entries belong to the result, so
  // they are copied in the library's order, the one the indices refer to.
  const liq_palette* palette = liq_get_palette(result.pointer);
  for (unsigned i = 0; i < palette->count; ++i) {
    const liq_color c = palette->entries[i];
    page.palette.push_back(c.a == 0 ? PaletteColour{0, 0, 0, 0} : PaletteColour{c.r, c.g, c.b, c.a});
  }
  // Leaving null behind keeps the owner from freeing the image a second time.
  liq_image_destroy(std::exchange(image.pointer, nullptr));  // its maps, before the error is measured

  double sum = 0;
  std::vector<uint8_t> wantRow(rows.rowBytes());
  for (size_t y = 0; y < height; ++y) {
    rows.read(y, wantRow.data());
    const uint8_t* want = wantRow.data();
    const uint8_t* index = indexRows[y];
    for (size_t x = 0; x < width; ++x) {
      const PaletteColour& got = page.palette[index[x]];
      if (std::memcmp(want + 4 * x, got.data(), 4) != 0) sum += premultipliedError(want + 4 * x, got.data());
    }
  }
  // The second pass inflated every row again, so failure is asked about again before the PSNR is
  // trusted.
  if (rows.failed()) throw std::bad_alloc();
  page.psnr = psnrOf(sum, width * height);
  return page;
}

}  // namespace output

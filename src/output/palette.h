// A page as a palette of at most 256 colours and one index a pixel, made by libimagequant.
//
// Each page gets its own palette: pages are separate textures once loaded, and a palette
// fitted to one page keeps more of its colours than one shared by every page would, without
// holding every page's pixels at once.
//
// quantizePage: rows are straight RGBA (pixelBytes 4). The palette is libimagequant's at the
// given speed (1 slowest and best to 10), aiming for quality 100 with 256 colours; dithering
// (Floyd-Steinberg, level 1) unless switched off. The quality reached (0 to 100, libimagequant's
// scale, as pngquant reports it) is that of the remapped picture. When it is below minQuality,
// quantizePage raises an Argument error naming `name`, the quality reached and the one asked
// for, and nothing is returned. Colours with alpha 0 come out as (0, 0, 0, 0).
//
// psnr: 10 log10(255^2 / MSE), MSE over all four channels of every pixel with colours
// premultiplied by alpha (c * a / 255, unrounded), so differences under transparent pixels do
// not count; +infinity when nothing differs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output/deflatedrows.h"
#include "output/imagedata.h"
#include "output/pngfile.h"

namespace output {

struct QuantizeSettings {
  int minQuality = 0;  // 0 to 100
  bool dither = true;
  int speed = 4;  // 1 to 10
};

struct PalettePage {
  std::vector<PaletteColour> palette;
  std::vector<uint8_t> indices;  // width * height, rows top first, no gaps
  int quality = 0;
  double psnr = 0;
};

// progress, when given, is told libimagequant's share done, of 100. The page is read from
// deflated bands (deflatedrows.h), so that its pixels can be given back before the library's
// own working set is built; the ScanRows form makes the bands itself.
PalettePage quantizePage(const DeflatedRows& rows, const QuantizeSettings& settings, const std::string& name,
                         const EncodeProgress& progress = {});
PalettePage quantizePage(const ScanRows& rows, const QuantizeSettings& settings, const std::string& name,
                         const EncodeProgress& progress = {});

// The PSNR over premultiplied RGBA of `got` against `want` (both rows of straight RGBA, the
// same size), as defined above.
double premultipliedPsnr(const ScanRows& want, const ScanRows& got);

}  // namespace output

#include "output/picture.h"

#include <algorithm>

#include "output/palette.h"
#include "output/pngfile.h"
#include "output/webp.h"
#include "platform/error.h"
#include "platform/outputfile.h"

namespace output {

EncodedPicture encodePicture(const ScanRows& rows, const vorpak::PictureOptions& picture,
                             const std::string& name, size_t threads, const EncodeProgress& progress) {
  // Each step's share of the whole: a palette first finds its colours, then squeezes the indices.
  const auto share = [&](size_t from, size_t to) -> EncodeProgress {
    if (!progress) return {};
    return [&progress, from, to](size_t done, size_t total) {
      progress(from + (to - from) * std::min(done, total) / std::max<size_t>(total, 1), 100);
    };
  };
  vorpak::enforce(rows.pixelBytes == 4 && rows.rowBytes % 4 == 0 && rows.rows > 0);
  const PngHeader header{static_cast<uint32_t>(rows.rowBytes / 4), static_cast<uint32_t>(rows.rows), 6};
  EncodedPicture out;
  if (picture.imageFormat == vorpak::ImageFormat::Webp) {
    WebpSettings webp;
    webp.lossless = picture.webpLossless;
    webp.quality = static_cast<float>(picture.webpQuality.value_or(75));
    webp.threads = threads;
    webp.exact = picture.bleed.has_value();
    WebpPage page = encodeWebp(rows, webp, name, share(0, 100));
    out.file = std::move(page.file);
    if (!webp.lossless) out.psnr = page.psnr;
    return out;
  }
  if (picture.quantize) {
    QuantizeSettings quantize;
    quantize.minQuality = *picture.quantize;
    quantize.dither = !picture.noDither;
    quantize.speed = kQuantizeSpeed;
    PalettePage page = quantizePage(rows, quantize, name, share(0, 60));
    const ScanRows indices{page.indices.data(), header.width, header.width, rows.rows, 1};
    const std::vector<uint8_t> idat =
        squeezeImageData(indices, paletteSqueezeForLevel(picture.optimize), threads, share(60, 100));
    std::vector<uint8_t>().swap(page.indices);
    out.file = pngFileBytes({header.width, header.height, 3}, page.palette, idat);
    out.psnr = page.psnr;
    return out;
  }
  vorpak::enforce(picture.optimize >= 1 && picture.optimize <= kMaxOptimizeLevel);
  out.file = pngFileBytes(header, {},
                          squeezeImageData(rows, squeezeForLevel(picture.optimize), threads, share(0, 100)));
  return out;
}

bool smallerPicture(const vorpak::Options& options) {
  return options.picture.optimize > 0 || options.picture.quantize ||
         options.picture.imageFormat != vorpak::ImageFormat::Png;
}

void savePictureFile(const std::vector<uint8_t>& file, const std::string& path) {
  vorpak::OutputFile out(path, "w");
  out.writeRaw(file.data(), 1, file.size(), "ubyte");
  out.close();
}

}  // namespace output

// GPU-compressed pages: a page's pixels as the blocks of one GPU texture format, in a KTX file
// (ktx.h), with the PSNR of the blocks as the GPU decodes them.
//
// Encoders are the Debian libraries': libastcenc (ASTC, its own threads on every core) and
// libsquish (BC3, BC1); ETC2 is etc2.h's (every colour mode, android-libetc1's ETC1 search among
// its candidates) with eac.h's alpha. Straight colours are fitted as far as their alpha shows
// them; premultiplied ones as they are, and held under the alpha their block decodes to. The page is padded
// at its right and bottom with transparent black to a whole number of blocks, so every reader that sizes a
// level from its pixels gets the block count right; the frames keep their places.
//
// Contract of encodeGpuPage: rows are the page's RGBA as composed (pixelBytes 4).
//   premultiply: colours stored multiplied by alpha (prepare/premultiply.h's rounding).
//   flipY: rows stored bottom row first (the padded page turned upside down).
//   keepHiddenColours: colours under fully transparent pixels count for the encoders (for
//     readers filtering straight colours, as after --bleed); otherwise they may be anything.
// psnr: over premultiplied RGBA of the page (padding left out) as decoded by the library's own
// decoder against the page as given; for etc2rgb over the opaque pixels only (the rest decodes
// opaque). +infinity when exact. Takes one padded copy of the page while it works.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/gpuformat.h"
#include "options/options.h"
#include "output/imagedata.h"
#include "sheet/sheet.h"

namespace output {

struct GpuSettings {
  vorpak::GpuFormat format = vorpak::GpuFormat::Astc4x4;
  vorpak::GpuQuality quality = vorpak::GpuQuality::Medium;
  bool premultiply = false;
  bool flipY = false;
  bool keepHiddenColours = false;
  size_t threads = 1;
};

struct GpuPage {
  std::vector<uint8_t> file;  // the KTX file
  double psnr = 0;
};

GpuPage encodeGpuPage(const ScanRows& rows, const GpuSettings& settings);

// Refuses, before anything is drawn, a page a format cannot hold: BC1 (alpha on or off) with an
// image pixel partly transparent, etc2rgb with any image pixel not opaque. The images' own
// pixels are checked (the room between them never shows); pageName(page, format) names the page.
// With a companion suffix, `pixels` are the images' companions of that suffix, named so.
void checkGpuPages(const vorpak::SpriteSheet& sheet, const std::vector<vorpak::GpuFormat>& formats,
                   const std::function<std::string(int32_t, vorpak::GpuFormat)>& pageName,
                   const std::vector<vorpak::Pixels>& pixels, const std::string& companion = "");

}  // namespace output

// A page as a WebP file, through libwebp, with the settings cwebp uses for the same choice.
//
// Lossy (quality 0 to 100) or lossless (effort `quality`, 75 as cwebp's default), method 4,
// alpha kept losslessly, everything else at libwebp's defaults; the bytes are cwebp's for the
// same settings. As with cwebp, colours under fully transparent pixels are not kept (they are
// invisible once drawn): a lossless page shows every visible pixel as it was. With `exact`
// (cwebp's -exact) they are: lossless keeps every pixel, lossy codes them as it codes the
// visible ones, so colours bled under alpha 0 still reach a filtering reader.
//
// Limits: WebP pictures are at most 16383 pixels a side; a larger page raises a Limit error
// naming `name`. psnr (lossy only, else absent) is measured as in palette.h on the decoded
// file, which takes a decoded copy of the page for a moment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options/options.h"
#include "output/encoded.h"
#include "output/imagedata.h"

namespace output {

constexpr uint32_t kWebpMaxSide = 16383;

struct WebpSettings {
  bool lossless = false;
  float quality = 75;
  size_t threads = 1;  // above 1: libwebp's own threads (the same bytes)
  bool exact = false;  // colours under alpha 0 kept
};

// progress, when given, is told libwebp's share done, of 100.
EncodedPicture encodeWebp(const ScanRows& rows, const WebpSettings& settings, const std::string& name,
                          const EncodeProgress& progress = {});

}  // namespace output

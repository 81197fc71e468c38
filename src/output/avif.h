// A page as an AVIF file, through libavif and its libaom encoder (--image-format avif).
//
// Lossy (--avif-quality Q, 0 to 100, 75 when not given): 8-bit YUV 4:4:4 (sprite edges keep
// their colours) in full range with BT.601 coefficients, colour and alpha quantizer from the
// quality as (100 - Q) * 63 / 100, rounded; alpha is kept losslessly, as WebP keeps it.
// Lossless (--avif-lossless): 4:4:4 with the identity matrix and quantizer 0, so every pixel,
// those under alpha 0 included, decodes as it was. Encoder speed 6, on the job's threads.
//
// Limits: at most kAvifMaxSide pixels a side (what decoders take by default, 16384 x 16384 in
// all); a larger page raises a Limit error naming the page. psnr (lossy only) is measured as in
// palette.h on the decoded file, which takes a decoded copy of the page for a moment.
#pragma once

#include <cstdint>

#include "options/options.h"
#include "output/encoded.h"
#include "output/picture.h"

namespace output {

constexpr uint32_t kAvifMaxSide = 16384;
constexpr int kDefaultAvifQuality = 75;

// The colour quantizer, 0 (best) to 63, of an --avif-quality.
int avifQuantizer(int quality);

EncodedPicture encodeAvif(const PageJob& job);

}  // namespace output

// The atlas picture of a page as the file the run writes, when one of the smaller encodings
// is asked for: an optimised RGBA PNG, a palette PNG, or a WebP file.
//
// Contract: rows are the page's straight RGBA (pixelBytes 4). The result is the whole file.
//   PNG, optimize 1 to kMaxOptimizeLevel: the same pixels, image data by squeezeImageData.
//   PNG with quantize: colour type 3, palette and indices from quantizePage; its image data is
//     squeezed by paletteSqueezeForLevel(optimize) (imagedata.h).
//   WebP: encodeWebp (quantize and optimize do not apply: the command line refuses them), in
//     its exact mode when --bleed coloured the hidden pixels. A palette cannot keep them (one
//     transparent entry serves every transparent pixel): the command line refuses --bleed with
//     --quantize.
// psnr is that of the lossy encodings (palette, lossy WebP) and absent for lossless ones.
// Errors are those of the encoders (quality not reached, WebP size limit, memory).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "options/options.h"
#include "output/imagedata.h"

namespace output {

// libimagequant's speed for --quantize: as good as its slowest (1) within a few hundredths of a
// dB on sprite art, and quicker.
constexpr int kQuantizeSpeed = 2;

struct EncodedPicture {
  std::vector<uint8_t> file;
  std::optional<double> psnr;
};

// progress, when given, is told the share done, of 100.
EncodedPicture encodePicture(const ScanRows& rows, const vorpak::PictureOptions& picture,
                             const std::string& name, size_t threads, const EncodeProgress& progress = {});

// Whether the options ask for anything but the plain PNG.
bool smallerPicture(const vorpak::Options& options);

// Writes the file's bytes at path through OutputFile (nothing half-written on failure).
void savePictureFile(const std::vector<uint8_t>& file, const std::string& path);

}  // namespace output

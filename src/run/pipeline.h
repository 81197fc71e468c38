// run: see reporter.h for what this folder holds and may use.
//
// The plain run pipelined. A page's picture is one zlib stream, the one part of a run that
// cannot be split across cores; everything else hides behind it here. The layout needs only
// each image's size, which PNG and BMP headers declare, so the sheet is packed first; then the
// images are decoded in the order they first appear going down each page, each drawn into its
// page as it comes, and each page's rows are fed to its zlib stream as soon as every image
// crossing them is drawn, while later images decode on the other cores. Pages compress side by
// side. Deflate fed in pieces makes the same bytes as in one call, so the pictures are the plain
// run's byte for byte.
//
// It prints nothing and writes nothing. Whenever its result could differ from the plain run's
// in any way (a file of another kind, a size the decoder does not confirm, a file that does not
// decode, a packing failure, anything thrown), it gives up and the caller runs the stages one
// after the other as always, which then report whatever there is to report in their own order.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "image/canvas.h"
#include "input/load.h"
#include "options/options.h"
#include "run/progressbar.h"
#include "sheet/sheet.h"

namespace run {

// Whether a run's options leave the layout to the images' sizes alone: nothing prepared that
// needs pixels (trim, alias, premultiply, extrude, scale, nine-patch marks), no negative padding
// (cells would overlap, and the order of drawing would count), no GPU pages (their checks read
// each image's pixels before any page is drawn), and more than one thread (VORPAK_THREADS=1
// keeps every step in turn). A picture whose encoder takes rows as they are drawn (the plain and
// the optimised PNG, output/picture.h) is encoded in the pipeline; any other (palette, WebP,
// AVIF, bleeding or alignment room) is drawn in it and encoded from the drawn page as before.
bool canPipeline(const vorpak::Options& options);

// A sheet loaded, prepared and packed as the plain stages make it (its pixels already drawn
// away), and each page's canvas: drawn (pixels), or, its pixels given back, with the page's
// whole picture file in files.
struct PipelinedSheet {
  vorpak::SpriteSheet sheet;
  std::vector<vorpak::Canvas> pages;
  std::vector<std::vector<uint8_t>> files;  // by page, when encoded here; else empty
};

// The sheet of these files, or nullopt when the pipeline gave up (see above). bar, running its
// Loading phase, hears each image drawn; once all are, a Compressing phase (after barPrefix, the
// text on the line) shows the share of the pages encoded.
std::optional<PipelinedSheet> pipelineSheet(const std::vector<input::ImageFile>& files,
                                            const vorpak::Options& options,
                                            const std::vector<vorpak::NamedPivot>& pivots, vorpak::Turn turn,
                                            ProgressBar& bar, std::string_view barPrefix);

}  // namespace run

// run: see run.h for what this folder holds and may use.
//
// The pages of a packed sheet drawn and encoded side by side: the one way every run makes its
// pages. A page's plain picture is one zlib stream, the one part of a run that cannot be split
// across cores; everything else hides behind it here. The images are taken in the order they
// first appear going down each page, each drawn into its page as it comes, and each page's rows
// are fed to its zlib stream (or the optimised picture's bands squeezed) as soon as every image
// crossing them is drawn, while later images are had on the other cores. Pages are encoded side
// by side. Deflate fed in pieces makes the same bytes as in one call, so the pictures are byte
// for byte those of a page drawn whole and then encoded.
//
// Where an image's pixels come from is the caller's: decoded from its file and prepared as it
// comes (the layout then came from the files' headers), or taken from a sheet loaded and
// prepared before the layout. Cells that overlap (negative padding) are drawn in the records'
// order, as a whole page is drawn, so the later image wins.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <variant>
#include <vector>

#include "image/canvas.h"
#include "options/options.h"
#include "output/picture.h"
#include "platform/threads.h"
#include "run/progressbar.h"
#include "sheet/sheet.h"

namespace run {

// A page as the pipeline leaves it: drawn only, or, its pixels given back, its picture's whole
// file as the encoder that takes rows as they are drawn made it.
using MadePage = std::variant<vorpak::Canvas, output::EncodedPicture>;

// How the pages are made: the row of the picture table that encodes each page as its rows are
// drawn (output/picture.h), with the picture group it reads, or none (the pages are drawn and
// left for encoders that need all of a page, or for work on whole cells: bleeding, alignment
// room); how a turned image is drawn; and whether cells overlap.
struct PageMaking {
  const output::PictureEncoder* encoder = nullptr;
  const vorpak::PictureOptions* picture = nullptr;
  vorpak::Turn turn = vorpak::Turn::None;
  bool overlapping = false;
};

// The pixels of the image with this load index, ready to draw; false when they cannot be had
// (the file does not decode as its header said). Called on any thread, once per image.
using ImagePixels = std::function<bool(size_t index, vorpak::Pixels& out)>;

// The pages could not be made: the images whose pixels came, by load index (1: came). The
// others either failed or were not reached.
struct ImagesMissing {
  std::vector<uint8_t> came;
};
using PagesOutcome = std::variant<std::vector<MadePage>, ImagesMissing>;

// The sheet's pages, each made as `how` says, by page. With threadCount() of 1 every step runs
// in turn on the calling thread; else the images are had on helper threads (started by
// starter, or std::thread when null) and each page encoded on its own. bar: with loading set,
// it is running its Loading phase and hears each image drawn; once all are, a Compressing phase
// (after barPrefix, the text on the line) shows the share of the pages encoded. A failure of
// the encoders (out of memory, ...) is raised here once every thread has stopped.
PagesOutcome makePages(const vorpak::SpriteSheet& sheet, const ImagePixels& pixels, const PageMaking& how,
                       const vorpak::ThreadStarter* starter, ProgressBar& bar, std::string_view barPrefix,
                       bool loading);

}  // namespace run

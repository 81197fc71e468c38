// output: what turns the packed sheet into files. The compose stage (this header), the work on
// whole cells after it (cells.h: alignment room, bleeding), the zlib encoding (encode.h), the PNG
// writer (png.h), and the pictures beyond the plain PNG: the smaller ones (picture.h) and the
// GPU-compressed pages in KTX files (gpu.h, ktx.h, eac.h), which read their settings from options.
// Uses platform, options, image, sheet and prepare's premultiply rounding; knows nothing of
// formats or standard output.
//
// The compose stage: the atlas picture of one page, every image drawn into its cell.
#pragma once

#include "image/canvas.h"
#include "sheet/sheet.h"

namespace output {

// Draws every record on the page into a transparent canvas of the page's size, in the records'
// order (a later image wins where cells overlap, as with negative padding). The pixels are
// given back once drawn, so the picture is compressed without them in memory. A large canvas
// is drawn in bands of rows on threadCount() threads (platform/threads.h), each band every record
// in order, so the picture is the same as from one thread.
// A turned image is drawn turned as turn says: the way the chosen formats' readers undo.
vorpak::Canvas composeAtlas(vorpak::SpriteSheet& sheet, int32_t page, vorpak::Turn turn);

}  // namespace output

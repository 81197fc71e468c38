// output (namespace output): the pictures of the packed pages. The compose stage (this
// header), the work on whole cells after it (cells.h: alignment room, bleeding), and the table
// of picture encoders (picture.h), one row per kind of file a page becomes: the plain PNG (the
// zlib stream of png.h), the optimised PNG of imagedata.h and pngfile.h, the palette PNG of
// palette.h, the WebP of webp.h, the AVIF of avif.h, and the GPU-compressed pages (gpu.h with
// eac.h and etc2.h) in KTX files (ktx.h). The encoders give back the file's bytes (encoded.h); a row's
// save (savePngFile, savePictureFile) writes it through platform's OutputFile when the run's
// plan calls it.
// Uses platform, options, image, mesh (coverage), sheet and prepare's premultiply rounding; knows nothing of
// formats, the run or standard output.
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

// Draws one record's pixels where the packer put them on its page's canvas, as composeAtlas
// draws each (for callers that draw the records as their pixels come).
void drawRecord(vorpak::Canvas& canvas, const vorpak::SpriteSheet& sheet, const vorpak::Sprite& image,
                const vorpak::Pixels& pixels, vorpak::Turn turn);

}  // namespace output

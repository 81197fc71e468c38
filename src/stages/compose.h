// The compose stage: the atlas picture of one page, every image drawn into its cell.
#pragma once

#include "options/options.h"
#include "vorpak/canvas.h"
#include "vorpak/sheet.h"

namespace stages {

// Draws every record on the page into a transparent canvas of the page's size, in the records'
// order (a later image wins where cells overlap, as with negative padding). The pixels are
// given back once drawn, so the picture is compressed without them in memory. A large canvas
// is drawn in bands of rows on threadCount() threads (stages/pool.h), each band every record
// in order, so the picture is the same as from one thread.
vorpak::Canvas composeAtlas(vorpak::Sheet& sheet, const vorpak::Options& options, int32_t page);

}  // namespace stages

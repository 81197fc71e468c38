// output: see compose.h for what this folder holds and may use.
//
// Work on whole cells of a drawn page, after composeAtlas: a cell is an image, its padding and
// the room --align adds at its right and bottom (Sprite::cellWidth/cellHeight). Cells do not
// overlap (the command line refuses --align with a negative padding), so each touches only its
// own pixels, and the page's pixels outside every cell stay as they were.
//
// extrudeIntoAlignment: with extruded images (sheet.extrude > 0), the room alignment adds repeats
// the extruded edge too: the rightmost drawn column across, then the bottom drawn row down, so a
// mipmap texel averaging a sprite's edge with that room sees the edge colour, as in the padding.
//
// bleedCells: bleedPixels (image/bleed.h) on each cell with `passes`: the transparent pixels of
// the image, its padding and its alignment room take the colours of its visible ones. Cells run
// on threadCount() threads; the result does not depend on the number.
#pragma once

#include <cstdint>

#include "image/canvas.h"
#include "sheet/sheet.h"

namespace output {

void extrudeIntoAlignment(vorpak::Canvas& canvas, const vorpak::SpriteSheet& sheet, int32_t page);

void bleedCells(vorpak::Canvas& canvas, const vorpak::SpriteSheet& sheet, int32_t page, int32_t passes);

}  // namespace output

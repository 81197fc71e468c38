/*
 * Edits a drawn page in place, cell by cell. Both passes pick the sprites of one page and cut each
 * cell to the canvas first, so pixel addresses stay inside it. Extrusion copies drawn edge pixels
 * straight within the canvas, while bleeding takes each cell out into its own buffer and puts it
 * back.
 */
#include "output/cells.h"

#include <algorithm>
#include <cstring>

#include "image/bleed.h"
#include "platform/threads.h"

namespace output {

namespace {

// A cell's rectangle cut to the canvas, in pixels.
struct Box {
  // Right and bottom are one past the last pixel. On a canvas 64 wide, a cell at x 60 and 10 wide
  // becomes 60..64; one starting at 64 is empty.
  int64_t left, top, right, bottom;
  bool empty() const { return right <= left || bottom <= top; }
};

Box cellBox(const vorpak::Canvas& canvas, const vorpak::Sprite& image) {
  return {std::max<int64_t>(image.x, 0), std::max<int64_t>(image.y, 0),
          std::min<int64_t>(int64_t{image.x} + image.cellWidth(), canvas.width),
          std::min<int64_t>(int64_t{image.y} + image.cellHeight(), canvas.height)};
}

// Each row starts with one filter byte, hence the 1: pixel (2, 1) lies at rowBytes() + 9.
// Coordinates are not checked, so callers pass only clipped ones.
uint8_t* pixelAt(vorpak::Canvas& canvas, int64_t x, int64_t y) {
  return canvas.pixels.data() + static_cast<size_t>(y) * canvas.rowBytes() + 1 + 4 * static_cast<size_t>(x);
}

}  // namespace

void extrudeIntoAlignment(vorpak::Canvas& canvas, const vorpak::SpriteSheet& sheet, int32_t page) {
  if (sheet.extrude <= 0) return;
  for (const vorpak::Sprite& image : sheet.images) {
    if (sheet.pageOf(image) != page || image.align <= 1) continue;
    const Box cell = cellBox(canvas, image);
    // The drawn block: the image turned as it stands, with its extruded border.
    const int64_t left = sheet.pixelLeft(image), top = sheet.pixelTop(image);
    // A turned image swaps its sides: 30 x 20 with extrude 2 is drawn 24 wide and 34 high.
    const int64_t right = left + (image.rotated ? image.height : image.width) + 2 * int64_t{sheet.extrude};
    const int64_t bottom = top + (image.rotated ? image.width : image.height) + 2 * int64_t{sheet.extrude};
    // A block reaching outside its clipped cell is skipped, since the copies below read its last
    // column and row.
    if (cell.empty() || left < cell.left || top < cell.top || right > cell.right || bottom > cell.bottom ||
        right <= left || bottom <= top)
      continue;
    // Columns go first because the row copy below runs to cell.right and picks up the strip just
    // filled, which gives the corner its colour.
    for (int64_t y = top; y < bottom; ++y)
      for (int64_t x = right; x < cell.right; ++x)
        std::memcpy(pixelAt(canvas, x, y), pixelAt(canvas, right - 1, y), 4);
    for (int64_t y = bottom; y < cell.bottom; ++y)
      std::memcpy(pixelAt(canvas, left, y), pixelAt(canvas, left, bottom - 1),
                  4 * static_cast<size_t>(cell.right - left));
  }
}

void bleedCells(vorpak::Canvas& canvas, const vorpak::SpriteSheet& sheet, int32_t page, int32_t passes) {
  std::vector<Box> cells;
  for (const vorpak::Sprite& image : sheet.images)
    if (sheet.pageOf(image) == page)
      if (const Box cell = cellBox(canvas, image); !cell.empty()) cells.push_back(cell);
  vorpak::runJobs(cells.size(), vorpak::threadCount(), [&](size_t k) {
    const Box& cell = cells[k];
    // A separate buffer without filter bytes holds just this cell, so no colour can bleed in from
    // a neighbour.
    vorpak::Pixels pixels{
        static_cast<int32_t>(cell.right - cell.left), static_cast<int32_t>(cell.bottom - cell.top), {}};
    const size_t rowBytes = 4 * static_cast<size_t>(pixels.width);
    pixels.rgba.resize(rowBytes * static_cast<size_t>(pixels.height));
    for (int64_t y = cell.top; y < cell.bottom; ++y)
      std::memcpy(&pixels.rgba[static_cast<size_t>(y - cell.top) * rowBytes], pixelAt(canvas, cell.left, y),
                  rowBytes);
    vorpak::bleedPixels(pixels, passes);
    for (int64_t y = cell.top; y < cell.bottom; ++y)
      std::memcpy(pixelAt(canvas, cell.left, y), &pixels.rgba[static_cast<size_t>(y - cell.top) * rowBytes],
                  rowBytes);
  });
}

}  // namespace output

#include "output/compose.h"

#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "mesh/coverage.h"
#include "platform/threads.h"

namespace output {

namespace {

// Stores the image's pixels that its mesh covers, as drawPixels stores them all: top-left pixel
// at (left, top), turned as asked, those outside the canvas dropped.
void drawCovered(vorpak::Canvas& canvas, const vorpak::Pixels& image, const mesh::Coverage& covered,
                 int64_t left, int64_t top, vorpak::Turn turn) {
  const int64_t w = image.width, h = image.height;
  const size_t rowBytes = canvas.rowBytes();
  for (int64_t i = std::max<int64_t>(0, covered.top); i < std::min<int64_t>(h, covered.top + covered.height);
       ++i)
    for (int64_t j = std::max<int64_t>(0, covered.left);
         j < std::min<int64_t>(w, covered.left + covered.width); ++j) {
      if (!covered.at(static_cast<int32_t>(j), static_cast<int32_t>(i))) continue;
      const int64_t x = left + (turn == vorpak::Turn::None        ? j
                                : turn == vorpak::Turn::Clockwise ? h - 1 - i
                                                                  : i);
      const int64_t y = top + (turn == vorpak::Turn::None        ? i
                               : turn == vorpak::Turn::Clockwise ? j
                                                                 : w - 1 - j);
      if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) continue;
      std::memcpy(canvas.pixels.data() + static_cast<size_t>(y) * rowBytes + 1 + 4 * static_cast<size_t>(x),
                  image.rgba.data() + 4 * static_cast<size_t>(i * w + j), 4);
    }
}

// Draws one record with its top-left pixel at (left, top) of the canvas: all of it, or with the
// polygon packer's nested cells only where its mesh covers.
void drawOne(vorpak::Canvas& canvas, const vorpak::SpriteSheet& sheet, const vorpak::Sprite& image,
             const vorpak::Pixels& pixels, int64_t left, int64_t top, vorpak::Turn turn) {
  const auto index = static_cast<size_t>(image.index);
  if (sheet.clipToMeshes && index < sheet.meshes.size())
    return drawCovered(canvas, pixels, mesh::coverageOf(sheet.meshes[index]), left, top, turn);
  vorpak::drawPixels(canvas, pixels, static_cast<int32_t>(left), static_cast<int32_t>(top), turn);
}

// Below this many bytes the atlas is drawn by the calling thread alone: starting threads would
// cost more than they save.
constexpr size_t kBandedFrom = size_t{1} << 20;

// Draws every record of the page, in the records' order, into the part of the atlas that
// canvas holds: its rows are atlas rows firstRow and on. Everything outside those rows is
// dropped, as at the atlas's own edges, so each row gets exactly the pixels a single pass over
// the whole atlas would leave in it, whichever images overlap there.
void drawRecords(vorpak::Canvas& canvas, int32_t firstRow, const vorpak::SpriteSheet& sheet, int32_t page,
                 vorpak::Turn turn) {
  for (const vorpak::Sprite& image : sheet.images) {
    if (sheet.pageOf(image) != page) continue;
    const int64_t top = int64_t{sheet.pixelTop(image)} - firstRow;
    // An image is at most INT32_MAX rows tall, so from above INT32_MIN none of it reaches row 0.
    if (top < INT32_MIN) continue;
    drawOne(canvas, sheet, image, sheet.pixels[static_cast<size_t>(image.index)], sheet.pixelLeft(image), top,
            image.rotated ? turn : vorpak::Turn::None);
  }
}

}  // namespace

void drawRecord(vorpak::Canvas& canvas, const vorpak::SpriteSheet& sheet, const vorpak::Sprite& image,
                const vorpak::Pixels& pixels, vorpak::Turn turn) {
  drawOne(canvas, sheet, image, pixels, sheet.pixelLeft(image), sheet.pixelTop(image),
          image.rotated ? turn : vorpak::Turn::None);
}

vorpak::Canvas composeAtlas(vorpak::SpriteSheet& sheet, int32_t page, vorpak::Turn turn) {
  const vorpak::Page& size = sheet.pages[static_cast<size_t>(page)];
  vorpak::Canvas canvas;
  canvas.init(size.width, size.height);
  const size_t threads = canvas.pixels.size() >= kBandedFrom ? vorpak::threadCount() : 1;
  if (threads == 1) {
    drawRecords(canvas, 0, sheet, page, turn);
  } else {
    // Bands of whole rows, a few per thread so that uneven bands even out; each thread writes
    // only its own band's rows, and the first touch of those pages happens on that thread too.
    const size_t rows = static_cast<size_t>(canvas.height);
    const size_t bands = std::min(4 * threads, rows);
    vorpak::runJobs(bands, threads, [&](size_t band) {
      const size_t from = rows * band / bands, to = rows * (band + 1) / bands;
      vorpak::Canvas part;
      part.width = canvas.width;
      part.height = static_cast<int32_t>(to - from);
      part.pixels = vorpak::PixelBuffer::borrow(canvas.pixels.data() + from * canvas.rowBytes(),
                                                (to - from) * canvas.rowBytes());
      drawRecords(part, static_cast<int32_t>(from), sheet, page, turn);
    });
  }
  // Each image lies on one page: once drawn, its pixels are not needed again.
  for (const vorpak::Sprite& image : sheet.images)
    if (sheet.pageOf(image) == page)
      vorpak::Pixels().rgba.swap(sheet.pixels[static_cast<size_t>(image.index)].rgba);
  // Thousands of small freed images would otherwise stay in the process while the
  // compressor allocates its output beside the canvas.
  malloc_trim(0);
  return canvas;
}

}  // namespace output

#include "stages/compose.h"

#include <malloc.h>

#include "formats/format.h"

namespace stages {

vorpak::Canvas composeAtlas(vorpak::Sheet& sheet, const vorpak::Options& options, int32_t page) {
  const vorpak::Turn turn = formats::turnFor(options.formats);
  const vorpak::Page& size = sheet.pages[static_cast<size_t>(page)];
  vorpak::Canvas canvas;
  canvas.init(size.width, size.height);
  for (const vorpak::Assign& image : sheet.images) {
    if (sheet.pageOf(image) != page) continue;
    vorpak::Pixels& pixels = sheet.pixels[static_cast<size_t>(image.index)];
    vorpak::drawPixels(canvas, pixels, sheet.pixelLeft(image), sheet.pixelTop(image),
                       image.rotated ? turn : vorpak::Turn::None);
    // Each image lies on one page: once drawn, its pixels are not needed again.
    vorpak::Pixels().rgba.swap(pixels.rgba);
  }
  // Thousands of small freed images would otherwise stay in the process while the
  // compressor allocates its output beside the canvas.
  malloc_trim(0);
  return canvas;
}

}  // namespace stages

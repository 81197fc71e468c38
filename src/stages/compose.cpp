#include "stages/compose.h"

#include <malloc.h>

#include "formats/format.h"

namespace stages {

vorpak::Canvas composeAtlas(vorpak::Sheet& sheet, const vorpak::Options& options) {
  const vorpak::Turn turn = formats::turnFor(options.formats);
  const vorpak::Page& page = sheet.pages.front();
  vorpak::Canvas canvas;
  canvas.init(page.width, page.height);
  for (const vorpak::Assign& image : sheet.images)
    vorpak::drawPixels(canvas, sheet.pixels[static_cast<size_t>(image.index)], sheet.pixelLeft(image),
                       sheet.pixelTop(image), image.rotated ? turn : vorpak::Turn::None);
  sheet.pixels.clear();
  sheet.pixels.shrink_to_fit();
  // Thousands of small freed images would otherwise stay in the process while the
  // compressor allocates its output beside the canvas.
  malloc_trim(0);
  return canvas;
}

}  // namespace stages

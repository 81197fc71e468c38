/*
 * Compresses the canvas's pixels, stores the result in the canvas and returns its byte count.
 */
#include "stages/encode.h"

#include "vorpak/png.h"

namespace stages {

size_t encodeAtlas(vorpak::Canvas& canvas) {
  canvas.compressed = vorpak::compressPixels(canvas.pixels);
  return canvas.compressed.size();
}

}  // namespace stages

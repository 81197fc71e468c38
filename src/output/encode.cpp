/*
 * Hands the pixel buffer over as an rvalue, keeping only the compressed stream.
 */
#include "output/encode.h"

#include <utility>

#include "output/png.h"

namespace output {

std::vector<uint8_t> encodeAtlas(vorpak::Canvas& canvas, const CompressProgress& progress) {
  return compressPixels(std::move(canvas.pixels), progress);
}

}  // namespace output

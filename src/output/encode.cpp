#include "output/encode.h"

#include <utility>

#include "output/png.h"

namespace output {

size_t encodeAtlas(vorpak::Canvas& canvas, const output::CompressProgress& progress) {
  canvas.compressed = output::compressPixels(std::move(canvas.pixels), progress);
  return canvas.compressed.size();
}

}  // namespace output

#include "output/encode.h"

#include <utility>

#include "output/png.h"

namespace output {

size_t encodeAtlas(vorpak::Canvas& canvas, const CompressProgress& progress) {
  canvas.compressed = compressPixels(std::move(canvas.pixels), progress);
  return canvas.compressed.size();
}

}  // namespace output

#include "output/encode.h"

#include <utility>

#include "output/png.h"

namespace stages {

size_t encodeAtlas(vorpak::Canvas& canvas, const vorpak::CompressProgress& progress) {
  canvas.compressed = vorpak::compressPixels(std::move(canvas.pixels), progress);
  return canvas.compressed.size();
}

}  // namespace stages

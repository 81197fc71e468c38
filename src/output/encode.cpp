#include "output/encode.h"

#include <utility>

#include "output/png.h"

namespace stages {

size_t encodeAtlas(vorpak::Canvas& canvas) {
  canvas.compressed = vorpak::compressPixels(std::move(canvas.pixels));
  return canvas.compressed.size();
}

}  // namespace stages

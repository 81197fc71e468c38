// Image decoding and the copy into the atlas: the bytes go to a file the way a sprite
// would sit in the input directory, are loaded with IMG_Load, and the surface is blitted
// into a canvas exactly the size of its cell.
#include <SDL.h>
#include <SDL_image.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image/canvas.h"
#include "input/decode.h"
#include "input/media.h"
#include "platform/error.h"
#include "sheet/sprite.h"
#include "support/surfaces.h"

namespace {

constexpr int32_t kMaxSide = 1024;

// One scratch directory per process, so parallel fuzzers do not share files.
const std::string& scratchDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/vorpak-fuzz-image-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    input::initMedia();
    return std::string(tmpl);
  }();
  return dir;
}

void removeScratch() {
  const std::string& dir = scratchDir();
  std::remove((dir + "/x.png").c_str());
  std::remove((dir + "/x.bmp").c_str());
  rmdir(dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratchDir();
  std::atexit(removeScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both names the product accepts; the parity of the size picks one so a saved input
  // replays the same way.
  const std::string path = scratchDir() + (size % 2 ? "/x.bmp" : "/x.png");
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  // The product's own loader, with its guards; refusing a file is a clean outcome.
  SDL_Surface* surface = nullptr;
  try {
    surface = surfaces::loadImage(path);
  } catch (const vorpak::Error&) {
    return 0;
  }

  // Padding and turn come from the bytes too, but without changing the file.
  uint32_t hash = 2166136261u;
  for (size_t k = 0; k < size; ++k) hash = (hash ^ data[k]) * 16777619u;

  surfaces::SurfaceSprite image;
  image.width = surface->w;
  image.height = surface->h;
  image.padding = static_cast<int32_t>(hash % 12) - 3;
  image.rotated = (hash >> 8) & 1;
  image.surface = surface;
  if (image.width > 0 && image.height > 0 && image.width <= kMaxSide && image.height <= kMaxSide) {
    vorpak::Canvas canvas;
    canvas.init(std::max(image.cellWidth(), 0), std::max(image.cellHeight(), 0));
    surfaces::blit(canvas, image);
    // Every pixel write must stay inside its row: the filter bytes are never touched.
    for (int32_t y = 0; y < canvas.height; ++y)
      if (canvas.pixels[static_cast<size_t>(y) * canvas.rowBytes()] != 0) __builtin_trap();
  }
  SDL_FreeSurface(surface);
  return 0;
}

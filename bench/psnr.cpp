// The size benchmark's quality yardstick: PSNR of a picture against the original atlas, over
// premultiplied RGBA (output/palette.h says exactly how), so that colours under transparent
// pixels do not count.
//
//   vorpak_psnr [--crop] ORIGINAL.png PICTURE.(png|webp|tga)
//
// --crop compares a larger PICTURE over ORIGINAL's area, its top-left: GPU pages grown to whole
// blocks at their right and bottom.
//
// PNGs of any kind are decoded by SDL_image (the program's own decoder, palette and tRNS
// included), WebP files by libwebp. Prints "psnr DB" ("psnr inf" when nothing differs);
// exit status 1 when the two differ in size or cannot be read.
#include <SDL/SDL.h>
#include <webp/decode.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/canvas.h"
#include "input/decode.h"
#include "input/media.h"
#include "input/surface.h"
#include "output/palette.h"
#include "platform/error.h"

namespace {

vorpak::Pixels load(const std::string& path) {
  if (path.size() > 5 && path.substr(path.size() - 5) == ".webp") {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    vorpak::Pixels out;
    uint8_t* rgba = WebPDecodeRGBA(file.data(), file.size(), &out.width, &out.height);
    if (!rgba) throw std::runtime_error("libwebp cannot decode " + path);
    out.rgba.assign(rgba, rgba + size_t(out.width) * out.height * 4);
    WebPFree(rgba);
    return out;
  }
  input::Decoder decoder;
  SDL_Surface* surface = decoder.load(path);
  vorpak::Pixels out = input::readPixels(surface);
  SDL_FreeSurface(surface);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bool crop = argc == 4 && std::string(argv[1]) == "--crop";
  if (argc != 3 && !crop) {
    std::fprintf(stderr, "usage: vorpak_psnr [--crop] ORIGINAL.png PICTURE.(png|webp|tga)\n");
    return 2;
  }
  try {
    input::initMedia();
    const vorpak::Pixels a = load(argv[argc - 2]), b = load(argv[argc - 1]);
    input::quitMedia();
    const bool same = a.width == b.width && a.height == b.height;
    if (!same && !(crop && b.width >= a.width && b.height >= a.height)) {
      std::fprintf(stderr, "the pictures differ in size\n");
      return 1;
    }
    const size_t row = 4 * size_t(a.width);
    const double psnr =
        output::premultipliedPsnr({a.rgba.data(), row, row, size_t(a.height), 4},
                                  {b.rgba.data(), 4 * size_t(b.width), row, size_t(a.height), 4});
    if (std::isinf(psnr))
      std::printf("psnr inf\n");
    else
      std::printf("psnr %.2f\n", psnr);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorpak_psnr: %s\n", e.what());
    return 1;
  }
}

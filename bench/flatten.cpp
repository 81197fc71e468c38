// The GPU benchmark's opaque sets: every picture of a folder laid on a flat grey, written as an
// opaque RGBA PNG of the same name into another folder, for the formats that hold no partial
// alpha (BC1, ETC2 RGB8) to run on the same art as the others.
//
//   vorpak_flatten IN_DIR OUT_DIR
//
// Pictures are decoded by the program's own decoder (SDL_image); BMPs are already opaque and
// written as PNGs too. Other files are left out.
#include <SDL/SDL.h>
#include <stb/stb_image_write.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "image/canvas.h"
#include "input/decode.h"
#include "input/media.h"
#include "input/surface.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vorpak_flatten IN_DIR OUT_DIR\n");
    return 2;
  }
  namespace fs = std::filesystem;
  try {
    input::initMedia();
    fs::create_directories(argv[2]);
    input::Decoder decoder;
    int count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(argv[1])) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".png" && ext != ".bmp")) continue;
      SDL_Surface* surface = decoder.load(entry.path().string());
      if (!surface) throw std::runtime_error("cannot decode " + entry.path().string());
      vorpak::Pixels p = input::readPixels(surface);
      SDL_FreeSurface(surface);
      // Straight alpha over grey 128, rounded: what the art looks like on a flat ground.
      for (size_t i = 0; i < p.rgba.size(); i += 4) {
        const int a = p.rgba[i + 3];
        for (int k = 0; k < 3; ++k)
          p.rgba[i + k] = uint8_t((p.rgba[i + k] * a + 128 * (255 - a) + 127) / 255);
        p.rgba[i + 3] = 255;
      }
      const fs::path out = fs::path(argv[2]) / entry.path().filename().replace_extension(".png");
      if (!stbi_write_png(out.c_str(), p.width, p.height, 4, p.rgba.data(), p.width * 4))
        throw std::runtime_error("cannot write " + out.string());
      ++count;
    }
    input::quitMedia();
    std::printf("%d pictures\n", count);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorpak_flatten: %s\n", e.what());
    return 1;
  }
}

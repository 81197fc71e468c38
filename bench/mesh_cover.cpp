// The mesh benchmark's yardstick (mesh_bench.sh): how many transparent pixels an engine blends
// when it draws every frame of a json-hash file, as its mesh (frames with `triangles`) or as its
// trimmed rectangle (frames without), and how many vertices the meshes have.
//
//   vorpak_mesh_cover SOURCE_DIR DATA.json...
//
// A pixel is drawn when its centre lies inside a triangle (on an edge counts: at most one pixel
// more per edge than a GPU draws), or inside the frame's rectangle; it is transparent when the
// source image's alpha there is 0. Sources are decoded by the program's own decoder. Prints one
// line: frames, meshed frames, vertices, triangles, pixels drawn, transparent pixels drawn and
// visible pixels (alpha above 0).
#include <SDL/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "image/canvas.h"
#include "input/decode.h"
#include "input/media.h"
#include "input/surface.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vorpak_mesh_cover SOURCE_DIR DATA.json...\n");
    return 2;
  }
  try {
    input::initMedia();
    input::Decoder decoder;
    long frames = 0, meshed = 0, vertices = 0, triangles = 0, drawn = 0, transparent = 0, visible = 0;
    for (int a = 2; a < argc; ++a) {
      std::ifstream in(argv[a]);
      const nlohmann::json data = nlohmann::json::parse(in);
      for (const auto& [name, f] : data["frames"].items()) {
        SDL_Surface* surface = decoder.load(std::string(argv[1]) + "/" + name);
        const vorpak::Pixels source = input::readPixels(surface);
        SDL_FreeSurface(surface);
        const int w = source.width, h = source.height;
        auto alpha = [&](int x, int y) { return source.rgba[(static_cast<size_t>(y) * w + x) * 4 + 3]; };
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) visible += alpha(x, y) > 0;
        std::vector<char> covered(static_cast<size_t>(w) * h, 0);
        ++frames;
        if (f.contains("triangles")) {
          ++meshed;
          vertices += static_cast<long>(f["vertices"].size());
          triangles += static_cast<long>(f["triangles"].size());
          for (const auto& t : f["triangles"]) {
            double px[3], py[3];
            for (int k = 0; k < 3; ++k) {
              px[k] = f["vertices"][t[k].get<size_t>()][0];
              py[k] = f["vertices"][t[k].get<size_t>()][1];
            }
            const int x0 = std::max(0, static_cast<int>(std::floor(std::min({px[0], px[1], px[2]})))),
                      x1 = std::min(w, static_cast<int>(std::ceil(std::max({px[0], px[1], px[2]})))),
                      y0 = std::max(0, static_cast<int>(std::floor(std::min({py[0], py[1], py[2]})))),
                      y1 = std::min(h, static_cast<int>(std::ceil(std::max({py[0], py[1], py[2]}))));
            const double area = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
            for (int y = y0; y < y1; ++y)
              for (int x = x0; x < x1; ++x) {
                const double cx = x + 0.5, cy = y + 0.5;
                bool inside = true;
                for (int k = 0; k < 3 && inside; ++k) {
                  const int n = (k + 1) % 3;
                  const double side = (px[n] - px[k]) * (cy - py[k]) - (cx - px[k]) * (py[n] - py[k]);
                  inside = area < 0 ? side <= 0 : side >= 0;
                }
                if (inside) covered[static_cast<size_t>(y) * w + x] = 1;
              }
          }
        } else {
          const int left = f["spriteSourceSize"]["x"], top = f["spriteSourceSize"]["y"];
          const int fw = f["spriteSourceSize"]["w"], fh = f["spriteSourceSize"]["h"];
          for (int y = top; y < top + fh; ++y)
            for (int x = left; x < left + fw; ++x) covered[static_cast<size_t>(y) * w + x] = 1;
        }
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            if (covered[static_cast<size_t>(y) * w + x]) {
              ++drawn;
              transparent += alpha(x, y) == 0;
            }
      }
    }
    input::quitMedia();
    std::printf("frames %ld meshed %ld vertices %ld triangles %ld drawn %ld transparent %ld visible %ld\n",
                frames, meshed, vertices, triangles, drawn, transparent, visible);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorpak_mesh_cover: %s\n", e.what());
    return 1;
  }
}

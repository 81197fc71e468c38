// A folder of game-like sprites for the preparation options: shapes with soft edges inside
// transparent margins (coloured where alpha is 0, as painting programs leave them), exact
// copies, a copy with other margins, empty images, opaque BMP tiles without margins, a tall
// sprite that gets turned, and subfolders. Header only; used by the run and consumer tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace fixtures {

struct SpriteFile {
  std::string name;  // relative path, "/" between components
  int w = 0, h = 0;
  Bytes rgba;  // the original pixels, rows top first
};

// An ellipse centred at (cx, cy) with radii rx, ry, a one-pixel soft edge and a colour that
// changes across it, in a w x h image whose other pixels are transparent but not black.
inline SpriteFile ellipseSprite(std::string name, int w, int h, double cx, double cy, double rx, double ry,
                                uint8_t hue) {
  SpriteFile s{std::move(name), w, h, Bytes(static_cast<size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
      const double edge = (1.0 - std::sqrt(dx * dx + dy * dy)) * std::min(rx, ry);  // pixels inside
      const double alpha = std::clamp(edge + 0.5, 0.0, 1.0);
      uint8_t* p = &s.rgba[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(hue + 7 * x);
      p[1] = static_cast<uint8_t>(255 - hue + 5 * y);
      p[2] = static_cast<uint8_t>(hue * 3 + x * y);
      p[3] = static_cast<uint8_t>(std::lround(alpha * 255));
    }
  return s;
}

// s drawn into a larger transparent image at (x, y).
inline SpriteFile withMargins(std::string name, const SpriteFile& s, int w, int h, int x, int y) {
  SpriteFile out{std::move(name), w, h, Bytes(static_cast<size_t>(w) * h * 4, 0)};
  for (int i = 0; i < s.h; ++i)
    std::copy_n(&s.rgba[static_cast<size_t>(i) * s.w * 4], s.w * 4,
                &out.rgba[(static_cast<size_t>(y + i) * w + x) * 4]);
  return out;
}

inline SpriteFile opaqueTile(std::string name, int w, int h, uint8_t seed) {
  SpriteFile s{std::move(name), w, h, patternRgba(w, h, seed)};
  for (size_t i = 3; i < s.rgba.size(); i += 4) s.rgba[i] = 255;
  return s;
}

inline std::vector<SpriteFile> gameSprites() {
  const SpriteFile coin = ellipseSprite("coin.png", 16, 16, 8, 8, 6, 6, 200);
  std::vector<SpriteFile> all = {
      ellipseSprite("hero.png", 48, 48, 22, 27, 9, 12, 40),
      coin,
      ellipseSprite("enemies/bat.png", 48, 32, 26, 12, 15, 6, 90),
      ellipseSprite("enemies/slime.png", 32, 24, 16, 24, 10, 9, 130),  // touches the bottom edge
      ellipseSprite("enemies/boss/eye.png", 64, 64, 30, 34, 14, 14, 10),
      ellipseSprite("fx/spark.png", 16, 48, 8, 24, 3, 16, 250),  // tall: laid on its side
      opaqueTile("tiles/grass.bmp", 16, 16, 60),
      opaqueTile("tiles/stone.bmp", 16, 8, 61),
      SpriteFile{"empty.png", 10, 10, Bytes(10 * 10 * 4, 0)},
      SpriteFile{"enemies/none.png", 4, 7, Bytes(4 * 7 * 4, 0)},
  };
  // Copies: the same file under other names, and the coin again inside wider margins.
  SpriteFile copy = all[0];
  copy.name = "hero_idle.png";
  all.push_back(copy);
  copy = coin;
  copy.name = "ui/coin.png";
  all.push_back(copy);
  all.push_back(withMargins("ui/coin_big.png", coin, 24, 20, 5, 1));
  copy = all[6];
  copy.name = "tiles/grass_copy.bmp";
  all.push_back(copy);
  return all;
}

// Writes every sprite under dir: PNG as RGBA, BMP as 24-bit (all BMP sprites here are opaque).
inline void writeSprites(const std::filesystem::path& dir, const std::vector<SpriteFile>& sprites) {
  for (const SpriteFile& s : sprites) {
    const std::filesystem::path path = dir / s.name;
    std::filesystem::create_directories(path.parent_path());
    if (path.extension() == ".bmp") {
      Bytes rgb;
      for (size_t i = 0; i < s.rgba.size(); i += 4)
        rgb.insert(rgb.end(), {s.rgba[i], s.rgba[i + 1], s.rgba[i + 2]});
      writeFile(path, makeBmp24(s.w, s.h, rgb));
    } else {
      writeFile(path, makeRgbaPng(s.w, s.h, s.rgba));
    }
  }
}

}  // namespace fixtures

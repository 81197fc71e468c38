// The size mixes the packing benchmark and its check share: lists of cells as atlases meet
// them in practice, made from a fixed seed so every run sees the same list.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "sheet/sprite.h"

namespace {

enum Mix : int64_t {
  kIcons = 0,    // 8 to 32 px squares and near-squares
  kSprites = 1,  // mostly small, a tail up to 256 px, and some long thin strips
};

inline std::vector<vorpak::Sprite> makeList(int64_t count, Mix mix) {
  std::mt19937 rng(20240611u + static_cast<uint32_t>(count) * 3u + static_cast<uint32_t>(mix));
  auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<vorpak::Sprite> list(static_cast<size_t>(count));
  for (size_t k = 0; k < list.size(); ++k) {
    vorpak::Sprite& a = list[k];
    char name[32];
    std::snprintf(name, sizeof name, "s%zu.png", k);
    a.name = name;
    a.padding = 1;
    if (mix == kIcons) {
      const int side = uniform(8, 32);
      a.width = side;
      a.height = uniform(0, 3) == 0 ? uniform(8, 32) : side;
    } else {
      const int kind = uniform(0, 99);
      if (kind < 70) {  // ordinary small sprites
        a.width = uniform(8, 64);
        a.height = uniform(8, 64);
      } else if (kind < 92) {  // larger pieces
        a.width = uniform(8, 256);
        a.height = uniform(8, 256);
      } else {  // bars, borders, lines: long and thin, either way round
        const int thin = uniform(1, 8), length = uniform(64, 256);
        const bool wide = uniform(0, 1) == 0;
        a.width = wide ? length : thin;
        a.height = wide ? thin : length;
      }
    }
  }
  return list;
}

}  // namespace

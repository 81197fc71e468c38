// Copying one image into the canvas (vorpak::blit) for the surface formats the loader makes:
// 32-bit RGBA, 24-bit RGB and 8-bit palette, laid plain and turned.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "image/canvas.h"
#include "sheet/sprite.h"
#include "support/surfaces.h"

namespace {

enum Format : int64_t { kRgba32 = 0, kRgb24 = 1, kPalette8 = 2 };

const char* formatName(Format f) {
  switch (f) {
    case kRgba32: return "rgba32";
    case kRgb24: return "rgb24";
    default: return "pal8";
  }
}

// A surface of random pixels, masks as the loader gives them on a little-endian machine.
SDL_Surface* makeSurface(Format format, int side) {
  SDL_Surface* s = nullptr;
  switch (format) {
    case kRgba32:
      s = SDL_CreateRGBSurface(SDL_SWSURFACE, side, side, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000);
      break;
    case kRgb24:
      s = SDL_CreateRGBSurface(SDL_SWSURFACE, side, side, 24, 0x0000FF, 0x00FF00, 0xFF0000, 0);
      break;
    case kPalette8: {
      s = SDL_CreateRGBSurface(SDL_SWSURFACE, side, side, 8, 0, 0, 0, 0);
      SDL_Color colors[256];
      for (int k = 0; k < 256; ++k) colors[k] = SDL_Color{uint8_t(k), uint8_t(255 - k), uint8_t(k * 7), 0};
      SDL_SetColors(s, colors, 0, 256);
      break;
    }
  }
  std::mt19937 rng(7u + static_cast<uint32_t>(format));
  auto* bytes = static_cast<uint8_t*>(s->pixels);
  for (int y = 0; y < s->h; ++y)
    for (int x = 0; x < s->w * s->format->BytesPerPixel; ++x)
      bytes[y * s->pitch + x] = static_cast<uint8_t>(rng());
  return s;
}

void BM_Blit(benchmark::State& state) {
  const auto format = static_cast<Format>(state.range(0));
  const int side = static_cast<int>(state.range(1));
  const bool turned = state.range(2) != 0;
  SDL_Surface* surface = makeSurface(format, side);
  vorpak::Canvas canvas;
  canvas.init(side + 16, side + 16);
  surfaces::SurfaceSprite image;
  image.placed = true;
  image.x = 7;
  image.y = 7;
  image.padding = 1;
  image.width = side;
  image.height = side;
  image.rotated = turned;
  image.surface = surface;
  for (auto _ : state) {
    surfaces::blit(canvas, image);
    benchmark::DoNotOptimize(canvas.pixels.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * side * side);
  state.SetLabel(std::string(formatName(format)) + (turned ? " turned" : " plain"));
  SDL_FreeSurface(surface);
}

// With repetitions, the fastest run is the one least disturbed by other work on the machine.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_Blit)
    ->ComputeStatistics("min", fastest)
    ->ArgNames({"format", "side", "turned"})
    ->ArgsProduct({{kRgba32, kRgb24, kPalette8}, {16, 64}, {0, 1}});

}  // namespace

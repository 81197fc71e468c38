#include "support/surfaces.h"

#include <SDL.h>

#include <cstring>

#include "input/decode.h"
#include "input/surface.h"

namespace surfaces {

namespace {

// Pixel reads specialised on the byte count; Bpp 0 stands for any count getPixel does not
// know, where it reads 0.
template <int Bpp>
uint32_t readPixel(const uint8_t* p) {
  if constexpr (Bpp == 1) {
    return p[0];
  } else if constexpr (Bpp == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  } else if constexpr (Bpp == 3) {
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
  } else if constexpr (Bpp == 4) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  } else {
    return 0;
  }
}

}  // namespace

uint32_t getPixel(const SDL_Surface* surface, int32_t x, int32_t y) {
  const int bpp = surface->format->BytesPerPixel;
  const auto* p = static_cast<const uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(y) * surface->pitch +
                  static_cast<ptrdiff_t>(x) * bpp;
  switch (bpp) {
    case 1: return readPixel<1>(p);
    case 2: return readPixel<2>(p);
    case 3: return readPixel<3>(p);
    case 4: return readPixel<4>(p);
    default: return 0;
  }
}

void setPixel(vorpak::Canvas& canvas, int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return;
  uint8_t* p = &canvas.pixels[static_cast<size_t>(y) * canvas.rowBytes() + 1 + 4 * static_cast<size_t>(x)];
  p[0] = r;
  p[1] = g;
  p[2] = b;
  p[3] = a;
}

void blit(vorpak::Canvas& canvas, const SurfaceSprite& image) {
  vorpak::drawPixels(canvas, input::readPixels(image.surface), vorpak::add32(image.x, image.padding),
                     vorpak::add32(image.y, image.padding),
                     image.rotated ? vorpak::Turn::Anticlockwise : vorpak::Turn::None);
}

SDL_Surface* loadImage(const std::string& path) {
  input::Decoder decoder;
  return decoder.load(path);
}

}  // namespace surfaces

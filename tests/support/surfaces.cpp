#include "support/surfaces.h"

#include <SDL.h>

#include "input/decode.h"
#include "input/surface.h"

namespace surfaces {

// Written apart from the program's own reader so that a fault there shows as a difference: the
// pixel's bytes put together in the machine's byte order, as SDL's own blitters read them.
uint32_t getPixel(const SDL_Surface* surface, int32_t x, int32_t y) {
  const int bytes = surface->format->BytesPerPixel;
  if (bytes < 1 || bytes > 4) return 0;
  const auto* p = static_cast<const uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(y) * surface->pitch +
                  static_cast<ptrdiff_t>(x) * bytes;
  uint32_t value = 0;
  for (int k = 0; k < bytes; ++k) {
    const int shift = SDL_BYTEORDER == SDL_LIL_ENDIAN ? 8 * k : 8 * (bytes - 1 - k);
    value |= uint32_t{p[k]} << shift;
  }
  return value;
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

vorpak::Pixels loadPixels(const std::string& path) {
  SDL_Surface* surface = loadImage(path);
  if (!surface) return {};
  vorpak::Pixels out = input::readPixels(surface);
  SDL_FreeSurface(surface);
  return out;
}

}  // namespace surfaces

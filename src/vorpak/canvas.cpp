#include "vorpak/canvas.h"

#include <SDL.h>

#include <cstring>

namespace vorpak {

void Canvas::init(int32_t w, int32_t h) {
  width = w;
  height = h;
  pixels.assign(static_cast<size_t>(h) * (1 + 4 * static_cast<size_t>(w)), 0);
}

void Canvas::setPixel(int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  uint8_t* p = &pixels[static_cast<size_t>(y) * rowBytes() + 1 + 4 * static_cast<size_t>(x)];
  p[0] = r;
  p[1] = g;
  p[2] = b;
  p[3] = a;
}

uint32_t getPixel(const SDL_Surface* surface, int32_t x, int32_t y) {
  const int bpp = surface->format->BytesPerPixel;
  const auto* p = static_cast<const uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(y) * surface->pitch +
                  static_cast<ptrdiff_t>(x) * bpp;
  switch (bpp) {
    case 1: return p[0];
    case 2: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case 3: return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    case 4: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    default: return 0;
  }
}

namespace {

// Holds the surface's lock, when it needs one, for one whole copy; the unlock test is made
// again at the end, on the surface as it then is, and also runs when an error passes.
class SurfaceLock {
 public:
  explicit SurfaceLock(SDL_Surface* surface) : surface_(surface) {
    if (SDL_MUSTLOCK(surface_)) SDL_LockSurface(surface_);
  }
  ~SurfaceLock() {
    if (SDL_MUSTLOCK(surface_)) SDL_UnlockSurface(surface_);
  }
  SurfaceLock(const SurfaceLock&) = delete;
  SurfaceLock& operator=(const SurfaceLock&) = delete;

 private:
  SDL_Surface* surface_;
};

}  // namespace

void blit(Canvas& canvas, Assign image) {
  SDL_Surface* surface = image.surface;
  SurfaceLock lock(surface);
  SDL_PixelFormat* format = surface->format;
  // SDL_GetRGBA reports the colour key as opaque; the key marks the pixels the image leaves
  // transparent, so they get alpha 0 or the sprite's background would show in the atlas.
  const bool keyed = (surface->flags & SDL_SRCCOLORKEY) != 0;
  const int32_t ox = add32(image.x, image.padding);
  const int32_t oy = add32(image.y, image.padding);
  for (int32_t i = 0; i < image.height; ++i) {
    for (int32_t j = 0; j < image.width; ++j) {
      const uint32_t raw = getPixel(surface, j, i);
      uint8_t r, g, b, a;
      SDL_GetRGBA(raw, format, &r, &g, &b, &a);
      if (keyed && raw == format->colorkey) a = 0;
      if (image.rotated)
        canvas.setPixel(add32(ox, i), sub32(add32(oy, image.width - 1), j), r, g, b, a);
      else
        canvas.setPixel(add32(ox, j), add32(oy, i), r, g, b, a);
    }
  }
}

}  // namespace vorpak

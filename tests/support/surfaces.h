// Drawing straight from decoded SDL surfaces, for tests, benchmarks and fuzz targets that check
// the product's pixel paths against a plain per-pixel meaning. The program itself reads each
// surface once into RGBA (input::readPixels) and draws from that.
#pragma once

#include <cstdint>
#include <string>

#include "image/canvas.h"
#include "sheet/sprite.h"

struct SDL_Surface;

namespace surfaces {

// A record together with the surface it is drawn from (not owned).
struct SurfaceSprite : vorpak::Sprite {
  SDL_Surface* surface = nullptr;
};

// The raw pixel value of surface at column x, row y, for 1 to 4 bytes per pixel (0 otherwise),
// its bytes in the machine's order as SDL reads them. No bounds check.
uint32_t getPixel(const SDL_Surface* surface, int32_t x, int32_t y);

// One canvas pixel; pixels outside the canvas are dropped.
void setPixel(vorpak::Canvas& canvas, int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a);

// Draws the record's surface into its cell, turned a quarter anticlockwise when rotated, as
// the plain run draws it: through input::readPixels and vorpak::drawPixels.
void blit(vorpak::Canvas& canvas, const SurfaceSprite& image);

// One image decoded with the product's checks (a input::Decoder of its own); the caller
// frees the surface.
SDL_Surface* loadImage(const std::string& path);

// The same image as plain RGBA (empty when it does not decode).
vorpak::Pixels loadPixels(const std::string& path);

}  // namespace surfaces

#include "input/surface.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace input {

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

// Pixel reads specialised on the byte count; Bpp 0 stands for any count the converters do not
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

namespace {

// Each converter writes the four canvas bytes for one pixel exactly as SDL_GetRGBA gives them,
// from the pixel's bytes or its raw value, whichever is quicker.

// The general case: ask SDL.
struct SdlColours {
  const SDL_PixelFormat* format;
  void operator()(const uint8_t*, uint32_t raw, uint8_t* out) const {
    SDL_GetRGBA(raw, format, &out[0], &out[1], &out[2], &out[3]);
  }
};

// A palette: the entry's colour, always opaque. An index past the palette is left to SDL.
struct PaletteColours {
  const SDL_PixelFormat* format;
  void operator()(const uint8_t*, uint32_t raw, uint8_t* out) const {
    const SDL_Palette* palette = format->palette;
    if (raw >= static_cast<uint32_t>(palette->ncolors)) return SdlColours{format}(nullptr, raw, out);
    const SDL_Color& c = palette->colors[raw];
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = SDL_ALPHA_OPAQUE;
  }
};

// Channels that each fill one whole byte of the pixel (mask 0xFF << shift, no loss, shift a
// multiple of 8): SDL's scaling is then the identity, so each channel is a byte copied from
// its place in memory. A format without an alpha mask reads as opaque.
struct ByteColours {
  uint8_t r, g, b, a;  // byte offsets within the pixel
  bool hasAlpha;
  void operator()(const uint8_t* in, uint32_t, uint8_t* out) const {
    const uint8_t rgba[4] = {in[r], in[g], in[b], hasAlpha ? in[a] : uint8_t{SDL_ALPHA_OPAQUE}};
    std::memcpy(out, rgba, 4);
  }
};

// Grey then alpha, one byte each (see isGreyAlphaInRgbMasks).
struct GreyAlphaColours {
  void operator()(const uint8_t* in, uint32_t, uint8_t* out) const {
    const uint8_t rgba[4] = {in[0], in[0], in[0], in[1]};
    std::memcpy(out, rgba, 4);
  }
};

// SDL_image 1.2 expands a grey PNG with a transparent grey (tRNS) into grey plus alpha, two
// bytes a pixel, but labels the surface with its RGB masks: red 0xFF, green 0xFF00, blue
// 0xFF0000, no alpha. Read as labelled, grey would come out as red and alpha as green. No
// true 16-bit layout has a mask above bit 15, so that blue mask marks the case exactly. Its
// colour key, made from a colour the image does not have, is not applied: the alpha already
// says what is transparent.
bool isGreyAlphaInRgbMasks(const SDL_PixelFormat* f) {
  return !f->palette && f->BitsPerPixel == 16 && f->BytesPerPixel == 2 && f->Rmask == 0xFF &&
         f->Gmask == 0xFF00 && f->Bmask == 0xFF0000 && f->Amask == 0;
}

// The memory offset of the byte that holds bits shift..shift+7 of a raw value, or -1 when the
// channel is not such a byte. Three-byte pixels are read first byte lowest; four-byte ones in
// the machine's order.
int byteOffset(uint32_t mask, uint8_t shift, uint8_t loss, int bpp) {
  if (loss != 0 || shift % 8 != 0 || shift / 8 >= bpp || mask != (uint32_t{0xFF} << shift)) return -1;
  if (bpp == 3) return shift / 8;
  const uint32_t probe = 0x03020100;
  uint8_t order[4];
  std::memcpy(order, &probe, 4);
  for (int k = 0; k < 4; ++k)
    if (order[k] == shift / 8) return k;
  return -1;
}

// Converts every pixel of the surface into out (4 * w bytes per row). copyRows says the
// surface rows are already RGBA in memory order.
template <int Bpp, bool Keyed, class Colours>
void convertRows(vorpak::Pixels& out, const SDL_Surface* surface, bool copyRows, Colours colours) {
  const uint32_t key = surface->format->colorkey;
  const auto* source = static_cast<const uint8_t*>(surface->pixels);
  const size_t w = static_cast<size_t>(out.width);
  for (int32_t i = 0; i < out.height; ++i) {
    const uint8_t* in = source + static_cast<ptrdiff_t>(i) * surface->pitch;
    uint8_t* to = out.rgba.data() + static_cast<size_t>(i) * 4 * w;
    if (copyRows) {
      std::memcpy(to, in, 4 * w);
      if (Keyed)
        for (size_t j = 0; j < w; ++j, in += Bpp, to += 4)
          if (readPixel<Bpp>(in) == key) to[3] = 0;
      continue;
    }
    for (size_t j = 0; j < w; ++j, in += Bpp, to += 4) {
      const uint32_t raw = readPixel<Bpp>(in);
      colours(in, raw, to);
      if (Keyed && raw == key) to[3] = 0;
    }
  }
}

template <int Bpp, class Colours>
void convertKeyedOrNot(vorpak::Pixels& out, const SDL_Surface* surface, bool copyRows, Colours colours) {
  if (surface->flags & SDL_SRCCOLORKEY)
    convertRows<Bpp, true>(out, surface, copyRows, colours);
  else
    convertRows<Bpp, false>(out, surface, copyRows, colours);
}

void convertWithSdl(vorpak::Pixels& out, const SDL_Surface* surface) {
  const SdlColours colours{surface->format};
  switch (surface->format->BytesPerPixel) {
    case 1: return convertKeyedOrNot<1>(out, surface, false, colours);
    case 2: return convertKeyedOrNot<2>(out, surface, false, colours);
    case 3: return convertKeyedOrNot<3>(out, surface, false, colours);
    case 4: return convertKeyedOrNot<4>(out, surface, false, colours);
    default: return convertKeyedOrNot<0>(out, surface, false, colours);
  }
}

// SDL packs 1- and 4-bit pixels into bytes, most significant bits first, with rows of
// (w + 7) / 8 or (w + 1) / 2 bytes. Reading such a surface a byte per pixel would run past
// each row, so the palette index is taken from its bits instead.
void convertPacked(vorpak::Pixels& out, const SDL_Surface* surface) {
  SDL_PixelFormat* format = surface->format;
  const int bits = format->BitsPerPixel;
  const bool keyed = (surface->flags & SDL_SRCCOLORKEY) != 0;
  uint8_t* to = out.rgba.data();
  for (int32_t i = 0; i < out.height; ++i) {
    const auto* row =
        static_cast<const uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(i) * surface->pitch;
    for (int32_t j = 0; j < out.width; ++j, to += 4) {
      const int64_t bit = int64_t{j} * bits;
      const uint32_t raw = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
      SDL_GetRGBA(raw, format, &to[0], &to[1], &to[2], &to[3]);
      if (keyed && raw == format->colorkey) to[3] = 0;
    }
  }
}

void convert(vorpak::Pixels& out, const SDL_Surface* surface) {
  const SDL_PixelFormat* f = surface->format;
  const int bpp = f->BytesPerPixel;
  if (f->BitsPerPixel == 1 || f->BitsPerPixel == 4) return convertPacked(out, surface);
  if (isGreyAlphaInRgbMasks(f)) return convertRows<2, false>(out, surface, false, GreyAlphaColours{});
  if (f->palette) {
    if (bpp == 1) return convertKeyedOrNot<1>(out, surface, false, PaletteColours{f});
    return convertWithSdl(out, surface);
  }
  if (bpp == 3 || bpp == 4) {
    const int r = byteOffset(f->Rmask, f->Rshift, f->Rloss, bpp);
    const int g = byteOffset(f->Gmask, f->Gshift, f->Gloss, bpp);
    const int b = byteOffset(f->Bmask, f->Bshift, f->Bloss, bpp);
    const int a = f->Amask ? byteOffset(f->Amask, f->Ashift, f->Aloss, bpp) : 0;
    if (r >= 0 && g >= 0 && b >= 0 && a >= 0) {
      const ByteColours colours{uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a), f->Amask != 0};
      if (bpp == 3) return convertKeyedOrNot<3>(out, surface, false, colours);
      const bool rgbaLayout = colours.hasAlpha && r == 0 && g == 1 && b == 2 && a == 3;
      return convertKeyedOrNot<4>(out, surface, rgbaLayout, colours);
    }
  }
  convertWithSdl(out, surface);
}

}  // namespace

vorpak::Pixels readPixels(SDL_Surface* surface) {
  vorpak::Pixels out;
  out.width = std::max(surface->w, 0);
  out.height = std::max(surface->h, 0);
  out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
  SurfaceLock lock(surface);
  convert(out, surface);
  return out;
}

}  // namespace input

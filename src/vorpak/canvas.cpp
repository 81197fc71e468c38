#include "vorpak/canvas.h"

#include <SDL.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace vorpak {

namespace {

// Asks for huge pages over the whole 2 MiB pages inside [data, data + size). A large canvas is
// otherwise zeroed one 4 KiB page fault at a time, which costs more than the zeroing itself.
void adviseHugePages([[maybe_unused]] uint8_t* data, [[maybe_unused]] size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
  if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // only a hint
#endif
}

}  // namespace

void Canvas::init(int32_t w, int32_t h) {
  width = w;
  height = h;
  const size_t size = static_cast<size_t>(h) * (1 + 4 * static_cast<size_t>(w));
  if (size > pixels.capacity() && size <= pixels.max_size()) {
    // Fresh, untouched memory, so the advice comes before the first write. Built aside and
    // swapped in, so a failed allocation leaves the canvas as assign would.
    std::vector<uint8_t> fresh;
    fresh.reserve(size);
    adviseHugePages(fresh.data(), size);
    fresh.assign(size, 0);
    pixels.swap(fresh);
    return;
  }
  pixels.assign(size, 0);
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

// The part of the image that lands inside the canvas, worked out once instead of testing every
// pixel. Wide arithmetic gives the same answer as setPixel's test on wrapped 32-bit sums: a sum
// that wraps lands below zero, and its true value is past the canvas edge, so both drop it.
// copyRows says the source rows are already in canvas layout.
template <int Bpp, bool Keyed, class Colours>
void copyClipped(Canvas& canvas, const Assign& image, const SDL_Surface* surface, bool copyRows,
                 Colours colours) {
  const uint32_t key = surface->format->colorkey;
  const int64_t canvasW = canvas.width, canvasH = canvas.height;
  const int64_t w = image.width, h = image.height;
  const int64_t ox = add32(image.x, image.padding), oy = add32(image.y, image.padding);
  const auto* source = static_cast<const uint8_t*>(surface->pixels);
  const ptrdiff_t pitch = surface->pitch;
  const size_t rowBytes = canvas.rowBytes();
  auto at = [&](int64_t x, int64_t y) {
    return canvas.pixels.data() + static_cast<size_t>(y) * rowBytes + 1 + 4 * static_cast<size_t>(x);
  };
  auto copyPixel = [&](const uint8_t* in, uint8_t* out) {
    const uint32_t raw = readPixel<Bpp>(in);
    colours(in, raw, out);
    if (Keyed && raw == key) out[3] = 0;
  };

  if (!image.rotated) {
    // Source (j, i) goes to (ox + j, oy + i).
    const int64_t jFrom = std::max<int64_t>(0, -ox), jTo = std::min(w, canvasW - ox);
    const int64_t iFrom = std::max<int64_t>(0, -oy), iTo = std::min(h, canvasH - oy);
    if (jFrom >= jTo) return;
    for (int64_t i = iFrom; i < iTo; ++i) {
      const uint8_t* in = source + i * pitch + jFrom * Bpp;
      uint8_t* out = at(ox + jFrom, oy + i);
      if (copyRows) {
        std::memcpy(out, in, static_cast<size_t>(jTo - jFrom) * 4);
        if (Keyed)
          for (int64_t j = jFrom; j < jTo; ++j, in += Bpp, out += 4)
            if (readPixel<Bpp>(in) == key) out[3] = 0;
        continue;
      }
      for (int64_t j = jFrom; j < jTo; ++j, in += Bpp, out += 4) copyPixel(in, out);
    }
    return;
  }
  // Source (j, i) goes to (ox + i, oy + w - 1 - j). Walking the canvas row by row keeps the
  // writes sequential; the small source takes the strided reads.
  const int64_t iFrom = std::max<int64_t>(0, -ox), iTo = std::min(h, canvasW - ox);
  const int64_t jFrom = std::max<int64_t>(0, oy + w - canvasH), jTo = std::min(w, oy + w);
  if (iFrom >= iTo) return;
  for (int64_t j = jFrom; j < jTo; ++j) {
    const uint8_t* in = source + iFrom * pitch + j * Bpp;
    uint8_t* out = at(ox + iFrom, oy + w - 1 - j);
    for (int64_t i = iFrom; i < iTo; ++i, in += pitch, out += 4) copyPixel(in, out);
  }
}

template <int Bpp, class Colours>
void copyKeyedOrNot(Canvas& canvas, const Assign& image, const SDL_Surface* surface, bool copyRows,
                    Colours colours) {
  if (surface->flags & SDL_SRCCOLORKEY)
    copyClipped<Bpp, true>(canvas, image, surface, copyRows, colours);
  else
    copyClipped<Bpp, false>(canvas, image, surface, copyRows, colours);
}

void copyWithSdl(Canvas& canvas, const Assign& image, const SDL_Surface* surface) {
  const SdlColours colours{surface->format};
  switch (surface->format->BytesPerPixel) {
    case 1: return copyKeyedOrNot<1>(canvas, image, surface, false, colours);
    case 2: return copyKeyedOrNot<2>(canvas, image, surface, false, colours);
    case 3: return copyKeyedOrNot<3>(canvas, image, surface, false, colours);
    case 4: return copyKeyedOrNot<4>(canvas, image, surface, false, colours);
    default: return copyKeyedOrNot<0>(canvas, image, surface, false, colours);
  }
}

// SDL packs 1- and 4-bit pixels into bytes, most significant bits first, with rows of
// (w + 7) / 8 or (w + 1) / 2 bytes. Reading such a surface a byte per pixel would run past
// each row, so the palette index is taken from its bits instead.
void copyPacked(Canvas& canvas, const Assign& image, const SDL_Surface* surface) {
  SDL_PixelFormat* format = surface->format;
  const int bits = format->BitsPerPixel;
  const bool keyed = (surface->flags & SDL_SRCCOLORKEY) != 0;
  const int32_t ox = add32(image.x, image.padding), oy = add32(image.y, image.padding);
  for (int32_t i = 0; i < image.height; ++i) {
    const auto* row =
        static_cast<const uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(i) * surface->pitch;
    for (int32_t j = 0; j < image.width; ++j) {
      const int64_t bit = int64_t{j} * bits;
      const uint32_t raw = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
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

}  // namespace

// The colour key: SDL_GetRGBA reports the key as opaque, but it marks the pixels the image
// leaves transparent, so they get alpha 0 or the sprite's background would show in the atlas.
void blit(Canvas& canvas, Assign image) {
  SDL_Surface* surface = image.surface;
  SurfaceLock lock(surface);
  const SDL_PixelFormat* f = surface->format;
  const int bpp = f->BytesPerPixel;
  if (f->BitsPerPixel == 1 || f->BitsPerPixel == 4) return copyPacked(canvas, image, surface);
  if (f->palette) {
    if (bpp == 1) return copyKeyedOrNot<1>(canvas, image, surface, false, PaletteColours{f});
    return copyWithSdl(canvas, image, surface);
  }
  if (bpp == 3 || bpp == 4) {
    const int r = byteOffset(f->Rmask, f->Rshift, f->Rloss, bpp);
    const int g = byteOffset(f->Gmask, f->Gshift, f->Gloss, bpp);
    const int b = byteOffset(f->Bmask, f->Bshift, f->Bloss, bpp);
    const int a = f->Amask ? byteOffset(f->Amask, f->Ashift, f->Aloss, bpp) : 0;
    if (r >= 0 && g >= 0 && b >= 0 && a >= 0) {
      const ByteColours colours{uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a), f->Amask != 0};
      if (bpp == 3) return copyKeyedOrNot<3>(canvas, image, surface, false, colours);
      const bool canvasLayout = colours.hasAlpha && r == 0 && g == 1 && b == 2 && a == 3;
      return copyKeyedOrNot<4>(canvas, image, surface, canvasLayout, colours);
    }
  }
  copyWithSdl(canvas, image, surface);
}

}  // namespace vorpak

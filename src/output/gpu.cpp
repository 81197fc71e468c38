#include "output/gpu.h"

#include <astcenc.h>
#include <squish.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "output/eac.h"
#include "output/etc2.h"
#include "output/ktx.h"
#include "platform/error.h"
#include "platform/library.h"
#include "platform/threads.h"
#include "prepare/premultiply.h"

namespace output {

namespace {

// libastcenc and libsquish, opened the first time a page is encoded in one of their formats
// (platform/library.h). libsquish is C++: its functions go by their mangled names, and
// squishCompress is the header's inline Compress, CompressMasked with every pixel on.
template <typename F>
using Late = const vorpak::LateFunction<F>;
constinit const vorpak::LateLibrary kAstcenc{"libastcenc.so.3d", "libastcenc3d", "--gpu-format astc"};
constinit Late<decltype(::astcenc_config_init)> astcenc_config_init{kAstcenc, "astcenc_config_init"};
constinit Late<decltype(::astcenc_context_alloc)> astcenc_context_alloc{kAstcenc, "astcenc_context_alloc"};
constinit Late<decltype(::astcenc_context_free)> astcenc_context_free{kAstcenc, "astcenc_context_free"};
constinit Late<decltype(::astcenc_compress_image)> astcenc_compress_image{kAstcenc, "astcenc_compress_image"};
constinit Late<decltype(::astcenc_compress_reset)> astcenc_compress_reset{kAstcenc, "astcenc_compress_reset"};
constinit Late<decltype(::astcenc_decompress_image)> astcenc_decompress_image{kAstcenc,
                                                                              "astcenc_decompress_image"};
constinit Late<decltype(::astcenc_get_error_string)> astcenc_get_error_string{kAstcenc,
                                                                              "astcenc_get_error_string"};

constinit const vorpak::LateLibrary kSquish{"libsquish.so.0", "libsquish0", "--gpu-format bc1 and bc3"};
constinit Late<decltype(::squish::CompressMasked)> squishCompressMasked{
    kSquish, "_ZN6squish14CompressMaskedEPKhiPviPf"};
constinit Late<decltype(::squish::Decompress)> squishDecompress{kSquish, "_ZN6squish10DecompressEPhPKvi"};
constinit Late<void(const squish::u8*, int, int, int, void*, int, float*)> squishCompressImage{
    kSquish, "_ZN6squish13CompressImageEPKhiiiPviPf"};
constinit Late<void(squish::u8*, int, int, int, const void*, int)> squishDecompressImage{
    kSquish, "_ZN6squish15DecompressImageEPhiiiPKvi"};
void squishCompress(const squish::u8* rgba, void* block, int flags) {
  squishCompressMasked(rgba, 0xffff, block, flags, nullptr);
}

// The page padded to whole blocks, premultiplied and turned upside down as asked; encoded in
// place and then overwritten with the decoded blocks.
struct WorkPage {
  size_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  uint8_t* at(size_t x, size_t y) { return rgba.data() + 4 * (y * width + x); }
};

WorkPage workPage(const ScanRows& rows, const vorpak::GpuFormatInfo& info, const GpuSettings& settings) {
  const size_t width = rows.rowBytes / 4;
  vorpak::enforce(width <= INT32_MAX && rows.rows <= INT32_MAX);
  WorkPage page;
  page.width = static_cast<size_t>(vorpak::gpuPageSide(static_cast<int32_t>(width), info.blockWidth));
  page.height = static_cast<size_t>(vorpak::gpuPageSide(static_cast<int32_t>(rows.rows), info.blockHeight));
  page.rgba.assign(4 * page.width * page.height, 0);
  for (size_t y = 0; y < rows.rows; ++y) {
    uint8_t* out = page.at(0, settings.flipY ? page.height - 1 - y : y);
    std::memcpy(out, rows.data + y * rows.stride, rows.rowBytes);
    if (settings.premultiply)
      for (size_t x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) out[4 * x + c] = prepare::premultiplied(out[4 * x + c], out[4 * x + 3]);
  }
  return page;
}

[[noreturn]] void raiseAstc(astcenc_error code, const char* step) {
  if (code == ASTCENC_ERR_OUT_OF_MEM) throw std::bad_alloc();
  vorpak::raise(vorpak::ErrorKind::Enforcement,
                std::string("libastcenc failed to ") + step + ": " + astcenc_get_error_string(code));
}

float astcPreset(vorpak::GpuQuality quality) {
  switch (quality) {
    case vorpak::GpuQuality::Fastest: return ASTCENC_PRE_FASTEST;
    case vorpak::GpuQuality::Fast: return ASTCENC_PRE_FAST;
    case vorpak::GpuQuality::Medium: return ASTCENC_PRE_MEDIUM;
    case vorpak::GpuQuality::Thorough: return ASTCENC_PRE_THOROUGH;
    case vorpak::GpuQuality::Exhaustive: return ASTCENC_PRE_EXHAUSTIVE;
  }
  return ASTCENC_PRE_MEDIUM;
}

struct AstcContext {
  astcenc_context* pointer = nullptr;
  ~AstcContext() {
    if (pointer) astcenc_context_free(pointer);
  }
};

std::vector<uint8_t> encodeAstc(WorkPage& page, const vorpak::GpuFormatInfo& info,
                                const GpuSettings& settings) {
  astcenc_config config;
  // Straight colours count as far as their alpha shows them, as the premultiplied measure does.
  const unsigned flags =
      settings.premultiply || settings.keepHiddenColours ? 0 : ASTCENC_FLG_USE_ALPHA_WEIGHT;
  if (const astcenc_error e = astcenc_config_init(ASTCENC_PRF_LDR, static_cast<unsigned>(info.blockWidth),
                                                  static_cast<unsigned>(info.blockHeight), 1,
                                                  astcPreset(settings.quality), flags, &config);
      e != ASTCENC_SUCCESS)
    raiseAstc(e, "set up");
  const unsigned threads = static_cast<unsigned>(std::max<size_t>(1, settings.threads));
  AstcContext context;
  if (const astcenc_error e = astcenc_context_alloc(&config, threads, &context.pointer); e != ASTCENC_SUCCESS)
    raiseAstc(e, "start");
  void* slices[1] = {page.rgba.data()};
  astcenc_image image{static_cast<unsigned>(page.width), static_cast<unsigned>(page.height), 1,
                      ASTCENC_TYPE_U8, slices};
  const astcenc_swizzle swizzle{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
  std::vector<uint8_t> blocks(page.width / static_cast<size_t>(info.blockWidth) * page.height /
                              static_cast<size_t>(info.blockHeight) * 16);
  std::vector<astcenc_error> results(threads, ASTCENC_SUCCESS);
  // The library shares the blocks out among the threads that call it, one index each.
  vorpak::runJobs(threads, threads, [&](size_t k) {
    results[k] = astcenc_compress_image(context.pointer, &image, &swizzle, blocks.data(), blocks.size(),
                                        static_cast<unsigned>(k));
  });
  for (const astcenc_error e : results)
    if (e != ASTCENC_SUCCESS) raiseAstc(e, "compress a page");
  astcenc_compress_reset(context.pointer);
  vorpak::runJobs(threads, threads, [&](size_t k) {
    results[k] = astcenc_decompress_image(context.pointer, blocks.data(), blocks.size(), &image, &swizzle,
                                          static_cast<unsigned>(k));
  });
  for (const astcenc_error e : results)
    if (e != ASTCENC_SUCCESS) raiseAstc(e, "decompress a page");
  return blocks;
}

// A BC3 colour block's four colours as libsquish decodes them (always the four-colour reading).
void bcPalette(const uint8_t* colour, int palette[4][3]) {
  for (int e = 0; e < 2; ++e) {
    const int v = colour[2 * e] | colour[2 * e + 1] << 8;
    const int r = v >> 11 & 31, g = v >> 5 & 63, b = v & 31;
    palette[e][0] = r << 3 | r >> 2, palette[e][1] = g << 2 | g >> 4, palette[e][2] = b << 3 | b >> 2;
  }
  for (int c = 0; c < 3; ++c) {
    palette[2][c] = (2 * palette[0][c] + palette[1][c]) / 3;
    palette[3][c] = (palette[0][c] + 2 * palette[1][c]) / 3;
  }
}

// A colour above its alpha costs this many times its square, more than any colour error: it
// adds light to whatever lies behind the sprite.
constexpr int64_t kOverCost = int64_t{1} << 20;

// Premultiplied BC3: each pixel's colour index chosen again, now that its alpha is known, for the
// nearest colour that does not exceed that alpha. Gives the block's error so counted; `over`
// lists the pixels still above their alpha.
int64_t holdUnderAlpha(const uint8_t* source, int pitch, uint8_t* block, bool over[16], int64_t overCost) {
  uint8_t decoded[64];
  squishDecompress(decoded, block, squish::kDxt5);
  uint8_t* colour = block + 8;
  int palette[4][3];
  bcPalette(colour, palette);
  int64_t total = 0;
  for (int p = 0; p < 16; ++p) {
    const uint8_t* want = source + (p / 4) * pitch + 4 * (p % 4);
    const int ceiling = decoded[4 * p + 3] + 1;
    int64_t least = INT64_MAX;
    int chosen = 0;
    for (int i = 0; i < 4; ++i) {
      int64_t error = 0;
      for (int c = 0; c < 3; ++c) error += (palette[i][c] - want[c]) * (palette[i][c] - want[c]);
      const int64_t above = std::max({palette[i][0], palette[i][1], palette[i][2]}) - ceiling;
      if (above > 0) error += overCost * above * above;
      if (error < least) least = error, chosen = i;
    }
    over[p] = std::max({palette[chosen][0], palette[chosen][1], palette[chosen][2]}) > ceiling;
    total += least;
    uint8_t& bits = colour[4 + p / 4];
    const int shift = 2 * (p % 4);
    bits = static_cast<uint8_t>((bits & ~(3 << shift)) | chosen << shift);
  }
  return total;
}

// The colour fit again, weighted to the pixels left above their alpha, while that helps.
void fitUnderAlpha(const uint8_t* source, int pitch, uint8_t* block) {
  bool over[16];
  holdUnderAlpha(source, pitch, block, over, 256);
  if (std::find(over, over + 16, true) != over + 16) {
    // A colour a little above its alpha costs less as an alpha raised to it (the alpha block's
    // eight levels are finer than the colour block's four): the alpha fitted again so.
    uint8_t decoded[64], raised[64], alpha[16];
    squishDecompress(decoded, block, squish::kDxt5);
    for (int p = 0; p < 16; ++p) {
      std::memcpy(raised + 4 * p, source + (p / 4) * pitch + 4 * (p % 4), 4);
      if (over[p])
        raised[4 * p + 3] =
            std::max({raised[4 * p + 3], decoded[4 * p], decoded[4 * p + 1], decoded[4 * p + 2]});
    }
    uint8_t tried[16];
    squishCompress(raised, tried, squish::kDxt5 | squish::kColourClusterFit);
    std::memcpy(alpha, tried, 8);
    std::memcpy(block, alpha, 8);
  }
  int64_t error = holdUnderAlpha(source, pitch, block, over, kOverCost);
  for (int round = 0; round < 3 && std::find(over, over + 16, true) != over + 16; ++round) {
    uint8_t weighted[64], tried[16];
    for (int p = 0; p < 16; ++p) {
      std::memcpy(weighted + 4 * p, source + (p / 4) * pitch + 4 * (p % 4), 3);
      weighted[4 * p + 3] = over[p] ? 255 : static_cast<uint8_t>(64 >> round);
    }
    squishCompress(weighted, tried, squish::kDxt5 | squish::kColourClusterFit | squish::kWeightColourByAlpha);
    std::memcpy(tried, block, 8);  // the alpha half stays
    bool triedOver[16];
    const int64_t triedError = holdUnderAlpha(source, pitch, tried, triedOver, kOverCost);
    if (triedError >= error) break;
    error = triedError;
    std::memcpy(block, tried, 16);
    std::copy(triedOver, triedOver + 16, over);
  }
  // Still above: in place of either end colour, one that those pixels may all take (their mean
  // held under the lowest of their alphas, rounded down to 5:6:5), and black as a last resort.
  int mean[3] = {}, lowest = 256, count = 0;
  for (int p = 0; p < 16; ++p)
    if (over[p]) {
      const uint8_t* want = source + (p / 4) * pitch + 4 * (p % 4);
      for (int c = 0; c < 3; ++c) mean[c] += want[c];
      lowest = std::min(lowest, static_cast<int>(want[3]));
      ++count;
    }
  const auto down = [](int value, int bits) {  // the largest level of `bits` bits expanding to <= value
    int level = value >> (8 - bits);
    while (level > 0 && (level << (8 - bits) | level >> (2 * bits - 8)) > value) --level;
    return level;
  };
  uint16_t held = 0;
  if (count > 0) {
    const int r = std::min(mean[0] / count, lowest), g = std::min(mean[1] / count, lowest),
              b = std::min(mean[2] / count, lowest);
    held = static_cast<uint16_t>(down(r, 5) << 11 | down(g, 6) << 5 | down(b, 5));
  }
  for (int k = 0; k < 4 && std::find(over, over + 16, true) != over + 16; ++k) {
    const int end = k % 2;
    const uint16_t colour = k < 2 ? held : 0;
    uint8_t tried[16];
    std::memcpy(tried, block, 16);
    tried[8 + 2 * end] = static_cast<uint8_t>(colour), tried[9 + 2 * end] = static_cast<uint8_t>(colour >> 8);
    bool triedOver[16];
    const int64_t triedError = holdUnderAlpha(source, pitch, tried, triedOver, kOverCost);
    if (triedError >= error) continue;
    error = triedError;
    std::memcpy(block, tried, 16);
    std::copy(triedOver, triedOver + 16, over);
  }
}

// BC3 and BC1 by libsquish, one row of blocks per job, each decoded in place once encoded.
// Premultiplied colours are fitted unweighted: under alpha 0 they are black, and count.
std::vector<uint8_t> encodeBc(WorkPage& page, const vorpak::GpuFormatInfo& info,
                              const GpuSettings& settings) {
  const int kind = info.format == vorpak::GpuFormat::Bc1 ? squish::kDxt1 : squish::kDxt5;
  const bool weighted = !settings.keepHiddenColours && !settings.premultiply;
  const int flags = kind | squish::kColourClusterFit | (weighted ? squish::kWeightColourByAlpha : 0);
  const size_t rowBlocks = page.width / 4, bandBytes = rowBlocks * static_cast<size_t>(info.blockBytes);
  std::vector<uint8_t> blocks(bandBytes * (page.height / 4));
  const int width = static_cast<int>(page.width), pitch = 4 * width;
  const bool hold = settings.premultiply && kind == squish::kDxt5;
  vorpak::runJobs(page.height / 4, settings.threads, [&](size_t band) {
    uint8_t* pixels = page.at(0, 4 * band);
    uint8_t* out = blocks.data() + band * bandBytes;
    squishCompressImage(pixels, width, 4, pitch, out, flags, nullptr);
    if (hold)
      for (size_t bx = 0; bx < rowBlocks; ++bx) fitUnderAlpha(pixels + 16 * bx, pitch, out + 16 * bx);
    squishDecompressImage(pixels, width, 4, pitch, out, kind);
  });
  return blocks;
}

// ETC2: the alpha (RGBA8) from eac.h first, then the colour from etc2.h weighted as the page is
// seen: straight colours by their alpha squared (what shows of them, the measure's own weight),
// premultiplied ones alike and held under the alpha just decoded, kept hidden ones alike.
std::vector<uint8_t> encodeEtc(WorkPage& page, const vorpak::GpuFormatInfo& info,
                               const GpuSettings& settings) {
  const size_t rowBlocks = page.width / 4, blockBytes = static_cast<size_t>(info.blockBytes);
  std::vector<uint8_t> blocks(rowBlocks * (page.height / 4) * blockBytes);
  const bool alike = settings.premultiply || settings.keepHiddenColours;
  vorpak::runJobs(page.height / 4, settings.threads, [&](size_t band) {
    for (size_t bx = 0; bx < rowBlocks; ++bx) {
      uint8_t rgb[48], alpha[16], decodedRgb[48], decodedAlpha[16];
      uint32_t weight[16];
      for (int p = 0; p < 16; ++p) {
        const uint8_t* pixel =
            page.at(4 * bx + static_cast<size_t>(p % 4), 4 * band + static_cast<size_t>(p / 4));
        std::memcpy(rgb + 3 * p, pixel, 3);
        alpha[p] = pixel[3];
        weight[p] = alike ? 1u : uint32_t{pixel[3]} * pixel[3];
      }
      uint8_t* out = blocks.data() + (band * rowBlocks + bx) * blockBytes;
      uint8_t* colour = out;
      if (info.alpha) {
        encodeEacAlpha(alpha, out, decodedAlpha);
        colour = out + 8;
      } else {
        std::fill(decodedAlpha, decodedAlpha + 16, 255);
      }
      const bool capped = settings.premultiply && info.alpha;
      encodeEtc2Colour({rgb, weight, capped ? decodedAlpha : nullptr}, colour, decodedRgb);
      for (int p = 0; p < 16; ++p) {
        uint8_t* pixel = page.at(4 * bx + static_cast<size_t>(p % 4), 4 * band + static_cast<size_t>(p / 4));
        std::memcpy(pixel, decodedRgb + 3 * p, 3);
        pixel[3] = decodedAlpha[p];
      }
    }
  });
  return blocks;
}

// The page as given against the decoded work page; see gpu.h.
double pagePsnr(const ScanRows& rows, WorkPage& decoded, const vorpak::GpuFormatInfo& info,
                const GpuSettings& settings) {
  double sum = 0;
  size_t counted = 0;
  for (size_t y = 0; y < rows.rows; ++y) {
    const uint8_t* want = rows.data + y * rows.stride;
    const uint8_t* got = decoded.at(0, settings.flipY ? decoded.height - 1 - y : y);
    for (size_t i = 0; i < rows.rowBytes; i += 4) {
      const uint8_t* a = want + i;
      const uint8_t* b = got + i;
      if (!info.alpha && a[3] != 255) continue;
      ++counted;
      for (int c = 0; c < 3; ++c) {
        const double wanted = a[c] * static_cast<double>(a[3]) / 255.0;
        // Premultiplied blocks decode to premultiplied colours already.
        const double found = settings.premultiply ? b[c] : b[c] * static_cast<double>(b[3]) / 255.0;
        sum += (wanted - found) * (wanted - found);
      }
      const double da = static_cast<double>(a[3]) - b[3];
      sum += da * da;
    }
  }
  if (sum == 0) return std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(255.0 * 255.0 * 4.0 * static_cast<double>(counted) / sum);
}

}  // namespace

GpuPage encodeGpuPage(const ScanRows& rows, const GpuSettings& settings) {
  vorpak::enforce(rows.pixelBytes == 4 && rows.rowBytes % 4 == 0 && rows.rows > 0);
  const vorpak::GpuFormatInfo& info = vorpak::gpuFormatInfo(settings.format);
  WorkPage page = workPage(rows, info, settings);
  std::vector<uint8_t> blocks;
  switch (settings.format) {
    case vorpak::GpuFormat::Astc4x4:
    case vorpak::GpuFormat::Astc6x6:
    case vorpak::GpuFormat::Astc8x8: blocks = encodeAstc(page, info, settings); break;
    case vorpak::GpuFormat::Bc3:
    case vorpak::GpuFormat::Bc1: blocks = encodeBc(page, info, settings); break;
    case vorpak::GpuFormat::Etc2:
    case vorpak::GpuFormat::Etc2Rgb: blocks = encodeEtc(page, info, settings); break;
  }
  GpuPage out;
  out.psnr = pagePsnr(rows, page, info, settings);
  std::vector<uint8_t>().swap(page.rgba);
  out.file = ktxFile({info.glInternalFormat, info.alpha ? kGlRgba : kGlRgb, static_cast<uint32_t>(page.width),
                      static_cast<uint32_t>(page.height), settings.flipY},
                     blocks);
  return out;
}

void checkGpuPages(const vorpak::SpriteSheet& sheet, const std::vector<vorpak::GpuFormat>& formats,
                   const std::function<std::string(int32_t, vorpak::GpuFormat)>& pageName,
                   const std::vector<vorpak::Pixels>& pixels, const std::string& companion) {
  for (const vorpak::GpuFormat format : formats) {
    if (format != vorpak::GpuFormat::Bc1 && format != vorpak::GpuFormat::Etc2Rgb) continue;
    for (const vorpak::Sprite& image : sheet.images) {
      if (static_cast<size_t>(image.index) >= pixels.size()) continue;
      const std::vector<uint8_t>& rgba = pixels[static_cast<size_t>(image.index)].rgba;
      const std::string what = companion.empty()
                                   ? "image `" + image.name + "'"
                                   : "the " + companion + " companion of image `" + image.name + "'";
      bool partial = false, notOpaque = false;
      for (size_t i = 3; i < rgba.size(); i += 4) {
        partial |= rgba[i] != 0 && rgba[i] != 255;
        notOpaque |= rgba[i] != 255;
      }
      const std::string page = pageName(sheet.pageOf(image), format);
      if (format == vorpak::GpuFormat::Bc1 && partial)
        vorpak::raise(vorpak::ErrorKind::Argument,
                      "Page `" + page + "' cannot be stored as bc1: " + what +
                          " has partly transparent pixels, and BC1 keeps a pixel either opaque or "
                          "fully transparent; choose bc3, etc2 or an astc format");
      if (format == vorpak::GpuFormat::Etc2Rgb && notOpaque)
        vorpak::raise(vorpak::ErrorKind::Argument,
                      "Page `" + page + "' cannot be stored as etc2rgb: " + what +
                          " has pixels that are not opaque, and ETC2 RGB has no alpha; choose etc2");
    }
  }
}

}  // namespace output

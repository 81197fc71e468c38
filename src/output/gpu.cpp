#include "output/gpu.h"

#include <android/ETC1/etc1.h>
#include <astcenc.h>
#include <squish.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "output/eac.h"
#include "output/ktx.h"
#include "platform/error.h"
#include "platform/threads.h"
#include "prepare/premultiply.h"

namespace output {

namespace {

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

// BC3 and BC1 by libsquish, one row of blocks per job, each decoded in place once encoded.
std::vector<uint8_t> encodeBc(WorkPage& page, const vorpak::GpuFormatInfo& info,
                              const GpuSettings& settings) {
  const int kind = info.format == vorpak::GpuFormat::Bc1 ? squish::kDxt1 : squish::kDxt5;
  const int flags =
      kind | squish::kColourClusterFit | (settings.keepHiddenColours ? 0 : squish::kWeightColourByAlpha);
  const size_t rowBlocks = page.width / 4, bandBytes = rowBlocks * static_cast<size_t>(info.blockBytes);
  std::vector<uint8_t> blocks(bandBytes * (page.height / 4));
  const int width = static_cast<int>(page.width), pitch = 4 * width;
  vorpak::runJobs(page.height / 4, settings.threads, [&](size_t band) {
    uint8_t* pixels = page.at(0, 4 * band);
    squish::CompressImage(pixels, width, 4, pitch, blocks.data() + band * bandBytes, flags);
    squish::DecompressImage(pixels, width, 4, pitch, blocks.data() + band * bandBytes, kind);
  });
  return blocks;
}

// ETC2: the colour from android-libetc1, the alpha (RGBA8) from eac.h before it in each block.
std::vector<uint8_t> encodeEtc(WorkPage& page, const vorpak::GpuFormatInfo& info,
                               const GpuSettings& settings) {
  const size_t rowBlocks = page.width / 4, blockBytes = static_cast<size_t>(info.blockBytes);
  std::vector<uint8_t> blocks(rowBlocks * (page.height / 4) * blockBytes);
  vorpak::runJobs(page.height / 4, settings.threads, [&](size_t band) {
    for (size_t bx = 0; bx < rowBlocks; ++bx) {
      uint8_t rgb[48], alpha[16], decodedRgb[48], decodedAlpha[16];
      etc1_uint32 visible = 0;
      for (int p = 0; p < 16; ++p) {
        const uint8_t* pixel =
            page.at(4 * bx + static_cast<size_t>(p % 4), 4 * band + static_cast<size_t>(p / 4));
        std::memcpy(rgb + 3 * p, pixel, 3);
        alpha[p] = pixel[3];
        if (pixel[3] != 0 || settings.keepHiddenColours) visible |= 1u << p;
      }
      uint8_t* out = blocks.data() + (band * rowBlocks + bx) * blockBytes;
      uint8_t* colour = out;
      if (info.alpha) {
        encodeEacAlpha(alpha, out, decodedAlpha);
        colour = out + 8;
      } else {
        std::fill(decodedAlpha, decodedAlpha + 16, 255);
      }
      // A block with nothing visible still needs some colour: any will do.
      etc1_encode_block(rgb, visible != 0 ? visible : 0xFFFFu, colour);
      etc1_decode_block(colour, decodedRgb);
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
                   const std::function<std::string(int32_t, vorpak::GpuFormat)>& pageName) {
  for (const vorpak::GpuFormat format : formats) {
    if (format != vorpak::GpuFormat::Bc1 && format != vorpak::GpuFormat::Etc2Rgb) continue;
    for (const vorpak::Sprite& image : sheet.images) {
      if (static_cast<size_t>(image.index) >= sheet.pixels.size()) continue;
      const std::vector<uint8_t>& rgba = sheet.pixels[static_cast<size_t>(image.index)].rgba;
      bool partial = false, notOpaque = false;
      for (size_t i = 3; i < rgba.size(); i += 4) {
        partial |= rgba[i] != 0 && rgba[i] != 255;
        notOpaque |= rgba[i] != 255;
      }
      const std::string page = pageName(sheet.pageOf(image), format);
      if (format == vorpak::GpuFormat::Bc1 && partial)
        vorpak::raise(vorpak::ErrorKind::Argument,
                      "Page `" + page + "' cannot be stored as bc1: image `" + image.name +
                          "' has partly transparent pixels, and BC1 keeps a pixel either opaque or "
                          "fully transparent; choose bc3, etc2 or an astc format");
      if (format == vorpak::GpuFormat::Etc2Rgb && notOpaque)
        vorpak::raise(vorpak::ErrorKind::Argument,
                      "Page `" + page + "' cannot be stored as etc2rgb: image `" + image.name +
                          "' has pixels that are not opaque, and ETC2 RGB has no alpha; choose etc2");
    }
  }
}

}  // namespace output

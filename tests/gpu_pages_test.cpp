// GPU-compressed pages: the KTX 1.1 bytes, the EAC alpha blocks against a decoder written here
// from the Khronos Data Format description, each format's blocks decoded by its library's own
// decoder (astcenc, squish, etc1) against the page, and the command line's refusals and files.
#include <android/ETC1/etc1.h>
#include <astcenc.h>
#include <gtest/gtest.h>
#include <squish.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "output/eac.h"
#include "output/etc2.h"
#include "output/gpu.h"
#include "output/ktx.h"
#include "support/etc_decode.h"
#include "support/fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t word(const Bytes& file, size_t offset) {
  return uint32_t(file[offset]) | uint32_t(file[offset + 1]) << 8 | uint32_t(file[offset + 2]) << 16 |
         uint32_t(file[offset + 3]) << 24;
}

TEST(KtxFile, HeaderOrientationImageSizeBlocksAndPadding) {
  const Bytes blocks = {1, 2, 3, 4, 5, 6};  // not a multiple of 4: the file pads it
  for (const bool flipped : {false, true}) {
    const Bytes file = output::ktxFile({0x83F1, output::kGlRgba, 8, 4, flipped}, blocks);
    Bytes want = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
    for (const uint32_t w : {0x04030201u, 0u, 1u, 0u, 0x83F1u, 0x1908u, 8u, 4u, 0u, 0u, 1u, 1u, 28u, 23u})
      for (int s = 0; s < 32; s += 8) want.push_back(static_cast<uint8_t>(w >> s));
    const std::string kv =
        std::string("KTXorientation\0S=r,T=", 21) + (flipped ? "u" : "d") + std::string(1, '\0');
    want.insert(want.end(), kv.begin(), kv.end());
    want.push_back(0);                                       // key and value padded to 24
    for (const uint8_t b : {6, 0, 0, 0}) want.push_back(b);  // imageSize
    want.insert(want.end(), blocks.begin(), blocks.end());
    want.insert(want.end(), {0, 0});  // to a multiple of 4
    EXPECT_EQ(file, want) << "flipped " << flipped;
  }
}

// ETC2 alpha, from Khronos's published description of EAC, written apart
// from the encoder: the 64-bit big-endian word, the modifier tables, column-major pixel order.
void decodeEac(const uint8_t block[8], uint8_t alpha[16]) {
  static const int kTable[16][8] = {
      {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
      {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11},  {-3, -7, -9, -11, 2, 6, 8, 10},
      {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10},  {-2, -6, -8, -10, 1, 5, 7, 9},
      {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},   {-2, -5, -7, -10, 1, 4, 6, 9},
      {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},   {-4, -6, -8, -9, 3, 5, 7, 8},
      {-3, -5, -7, -9, 2, 4, 6, 8}};
  uint64_t bits = 0;
  for (int k = 0; k < 8; ++k) bits = bits << 8 | block[k];
  const int base = int(bits >> 56), multiplier = int(bits >> 52 & 15), table = int(bits >> 48 & 15);
  for (int i = 0; i < 16; ++i) {  // i-th index: column i / 4, row i % 4
    const int index = int(bits >> (45 - 3 * i) & 7);
    alpha[(i / 4) + 4 * (i % 4)] = uint8_t(std::clamp(base + kTable[table][index] * multiplier, 0, 255));
  }
}

TEST(EacAlpha, BlocksDecodeAsTheEncoderSaysAndCloseToTheirAlpha) {
  std::mt19937 random(7);
  struct Case {
    const char* name;
    int worstError;  // largest difference allowed per pixel
    std::vector<uint8_t> alpha;
  };
  std::vector<Case> cases = {
      {"constant", 0, std::vector<uint8_t>(16, 77)},
      {"transparent", 0, std::vector<uint8_t>(16, 0)},
      {"on and off", 0, {0, 255, 255, 0, 0, 255, 0, 255, 255, 255, 0, 0, 0, 0, 255, 255}},
      {"edge", 20, {0, 0, 40, 255, 0, 10, 128, 255, 0, 30, 200, 255, 0, 60, 230, 255}},
      {"ramp by column", 8, {}},
      {"asymmetric", 3, {}},
  };
  for (int k = 0; k < 16; ++k) cases[4].alpha.push_back(uint8_t(k % 4 * 60 + k / 4));
  for (int k = 0; k < 16; ++k) cases[5].alpha.push_back(uint8_t(k == 5 ? 200 : 190 + k % 3));
  for (int round = 0; round < 200; ++round) {
    Case noise{"noise", 255, {}};
    for (int k = 0; k < 16; ++k) noise.alpha.push_back(uint8_t(random() & 255));
    cases.push_back(noise);
  }
  for (const Case& c : cases) {
    uint8_t block[8], decoded[16], independent[16];
    output::encodeEacAlpha(c.alpha.data(), block, decoded);
    decodeEac(block, independent);
    EXPECT_TRUE(std::equal(decoded, decoded + 16, independent)) << c.name;
    EXPECT_NE(block[1] >> 4, 0) << c.name << ": multiplier 0 is not for encoders";
    int worst = 0;
    for (int p = 0; p < 16; ++p) worst = std::max(worst, std::abs(int(independent[p]) - c.alpha[p]));
    EXPECT_LE(worst, c.worstError) << c.name;
  }
}

// A page with what sprite pages hold: opaque art with gradients and edges, soft alpha edges,
// fully transparent room, on sides that are no multiple of any block.
struct Page {
  size_t width, height;
  Bytes rows;  // canvas layout: a filter byte, then RGBA
  output::ScanRows scan() const { return {rows.data() + 1, 4 * width + 1, 4 * width, height, 4}; }
  const uint8_t* at(size_t x, size_t y) const { return rows.data() + y * (4 * width + 1) + 1 + 4 * x; }
};

Page testPage(size_t width, size_t height, bool opaque) {
  Page page{width, height, Bytes(height * (4 * width + 1), 0)};
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x) {
      uint8_t* p = page.rows.data() + y * (4 * width + 1) + 1 + 4 * x;
      if (!opaque && x > width * 3 / 4) continue;  // empty room
      p[0] = uint8_t(x * 255 / width);
      p[1] = uint8_t(y * 255 / height);
      p[2] = uint8_t((x / 5 + y / 3) % 2 ? 200 : 40);
      p[3] = opaque ? 255 : uint8_t(std::min<size_t>(255, 60 + (x + y) * 8));
    }
  return page;
}

struct Texture {
  uint32_t internal, base, width, height;
  std::string orientation;
  Bytes blocks;
};

Texture readKtx(const Bytes& file) {
  Texture t{word(file, 28), word(file, 32), word(file, 36), word(file, 40), {}, {}};
  const uint32_t kv = word(file, 60);
  t.orientation.assign(reinterpret_cast<const char*>(file.data()) + 68, 22);
  const uint32_t size = word(file, 64 + kv);
  t.blocks.assign(file.begin() + 68 + kv, file.begin() + 68 + kv + size);
  return t;
}

// The texture decoded by the encoding library's own decoder, straight RGBA rows.
Bytes decodeTexture(const Texture& t, vorpak::GpuFormat format) {
  const vorpak::GpuFormatInfo& info = vorpak::gpuFormatInfo(format);
  Bytes rgba(4 * size_t(t.width) * t.height);
  if (info.name.starts_with("astc")) {
    astcenc_config config;
    EXPECT_EQ(astcenc_config_init(ASTCENC_PRF_LDR, unsigned(info.blockWidth), unsigned(info.blockHeight), 1,
                                  ASTCENC_PRE_FASTEST, ASTCENC_FLG_DECOMPRESS_ONLY, &config),
              ASTCENC_SUCCESS);
    astcenc_context* context = nullptr;
    EXPECT_EQ(astcenc_context_alloc(&config, 1, &context), ASTCENC_SUCCESS);
    void* slices[1] = {rgba.data()};
    astcenc_image image{t.width, t.height, 1, ASTCENC_TYPE_U8, slices};
    const astcenc_swizzle swizzle{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    EXPECT_EQ(astcenc_decompress_image(context, t.blocks.data(), t.blocks.size(), &image, &swizzle, 0),
              ASTCENC_SUCCESS);
    astcenc_context_free(context);
  } else if (info.name.starts_with("bc")) {
    squish::DecompressImage(rgba.data(), int(t.width), int(t.height), t.blocks.data(),
                            format == vorpak::GpuFormat::Bc1 ? squish::kDxt1 : squish::kDxt5);
  } else {
    const size_t blockBytes = size_t(info.blockBytes), across = t.width / 4;
    for (size_t b = 0; b < t.blocks.size() / blockBytes; ++b) {
      const uint8_t* block = t.blocks.data() + b * blockBytes;
      uint8_t rgb[48], alpha[16];
      std::fill(alpha, alpha + 16, 255);
      if (info.alpha) decodeEac(block, alpha);
      etcdecode::decodeEtc2Rgb(block + (info.alpha ? 8 : 0), rgb);
      for (int p = 0; p < 16; ++p) {
        uint8_t* out =
            rgba.data() + 4 * ((b / across * 4 + size_t(p / 4)) * t.width + b % across * 4 + size_t(p % 4));
        std::copy(rgb + 3 * p, rgb + 3 * p + 3, out);
        out[3] = alpha[p];
      }
    }
  }
  return rgba;
}

// PSNR over premultiplied RGBA of the page against decoded rows, counting only opaque pixels
// when opaqueOnly; decodedPremultiplied when the blocks hold premultiplied colours.
double psnr(const Page& page, const Bytes& decoded, uint32_t decodedWidth, bool opaqueOnly,
            bool decodedPremultiplied, const std::function<size_t(size_t)>& row) {
  double sum = 0;
  size_t n = 0;
  for (size_t y = 0; y < page.height; ++y)
    for (size_t x = 0; x < page.width; ++x) {
      const uint8_t* a = page.at(x, y);
      const uint8_t* b = decoded.data() + 4 * (row(y) * decodedWidth + x);
      if (opaqueOnly && a[3] != 255) continue;
      ++n;
      for (int c = 0; c < 3; ++c) {
        const double want = a[c] * a[3] / 255.0, got = decodedPremultiplied ? b[c] : b[c] * b[3] / 255.0;
        sum += (want - got) * (want - got);
      }
      sum += (double(a[3]) - b[3]) * (double(a[3]) - b[3]);
    }
  return sum == 0 ? INFINITY : 10 * std::log10(255.0 * 255 * 4 * double(n) / sum);
}

TEST(GpuPage, EveryFormatDecodesByItsLibraryCloseToThePage) {
  struct Case {
    vorpak::GpuFormat format;
    uint32_t internal, base;
    double leastPsnr;
  };
  const Case cases[] = {
      {vorpak::GpuFormat::Astc4x4, 0x93B0, 0x1908, 34}, {vorpak::GpuFormat::Astc6x6, 0x93B4, 0x1908, 26},
      {vorpak::GpuFormat::Astc8x8, 0x93B7, 0x1908, 21}, {vorpak::GpuFormat::Bc3, 0x83F3, 0x1908, 30},
      {vorpak::GpuFormat::Bc1, 0x83F1, 0x1908, 30},     {vorpak::GpuFormat::Etc2, 0x9278, 0x1908, 19},
      {vorpak::GpuFormat::Etc2Rgb, 0x9274, 0x1907, 16},
  };
  for (const Case& c : cases) {
    const bool opaque = c.format == vorpak::GpuFormat::Etc2Rgb || c.format == vorpak::GpuFormat::Bc1;
    const Page page = testPage(37, 21, opaque);
    for (const bool flip : {false, true})
      for (const bool premultiply : {false, true}) {
        SCOPED_TRACE(std::string(vorpak::gpuFormatInfo(c.format).name) + (flip ? " flipped" : "") +
                     (premultiply ? " premultiplied" : ""));
        const output::GpuPage encoded =
            output::encodeGpuPage(page.scan(), {.format = c.format,
                                                .quality = vorpak::GpuQuality::Fast,
                                                .premultiply = premultiply,
                                                .flipY = flip,
                                                .keepHiddenColours = false,
                                                .threads = 3});
        const Texture t = readKtx(encoded.file);
        const vorpak::GpuFormatInfo& info = vorpak::gpuFormatInfo(c.format);
        EXPECT_EQ(t.internal, c.internal);
        EXPECT_EQ(t.base, c.base);
        // Padded to whole blocks, never more.
        EXPECT_EQ(t.width % uint32_t(info.blockWidth), 0u);
        EXPECT_EQ(t.height % uint32_t(info.blockHeight), 0u);
        EXPECT_LT(t.width - 37, uint32_t(info.blockWidth));
        EXPECT_LT(t.height - 21, uint32_t(info.blockHeight));
        EXPECT_EQ(t.blocks.size(), t.width / uint32_t(info.blockWidth) *
                                       (t.height / uint32_t(info.blockHeight)) * uint32_t(info.blockBytes));
        EXPECT_EQ(t.orientation, flip ? std::string("KTXorientation\0S=r,T=u", 22)
                                      : std::string("KTXorientation\0S=r,T=d", 22));
        const Bytes decoded = decodeTexture(t, c.format);
        const auto row = [&](size_t y) { return flip ? t.height - 1 - y : y; };
        const double measured = psnr(page, decoded, t.width, !info.alpha, premultiply, row);
        EXPECT_GE(measured, c.leastPsnr);
        EXPECT_NEAR(encoded.psnr, measured, 0.01) << "the reported PSNR is the decoded page's";
        // Read the wrong way up, the page is far off: the flip is real.
        const double wrongWay = psnr(page, decoded, t.width, !info.alpha, premultiply,
                                     [&](size_t y) { return flip ? y : t.height - 1 - y; });
        EXPECT_LT(wrongWay, measured - 6);
        // The padding stays transparent where the format has alpha.
        if (info.alpha && !flip) {
          EXPECT_EQ(decoded[4 * ((t.height - 1) * t.width + t.width - 1) + 3], 0);
        }
      }
  }
}

// Encoded in bands of blocks on several threads, the blocks are those the libraries' own
// whole-image encoders make of the padded page: every block in its place.
TEST(GpuPage, BandsOnThreadsGiveTheLibrariesWholeImageBlocks) {
  const Page page = testPage(37, 21, true);
  Bytes padded(4 * 40 * 24, 0), rgb(3 * 40 * 24, 0);
  for (size_t y = 0; y < 21; ++y)
    for (size_t x = 0; x < 37; ++x) {
      std::copy_n(page.at(x, y), 4, padded.data() + 4 * (y * 40 + x));
      std::copy_n(page.at(x, y), 3, rgb.data() + 3 * (y * 40 + x));
    }
  // The padding is transparent: the RGB encoder sees it as black, as the page's own encoder does.
  for (const vorpak::GpuFormat format :
       {vorpak::GpuFormat::Bc3, vorpak::GpuFormat::Bc1, vorpak::GpuFormat::Etc2Rgb}) {
    const Texture t = readKtx(output::encodeGpuPage(page.scan(), {.format = format, .threads = 4}).file);
    Bytes whole(t.blocks.size());
    if (format == vorpak::GpuFormat::Etc2Rgb) {
      // Each block as the block encoder makes it of the padded page's pixels (the transparent
      // padding weighs nothing).
      for (size_t b = 0; b < whole.size() / 8; ++b) {
        uint8_t rgbBlock[48], decodedBlock[48];
        uint32_t weight[16];
        for (size_t p = 0; p < 16; ++p) {
          const size_t at = (b / 10 * 4 + p / 4) * 40 + b % 10 * 4 + p % 4;
          std::copy_n(rgb.data() + 3 * at, 3, rgbBlock + 3 * p);
          weight[p] = uint32_t(padded[4 * at + 3]) * padded[4 * at + 3];
        }
        output::encodeEtc2Colour({rgbBlock, weight, nullptr}, whole.data() + 8 * b, decodedBlock);
      }
      EXPECT_EQ(whole, t.blocks);
    } else {
      const int kind = format == vorpak::GpuFormat::Bc1 ? squish::kDxt1 : squish::kDxt5;
      squish::CompressImage(padded.data(), 40, 24, whole.data(),
                            kind | squish::kColourClusterFit | squish::kWeightColourByAlpha);
      EXPECT_EQ(whole, t.blocks) << vorpak::gpuFormatInfo(format).name;
    }
  }
}

TEST(GpuPage, Bc1PunchThroughKeepsFullyTransparentPixels) {
  Page page = testPage(16, 8, true);
  for (size_t y = 0; y < 8; ++y)
    for (size_t x = 10; x < 16; ++x) std::fill_n(page.rows.data() + y * 65 + 1 + 4 * x, 4, 0);
  const output::GpuPage encoded = output::encodeGpuPage(page.scan(), {.format = vorpak::GpuFormat::Bc1});
  const Bytes decoded = decodeTexture(readKtx(encoded.file), vorpak::GpuFormat::Bc1);
  for (size_t y = 0; y < 8; ++y)
    for (size_t x = 0; x < 16; ++x)
      EXPECT_EQ(decoded[4 * (y * 16 + x) + 3], x >= 10 ? 0 : 255) << x << "," << y;
}

// Weighted squared error of decoded colours, as the block encoder counts it (without a ceiling).
int64_t weightedError(const uint8_t* rgb, const uint32_t* weight, const uint8_t* decoded) {
  int64_t total = 0;
  for (int p = 0; p < 16; ++p)
    for (int c = 0; c < 3; ++c) {
      const int64_t d = int64_t(decoded[3 * p + c]) - rgb[3 * p + c];
      total += int64_t(weight[p]) * d * d;
    }
  return total;
}

// ETC2 colour blocks against the decoder written apart from the encoder (support/etc_decode):
// every mode decodes as the encoder says, every mode is used where it fits, and no block is
// worse than libETC1's best ETC1-mode block of the same pixels.
TEST(Etc2Colour, EveryModeDecodesAsTheEncoderSaysAndBeatsEtc1Modes) {
  std::mt19937 random(11);
  struct Case {
    std::string name;
    Bytes rgb;
    std::vector<uint32_t> weight;
  };
  std::vector<Case> cases;
  const auto add = [&](const std::string& name, const std::function<void(int, int, uint8_t*)>& paint,
                       const std::function<uint32_t(int, int)>& weight) {
    Case c{name, Bytes(48), std::vector<uint32_t>(16)};
    for (int p = 0; p < 16; ++p) {
      paint(p % 4, p / 4, c.rgb.data() + 3 * p);
      c.weight[size_t(p)] = weight(p % 4, p / 4);
    }
    cases.push_back(c);
  };
  const auto even = [](int, int) { return 1u; };
  for (int round = 0; round < 60; ++round) {
    const int a[3] = {int(random() % 256), int(random() % 256), int(random() % 256)};
    const int b[3] = {int(random() % 256), int(random() % 256), int(random() % 256)};
    const int shape = int(random() % 16);
    // Two unrelated colours in one block: what T and H are for.
    add(
        "two colours",
        [&](int x, int y, uint8_t* o) {
          const bool first = (shape >> (x % 2 + 2 * (y % 2)) & 1) != 0;
          for (int c = 0; c < 3; ++c) o[c] = uint8_t(first ? a[c] : b[c]);
        },
        even);
    // A smooth gradient across the block: planar.
    add(
        "gradient",
        [&](int x, int y, uint8_t* o) {
          for (int c = 0; c < 3; ++c)
            o[c] = uint8_t(std::clamp(a[c] / 2 + (b[c] - 128) / 8 * x + (a[c] - b[c]) / 10 * y + 64, 0, 255));
        },
        even);
    add(
        "noise",
        [&](int, int, uint8_t* o) {
          for (int c = 0; c < 3; ++c) o[c] = uint8_t(random() & 255);
        },
        even);
    add(
        "soft weights",
        [&](int x, int y, uint8_t* o) {
          for (int c = 0; c < 3; ++c) o[c] = uint8_t((a[c] + 37 * x * (c + 1) + 23 * y) & 255);
        },
        [&](int x, int y) { return uint32_t((x * 4 + y) * 17 % 256) * 40; });
  }
  add(
      "flat", [](int, int, uint8_t* o) { o[0] = 10, o[1] = 200, o[2] = 99; }, even);
  add(
      "one pixel shows",
      [](int x, int y, uint8_t* o) {
        o[0] = x == 1 && y == 2 ? 200 : 0, o[1] = x == 1 && y == 2 ? 100 : 255, o[2] = 50;
      },
      [](int x, int y) { return x == 1 && y == 2 ? 65025u : 0u; });
  add(
      "nothing shows", [](int, int, uint8_t* o) { o[0] = 1, o[1] = 2, o[2] = 3; },
      [](int, int) { return 0u; });

  std::set<etcdecode::Mode> modes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t block[8], decoded[48], independent[48];
    output::encodeEtc2Colour({c.rgb.data(), c.weight.data(), nullptr}, block, decoded);
    modes.insert(etcdecode::decodeEtc2Rgb(block, independent));
    ASSERT_TRUE(std::equal(decoded, decoded + 48, independent));
    etc1_uint32 mask = 0;
    for (int p = 0; p < 16; ++p)
      if (c.weight[size_t(p)] != 0) mask |= 1u << p;
    uint8_t etc1[8], etc1Decoded[48];
    etc1_encode_block(c.rgb.data(), mask ? mask : 0xFFFF, etc1);
    etcdecode::decodeEtc2Rgb(etc1, etc1Decoded);
    EXPECT_LE(weightedError(c.rgb.data(), c.weight.data(), decoded),
              weightedError(c.rgb.data(), c.weight.data(), etc1Decoded));
    if (c.name == "one pixel shows") {
      for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(decoded[3 * 9 + ch], c.rgb[size_t(3 * 9 + ch)], 4) << ch;
    }
  }
  EXPECT_EQ(modes.size(), 5u) << "individual, differential, T, H and planar all chosen somewhere";
}

// Sprite art: discs shaded across, with soft anti-aliased rims and faint halos, on transparent
// room whose hidden colours are bright, as painting programs leave them.
Page hiddenColourPage() {
  Page page{64, 40, Bytes(40 * (4 * 64 + 1), 0)};
  const struct {
    double x, y, r;
    uint8_t rgb[3];
  } discs[] = {{14, 13, 11, {230, 60, 40}}, {40, 20, 16, {40, 120, 220}}, {58, 33, 7, {250, 220, 30}}};
  for (size_t y = 0; y < page.height; ++y)
    for (size_t x = 0; x < page.width; ++x) {
      uint8_t* p = page.rows.data() + y * (4 * page.width + 1) + 1 + 4 * x;
      p[0] = 250, p[1] = uint8_t(150 + y), p[2] = 255;  // hidden
      for (const auto& d : discs) {
        const double distance = std::hypot(double(x) - d.x, double(y) - d.y);
        const double cover = std::clamp(d.r + 0.5 - distance, 0.0, 1.0);
        const double halo = distance < d.r + 4 ? 0.15 * (d.r + 4 - distance) / 4 : 0;
        const double alpha = std::max(cover, halo);
        if (alpha <= 0) continue;
        const double shade = 0.6 + 0.4 * (double(x) - d.x + d.r) / (2 * d.r);
        for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::clamp(d.rgb[c] * shade, 0.0, 255.0));
        p[3] = std::max(p[3], uint8_t(alpha * 255 + 0.5));
      }
    }
  return page;
}

// Premultiplied pages: colours never exceed their alpha (a glow over whatever lies behind).
TEST(GpuPage, PremultipliedBlocksStayUnderTheirAlpha) {
  const Page page = hiddenColourPage();
  for (const vorpak::GpuFormat format : {vorpak::GpuFormat::Bc3, vorpak::GpuFormat::Etc2}) {
    SCOPED_TRACE(std::string(vorpak::gpuFormatInfo(format).name));
    const output::GpuPage straight = output::encodeGpuPage(page.scan(), {.format = format});
    const output::GpuPage premultiplied =
        output::encodeGpuPage(page.scan(), {.format = format, .premultiply = true});
    const Texture t = readKtx(premultiplied.file);
    const Bytes decoded = decodeTexture(t, format);
    int glowing = 0, worst = 0;
    for (size_t p = 0; p < decoded.size(); p += 4)
      for (int c = 0; c < 3; ++c)
        if (decoded[p + size_t(c)] > decoded[p + 3] + 1)
          ++glowing, worst = std::max(worst, decoded[p + size_t(c)] - decoded[p + 3]);
    EXPECT_EQ(glowing, 0) << "worst " << worst << " levels over alpha";
    // Premultiplied rims lie on a line from black to their colour, which BC3's four colours and
    // ETC's modifiers step coarsely where straight colours stay flat: the premultiplied page is
    // below the straight one here (about 37 and 36 dB against 40 and 45), but the colours that
    // glowed before cost it no more than that.
    EXPECT_GE(premultiplied.psnr, 35.0);
    EXPECT_GE(straight.psnr, 40.0);
  }
}

// Straight ETC2: a visible pixel among transparent ones keeps its colour, whatever the hidden
// colours around it.
TEST(GpuPage, Etc2VisiblePixelsPayNothingForHiddenOnes) {
  Page page{8, 8, Bytes(8 * 33, 0)};
  for (size_t y = 0; y < 8; ++y)
    for (size_t x = 0; x < 8; ++x) {
      uint8_t* p = page.rows.data() + y * 33 + 1 + 4 * x;
      p[0] = uint8_t(30 * x), p[1] = 255, p[2] = uint8_t(30 * y);  // hidden colours
    }
  uint8_t* shown = page.rows.data() + 3 * 33 + 1 + 4 * 5;
  shown[0] = 200, shown[1] = 100, shown[2] = 50, shown[3] = 255;
  const Bytes decoded =
      decodeTexture(readKtx(output::encodeGpuPage(page.scan(), {.format = vorpak::GpuFormat::Etc2}).file),
                    vorpak::GpuFormat::Etc2);
  const uint8_t* got = decoded.data() + 4 * (3 * 8 + 5);
  EXPECT_NEAR(got[0], 200, 4);
  EXPECT_NEAR(got[1], 100, 4);
  EXPECT_NEAR(got[2], 50, 4);
  EXPECT_EQ(got[3], 255);
}

// The command line: refusals before any file, and the files a run with GPU formats writes.
class GpuRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir / "art");
    Bytes opaque(4 * 8 * 8, 255), soft(4 * 6 * 6, 255), holed(4 * 5 * 5, 255);
    for (size_t k = 3; k < soft.size(); k += 8) soft[k] = 128;  // partly transparent
    for (size_t k = 0; k < 4 * 5; ++k) holed[k] = 0;            // a transparent row
    fixtures::writeFile(dir / "art" / "opaque.png", fixtures::makeRgbaPng(8, 8, opaque));
    fixtures::writeFile(dir / "art" / "soft.png", fixtures::makeRgbaPng(6, 6, soft));
    fixtures::writeFile(dir / "art" / "holed.png", fixtures::makeRgbaPng(5, 5, holed));
    std::filesystem::create_directory(dir / "out");
  }
  size_t filesOut() const {
    return size_t(std::distance(std::filesystem::directory_iterator(dir / "out"), {}));
  }
  fixtures::TempDir dir;
};

TEST_F(GpuRun, RefusalsNameTheCauseAndWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--gpu-format", "bc1"}, "cannot be stored as bc1: image `soft.png' has partly transparent pixels"},
      {{"--gpu-format", "etc2rgb"}, "cannot be stored as etc2rgb: image `"},
      {{"--gpu-format", "etc2rgb"}, "' has pixels that are not opaque, and ETC2 RGB has no alpha"},
      {{"--gpu-format", "astc5x5"}, "Unknown GPU format `astc5x5' for --gpu-format (known: astc4x4"},
      {{"--gpu-quality", "fast"}, "Option --gpu-quality applies to --gpu-format only"},
      {{"--gpu-flip-y"}, "Option --gpu-flip-y applies to --gpu-format only"},
      {{"--gpu-format", "bc3", "--gpu-quality", "fast"},
       "give --gpu-format with astc4x4, astc6x6 or astc8x8"},
      {{"--gpu-format", "astc4x4", "--gpu-quality", "best"}, "Unknown quality `best' for --gpu-quality"},
      {{"--gpu-format", "astc4x4", "--gpu-flip-y"},
       "Option --gpu-flip-y stores the compressed rows bottom first, as Phaser 4 expects, but PixiJS reads "
       "format json-hash"},
      {{"--gpu-format", "etc2", "--gpu-flip-y", "--format", "json-array,atlas"},
       "spine-core reads format atlas"},
      {{"--gpu-format", "astc6x6", "--max-size", "5"},
       "Option --max-size 5 is below one whole block of the GPU formats chosen (6 pixels a side)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--format", "json-hash", "-n", "--output", (dir / "out").string(), "art"});
    const fixtures::RunResult result = fixtures::runVorpak(args, dir.path());
    EXPECT_EQ(result.status, 1) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(filesOut(), 0u) << c.message;
  }
  // The page named is the KTX file that would have been written.
  const fixtures::RunResult named =
      fixtures::runVorpak({"--gpu-format", "bc1", "--name", "ui", "art"}, dir.path());
  EXPECT_NE(named.err.find("Page `ui_atlas.bc1.ktx'"), std::string::npos) << named.err;
}

// Pages are padded to whole blocks after packing; the packer keeps within the largest side that
// stays whole in every chosen block, so no texture exceeds --max-size.
TEST_F(GpuRun, TexturesStayWithinMaxSize) {
  struct Case {
    int width;
    std::string formats;
    std::string refusal;  // empty: the run works
  };
  const Case cases[] = {
      {97, "astc6x6", "does not fit a page of at most 96 pixels a side"},
      {90, "astc6x6", ""},
      {47, "astc6x6,astc8x8,bc3", ""},
      {49, "astc6x6,astc8x8", "does not fit a page of at most 48 pixels a side"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " " + c.formats);
    fixtures::TempDir here;
    std::filesystem::create_directories(here / "wide");
    std::filesystem::create_directories(here / "out");
    fixtures::writeFile(here / "wide" / "bar.png",
                        fixtures::makeRgbaPng(c.width, 7, Bytes(size_t(4 * c.width * 7), 255)));
    const int limit = c.formats == "astc6x6" ? 100 : 50;
    const fixtures::RunResult result =
        fixtures::runVorpak({"-p", "0", "--size", "any", "--max-size", std::to_string(limit), "--gpu-format",
                             c.formats, "--format", "json-hash", "--output", "out", "wide"},
                            here.path());
    if (!c.refusal.empty()) {
      EXPECT_EQ(result.status, 1);
      EXPECT_NE(result.err.find(c.refusal), std::string::npos) << result.err;
      EXPECT_TRUE(std::filesystem::is_empty(here / "out"));
      continue;
    }
    ASSERT_EQ(result.status, 0) << result.err;
    for (const auto& entry : std::filesystem::directory_iterator(here / "out")) {
      if (entry.path().extension() != ".ktx") continue;
      const Bytes ktx = fixtures::readFile(entry.path());
      EXPECT_LE(word(ktx, 36), uint32_t(limit)) << entry.path();
      EXPECT_LE(word(ktx, 40), uint32_t(limit)) << entry.path();
    }
  }
}

TEST_F(GpuRun, EachFormatGetsItsPagesAndDataFilesNamingThem) {
  const fixtures::RunResult result =
      fixtures::runVorpak({"-n", "--packer", "maxrects", "--size", "any", "--gpu-format", "astc6x6,bc3",
                           "--format", "json-hash,atlas", "--gpu-premultiply", "--output", "out", "art"},
                          dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  for (const char* name :
       {"art_atlas.png", "art.json", "art.atlas", "art_atlas.astc6x6.ktx", "art_atlas.bc3.ktx",
        "art.astc6x6.json", "art.bc3.json", "art.astc6x6.atlas", "art.bc3.atlas"})
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / name)) << name;
  EXPECT_EQ(filesOut(), 9u);
  const std::string plain = fixtures::readText(dir / "out" / "art.json");
  const std::string astc = fixtures::readText(dir / "out" / "art.astc6x6.json");
  EXPECT_NE(astc.find("\"image\": \"art_atlas.astc6x6.ktx\""), std::string::npos) << astc;
  // The texture's size is the padded one, as the KTX header says; frames stay where they are.
  const Bytes ktx = fixtures::readFile(dir / "out" / "art_atlas.astc6x6.ktx");
  const std::string size = "\"size\": {\n\t\t\t\"w\": " + std::to_string(word(ktx, 36)) +
                           ",\n\t\t\t\"h\": " + std::to_string(word(ktx, 40)) + "\n";
  EXPECT_NE(astc.find(size), std::string::npos) << astc;
  EXPECT_EQ(word(ktx, 36) % 6, 0u);
  EXPECT_EQ(plain.substr(0, plain.find("\"meta\"")), astc.substr(0, astc.find("\"meta\"")));
  // Premultiplied KTX pages are marked where spine-core reads it; the plain pages are not.
  EXPECT_NE(fixtures::readText(dir / "out" / "art.bc3.atlas").find("art_atlas.bc3.ktx\nsize: "),
            std::string::npos);
  EXPECT_NE(fixtures::readText(dir / "out" / "art.bc3.atlas").find("pma: true"), std::string::npos);
  EXPECT_EQ(fixtures::readText(dir / "out" / "art.atlas").find("pma: true"), std::string::npos);
  // One line per KTX page in the report's own shape.
  EXPECT_NE(result.out.find("Encoding ASTC 6x6 .. Complete: "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("    PSNR: "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("     KTX: out/art_atlas.bc3.ktx\n"), std::string::npos) << result.out;
}

}  // namespace

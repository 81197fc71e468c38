// vorpak_gpu_decode IN.ktx OUT.png: decodes the first picture of a KTX 1.1 file on the CPU with
// the encoder libraries' own decoders (libastcenc for ASTC, libsquish for BC1/BC3) and writes it
// as an RGBA PNG, rows in the order the file stores them. ETC2 has no Debian decoder of its T, H
// and planar modes nor of its EAC alpha blocks, so ETC1/ETC2 blocks are decoded here from the
// Khronos data-format description (etc_decode.h and the EAC tables below): an independent
// reading of what the encoder wrote. The engine checks (tests/consumers/gpu.mjs) compare what the
// browsers draw with this decode.
//
// Test support only: it links the Debian libraries directly and nothing of vorpak.
#include <astcenc.h>
#include <squish.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/etc_decode.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Format {
  uint32_t gl;
  const char* name;
  int blockW, blockH, blockBytes;
};

const Format kFormats[] = {
    {0x93B0, "astc4x4", 4, 4, 16}, {0x93B4, "astc6x6", 6, 6, 16}, {0x93B7, "astc8x8", 8, 8, 16},
    {0x83F0, "bc1rgb", 4, 4, 8},   {0x83F1, "bc1", 4, 4, 8},      {0x83F3, "bc3", 4, 4, 16},
    {0x8D64, "etc1", 4, 4, 8},     {0x9274, "etc2rgb", 4, 4, 8},  {0x9278, "etc2", 4, 4, 16},
};

uint32_t word(const Bytes& b, size_t at) {
  if (at + 4 > b.size()) throw std::runtime_error("the file ends inside its header");
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// The EAC alpha modifier tables of the Khronos data format (ETC2 alpha, "EAC" section).
const int kEac[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11},  {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10},  {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},   {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},   {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8}};

// Writes the 16 alphas of an EAC block into the 4x4 RGBA block `out`.
void decodeEacAlpha(const uint8_t* in, uint8_t* out) {
  const int base = in[0], multiplier = in[1] >> 4, table = in[1] & 15;
  uint64_t bits = 0;
  for (int i = 2; i < 8; ++i) bits = bits << 8 | in[i];
  // Indices run down the columns, the first one in the highest bits.
  for (int i = 0; i < 16; ++i) {
    const int index = int(bits >> (45 - 3 * i)) & 7;
    const int x = i / 4, y = i % 4;
    out[(y * 4 + x) * 4 + 3] = uint8_t(std::clamp(base + kEac[table][index] * multiplier, 0, 255));
  }
}

void decodeEtcColour(const uint8_t* in, uint8_t* out) {
  uint8_t rgb[48];
  etcdecode::decodeEtc2Rgb(in, rgb);
  for (int i = 0; i < 16; ++i) {
    out[i * 4] = rgb[i * 3], out[i * 4 + 1] = rgb[i * 3 + 1], out[i * 4 + 2] = rgb[i * 3 + 2];
    out[i * 4 + 3] = 255;
  }
}

Bytes decodeAstc(const Format& f, const uint8_t* data, size_t size, uint32_t w, uint32_t h) {
  astcenc_config config;
  if (astcenc_config_init(ASTCENC_PRF_LDR, f.blockW, f.blockH, 1, ASTCENC_PRE_FAST,
                          ASTCENC_FLG_DECOMPRESS_ONLY, &config) != ASTCENC_SUCCESS)
    throw std::runtime_error("libastcenc refuses the block size");
  astcenc_context* context = nullptr;
  if (astcenc_context_alloc(&config, 1, &context) != ASTCENC_SUCCESS)
    throw std::runtime_error("libastcenc cannot make a context");
  Bytes rgba(size_t(w) * h * 4);
  void* planes[1] = {rgba.data()};
  astcenc_image image{w, h, 1, ASTCENC_TYPE_U8, planes};
  const astcenc_swizzle swizzle{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
  const astcenc_error error = astcenc_decompress_image(context, data, size, &image, &swizzle, 0);
  astcenc_context_free(context);
  if (error != ASTCENC_SUCCESS)
    throw std::runtime_error(std::string("libastcenc: ") + astcenc_get_error_string(error));
  return rgba;
}

Bytes decode(const Bytes& file) {
  static const uint8_t kId[12] = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, '\r', '\n', 0x1A, '\n'};
  if (file.size() < 64 || !std::equal(kId, kId + 12, file.begin()))
    throw std::runtime_error("not a KTX 1.1 file");
  if (word(file, 12) != 0x04030201) throw std::runtime_error("not little-endian");
  const uint32_t gl = word(file, 28), w = word(file, 36), h = word(file, 40);
  if (word(file, 16) != 0) throw std::runtime_error("glType is not 0: not a compressed picture");
  if (word(file, 44) != 0 || word(file, 48) > 1 || word(file, 52) != 1)
    throw std::runtime_error("not a single 2D picture");
  const Format* f = nullptr;
  for (const Format& k : kFormats)
    if (k.gl == gl) f = &k;
  if (!f) throw std::runtime_error("unknown glInternalFormat " + std::to_string(gl));
  if (w == 0 || h == 0) throw std::runtime_error("empty picture");
  const size_t at = 64 + size_t(word(file, 60));
  const size_t bw = (w + f->blockW - 1) / f->blockW, bh = (h + f->blockH - 1) / f->blockH;
  const size_t size = bw * bh * f->blockBytes;
  if (word(file, at) != size)
    throw std::runtime_error("imageSize is " + std::to_string(word(file, at)) + ", the blocks take " +
                             std::to_string(size));
  if (at + 4 + size > file.size()) throw std::runtime_error("the file ends inside its blocks");
  const uint8_t* data = file.data() + at + 4;
  if (f->name[0] == 'a') return decodeAstc(*f, data, size, w, h);

  Bytes rgba(size_t(w) * h * 4);
  for (size_t by = 0; by < bh; ++by) {
    for (size_t bx = 0; bx < bw; ++bx) {
      const uint8_t* in = data + (by * bw + bx) * f->blockBytes;
      uint8_t block[64];
      switch (f->gl) {
        case 0x83F0:
          // The RGB reading: the fourth colour of a three-colour block is opaque black.
          squish::Decompress(block, in, squish::kDxt1);
          for (int i = 0; i < 16; ++i) block[i * 4 + 3] = 255;
          break;
        case 0x83F1: squish::Decompress(block, in, squish::kDxt1); break;
        case 0x83F3: squish::Decompress(block, in, squish::kDxt5); break;
        case 0x9278:
          decodeEtcColour(in + 8, block);
          decodeEacAlpha(in, block);
          break;
        default: decodeEtcColour(in, block);
      }
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          const size_t px = bx * 4 + x, py = by * 4 + y;
          if (px < w && py < h) std::copy_n(block + (y * 4 + x) * 4, 4, rgba.data() + (py * w + px) * 4);
        }
    }
  }
  return rgba;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vorpak_gpu_decode IN.ktx OUT.png\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot open\n", argv[1]);
    return 1;
  }
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    const Bytes rgba = decode(file);
    const int w = int(word(file, 36)), h = int(word(file, 40));
    if (!stbi_write_png(argv[2], w, h, 4, rgba.data(), w * 4))
      throw std::runtime_error(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}

// A compressed page as a KTX 1.1 file: one 2D texture, one mipmap level, little-endian.
//
//   offset  bytes  content
//   0       12     identifier AB 4B 54 58 20 31 31 BB 0D 0A 1A 0A ("«KTX 11»\r\n\x1A\n")
//   12      4      endianness 0x04030201
//   16      4      glType 0                    (compressed: no pixel type)
//   20      4      glTypeSize 1
//   24      4      glFormat 0                  (compressed: no pixel format)
//   28      4      glInternalFormat            (the block format, below)
//   32      4      glBaseInternalFormat        GL_RGBA 0x1908 or GL_RGB 0x1907
//   36      4      pixelWidth                  the block-padded page width
//   40      4      pixelHeight                 the block-padded page height
//   44      4      pixelDepth 0                (a 2D texture)
//   48      4      numberOfArrayElements 0     (not an array)
//   52      4      numberOfFaces 1
//   56      4      numberOfMipmapLevels 1
//   60      4      bytesOfKeyValueData 28
//   64      28     one key and value: u32 23, "KTXorientation\0S=r,T=d\0" (T=u when the rows are
//                  stored bottom row first), one byte of padding to a multiple of 4
//   92      4      imageSize: the bytes of blocks that follow
//   96      N      the blocks, row by row of blocks, top row first (as stored), left to right
//                  then 0 to 3 bytes of padding to a multiple of 4 (none for whole blocks)
//
// glInternalFormat: COMPRESSED_RGBA_ASTC_4x4_KHR 0x93B0, 6x6 0x93B4, 8x8 0x93B7,
// COMPRESSED_RGBA_S3TC_DXT5_EXT 0x83F3, COMPRESSED_RGBA_S3TC_DXT1_EXT 0x83F1,
// COMPRESSED_RGBA8_ETC2_EAC 0x9278, COMPRESSED_RGB8_ETC2 0x9274.
#pragma once

#include <cstdint>
#include <vector>

namespace output {

constexpr uint32_t kGlRgba = 0x1908;
constexpr uint32_t kGlRgb = 0x1907;

struct KtxTexture {
  uint32_t glInternalFormat = 0;
  uint32_t glBaseInternalFormat = kGlRgba;
  uint32_t width = 0;  // pixels, a whole number of blocks
  uint32_t height = 0;
  bool bottomRowFirst = false;
};

// The whole file: header, orientation, imageSize, blocks and padding.
std::vector<uint8_t> ktxFile(const KtxTexture& texture, const std::vector<uint8_t>& blocks);

}  // namespace output

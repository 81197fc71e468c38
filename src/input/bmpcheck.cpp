#include "input/bmpcheck.h"

#include <unistd.h>

#include <cstring>
#include <memory>

namespace input {

namespace {

uint32_t le16(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | (le16(p + 2) << 16); }

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3;

// Reads a file front to back a block at a time; past the end every read fails.
class ByteReader {
 public:
  ByteReader(int fd, int64_t at, int64_t size) : fd_(fd), at_(at), size_(size) {}
  bool next(uint8_t& byte) {
    if (begin_ == end_) {
      if (at_ >= size_) return false;
      const ssize_t got = pread(fd_, block_, sizeof block_, at_);
      if (got <= 0) return false;
      at_ += got;
      begin_ = 0;
      end_ = static_cast<size_t>(got);
    }
    byte = block_[begin_++];
    return true;
  }
  bool skip(int count) {
    uint8_t byte;
    for (int k = 0; k < count; ++k)
      if (!next(byte)) return false;
    return true;
  }

 private:
  int fd_;
  int64_t at_, size_;
  uint8_t block_[65536];
  size_t begin_ = 0, end_ = 0;
};

// Walks an RLE stream the way SDL_image reads it, byte for byte, without drawing: true when
// it reaches the end-of-bitmap mark. The reader stops only there or at a failed read.
bool rleStreamEnds(int fd, int64_t at, int64_t size, bool rle8) {
  auto reader = std::make_unique<ByteReader>(fd, at, size);
  uint8_t count, code, ignored;
  for (;;) {
    if (!reader->next(count)) return false;
    if (count != 0) {  // a run: one byte of colour
      if (!reader->next(ignored)) return false;
      continue;
    }
    if (!reader->next(code)) return false;
    if (code == 0) continue;     // end of line
    if (code == 1) return true;  // end of bitmap
    if (code == 2) {             // delta: two bytes
      if (!reader->skip(2)) return false;
      continue;
    }
    // Absolute mode: code pixels, padded to an even number of bytes.
    const int bytes = rle8 ? code : (code + 1) / 2;
    if (!reader->skip(bytes + (bytes & 1))) return false;
  }
}

}  // namespace

BmpLayout bmpLayout(int fd, int64_t size) {
  BmpLayout layout;
  uint8_t h[14 + 124 + 16] = {};
  const ssize_t got = pread(fd, h, sizeof h, 0);
  if (got < 2 || h[0] != 'B' || h[1] != 'M') return layout;
  layout.isBmp = true;
  auto fail = [&](std::string why) {
    layout.fault = std::move(why);
    return layout;
  };
  if (got < 14) return fail("BMP file ends inside its file header");
  if (got < 18) return fail("BMP file ends before its info header");
  const uint32_t infoSize = le32(h + 14);
  switch (infoSize) {
    case 12:
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124: break;
    default: return fail("BMP info header of " + std::to_string(infoSize) + " bytes is not supported");
  }
  if (size < 14 + int64_t{infoSize}) return fail("BMP file ends inside its info header");
  const int64_t pixelsAt = le32(h + 10);
  int64_t width, height;
  uint32_t bits, compression = kRgb, colorsUsed = 0;
  if (infoSize == 12) {
    width = le16(h + 18);
    height = le16(h + 20);
    bits = le16(h + 24);
  } else {
    width = static_cast<int32_t>(le32(h + 18));
    height = static_cast<int32_t>(le32(h + 22));
    bits = le16(h + 28);
    compression = le32(h + 30);
    colorsUsed = le32(h + 46);
  }
  if (width <= 0) return fail("BMP width " + std::to_string(width) + " is not positive");
  if (height == 0) return fail("BMP height is 0");
  switch (bits) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    default: return fail("BMP depth of " + std::to_string(bits) + " bits is not supported");
  }
  const bool fits = compression == kRgb || (compression == kRle8 && bits == 8) ||
                    (compression == kRle4 && bits == 4) ||
                    (compression == kBitfields && (bits == 16 || bits == 32));
  if (!fits)
    return fail("BMP compression " + std::to_string(compression) + " with " + std::to_string(bits) +
                " bits per pixel is not supported");
  const bool rle = compression == kRle8 || compression == kRle4;
  // The reader draws RLE rows bottom up whatever the sign says.
  if (rle && height < 0) return fail("BMP with RLE compression cannot store rows top down");
  layout.bitsPerPixel = static_cast<int>(bits);

  // Bitfield masks follow a 40-byte header; longer ones hold them. (For other files the reader
  // also takes masks from there, but those are replaced below by the ones the format fixes.)
  if (compression == kBitfields && infoSize == 40 && size < 54 + 12)
    return fail("BMP file ends before its colour masks");
  if (bits == 16 || bits == 32) {
    layout.hasMasks = true;
    if (compression == kBitfields) {
      // Alpha has a place in the header from 56 bytes on; before that there are three masks.
      layout.rmask = le32(h + 54);
      layout.gmask = le32(h + 58);
      layout.bmask = le32(h + 62);
      layout.amask = infoSize >= 56 ? le32(h + 66) : 0;
      if ((layout.rmask | layout.gmask | layout.bmask) == 0) layout.hasMasks = false;
    } else if (bits == 16) {
      layout.rmask = 0x7C00, layout.gmask = 0x03E0, layout.bmask = 0x001F;
    } else {
      layout.rmask = 0xFF0000, layout.gmask = 0xFF00, layout.bmask = 0xFF, layout.amask = 0xFF000000;
      layout.alphaUnsure = true;
    }
  }

  if (bits <= 8) {
    const uint32_t most = 1u << bits;
    const int64_t entries = colorsUsed == 0 || colorsUsed > most ? most : colorsUsed;
    if (size < 14 + int64_t{infoSize} + entries * (infoSize == 12 ? 3 : 4))
      return fail("BMP file ends inside its palette");
  }

  if (pixelsAt >= size) return fail("BMP file ends before its pixel data");
  if (rle) {
    if (!rleStreamEnds(fd, pixelsAt, size, compression == kRle8))
      return fail("BMP file ends inside its compressed pixel data");
    return layout;
  }
  const int64_t rowBytes = (width * bits + 31) / 32 * 4;
  const int64_t rows = height < 0 ? -height : height;
  if (rows > (size - pixelsAt) / rowBytes) return fail("BMP file ends inside its pixel data");
  return layout;
}

}  // namespace input

// The checks SDL_image 1.2's BMP reader leaves out, and the colour layout its surface should have.
//
// That reader does not check its reads: a BMP cut short anywhere before its pixel data loads
// as an image made of whatever its unread variables held. It also takes colour masks from
// the wrong place for some headers. bmpLayout reads the headers first (a few hundred bytes,
// plus the whole stream of an RLE file) and says what is missing, and what masks the pixels
// really have, so the decoder can refuse the file or relabel the surface.
//
// Accepted: info headers of 12 (OS/2), 40, 52, 56, 64, 108 and 124 bytes; depths 1, 4, 8, 16,
// 24 and 32; BI_RGB, BI_RLE8 (8 bits), BI_RLE4 (4 bits), BI_BITFIELDS (16 and 32 bits);
// width > 0 and height != 0 (negative: rows top down; not with RLE). The file must hold the
// headers, the bitfield masks, the palette (biClrUsed entries, or all 2^depth when that is 0),
// and the pixel data: every padded row for uncompressed images, the last row's padding too;
// the stream up to its end-of-bitmap mark for RLE ones (the reader stops only there).
#pragma once

#include <cstdint>
#include <string>

namespace input {

struct BmpLayout {
  bool isBmp = false;  // the file starts with "BM"
  std::string fault;   // why it must not be decoded, or ""
  int bitsPerPixel = 0;
  bool hasMasks = false;  // 16 or 32 bits: the masks below are what the pixels hold
  uint32_t rmask = 0, gmask = 0, bmask = 0, amask = 0;
  bool alphaUnsure = false;  // BI_RGB 32 bits: the fourth byte is alpha only if any is non-zero
};

// Reads the open file fd of size bytes with pread; the file offset is left alone.
BmpLayout bmpLayout(int fd, int64_t size);

}  // namespace input

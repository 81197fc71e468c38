/*
 * Works out, straight from a PNG's bytes, which pixels of a 16-bit RGB image equal its tRNS colour
 * at full 16-bit precision. A first walk over the chunks gathers header, key colour and compressed
 * size, and a second inflates the IDAT data into one buffer sized from the header. Each pass is
 * then unfiltered in place and compared with the key, giving one byte per pixel, row by row, 1 for
 * a match. An empty vector means the file is of another kind, has no such key or could not be read
 * through.
 */
#include "input/pngtrns.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "platform/bytes.h"

namespace input {

namespace {

constexpr int kPixelBytes = 6;  // three 16-bit samples

struct Pass {
  int x0, y0, dx, dy;
};
constexpr Pass kWhole[1] = {{0, 0, 1, 1}};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Number of a pass's samples along one axis, rounded up: size 10, start 0, step 4 gives 13 / 4 = 3
// (0, 4 and 8). The guard keeps the unsigned subtraction from wrapping when the image ends before
// the pass starts.
size_t passSpan(uint32_t size, int start, int step) {
  return size > static_cast<uint32_t>(start) ? (size - start + step - 1) / step : 0;
}

// Ties go to a, then b, then c, an order the format fixes. With a=10, b=20, c=12, p is 18 and the
// distances are 8, 2 and 6, so b is taken.
int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Undoes the row filters in place; false on an unknown filter type.
bool unfilter(uint8_t* data, size_t rows, size_t rowBytes) {
  for (size_t y = 0; y < rows; ++y) {
    uint8_t* row = data + y * (rowBytes + 1);
    const uint8_t* prev = y > 0 ? row - (rowBytes + 1) + 1 : nullptr;
    const uint8_t type = row[0];
    uint8_t* cur = row + 1;
    for (size_t i = 0; i < rowBytes; ++i) {
      // Reads a byte this loop has already restored, so bytes must go left to right and rows top
      // down.
      const int left = i >= kPixelBytes ? cur[i - kPixelBytes] : 0;
      const int up = prev ? prev[i] : 0;
      const int upLeft = prev && i >= kPixelBytes ? prev[i - kPixelBytes] : 0;
      switch (type) {
        case 0: break;
        case 1: cur[i] = static_cast<uint8_t>(cur[i] + left); break;
        case 2: cur[i] = static_cast<uint8_t>(cur[i] + up); break;
        case 3: cur[i] = static_cast<uint8_t>(cur[i] + (left + up) / 2); break;
        case 4: cur[i] = static_cast<uint8_t>(cur[i] + paeth(left, up, upLeft)); break;
        default: return false;
      }
    }
  }
  return true;
}

}  // namespace

std::vector<uint8_t> transparentPixelsRgb16(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat info;
  if (fstat(fd, &info) != 0) return {};
  const int64_t size = info.st_size;

  // The header, the colour, and the image data's size, from a walk over the chunks.
  uint8_t header[13] = {}, key[kPixelBytes] = {};
  bool haveHeader = false, haveKey = false;
  uint64_t dataBytes = 0;
  uint8_t head[8];
  if (pread(fd, head, 8, 0) != 8 || std::memcmp(head, vorpak::kPngSignature, 8) != 0) return {};
  int64_t at = 8;
  // The 12 bytes are a chunk's length, type and CRC around its data. The step reads the length
  // from head again, so the body must leave head alone.
  for (; at + 12 <= size && pread(fd, head, 8, at) == 8; at += 12 + int64_t{vorpak::readBigEndian(head)}) {
    const uint32_t length = vorpak::readBigEndian(head);
    if (at + 12 + length > size) return {};
    if (std::memcmp(head + 4, "IHDR", 4) == 0 && length == 13)
      haveHeader = pread(fd, header, 13, at + 8) == 13;
    else if (std::memcmp(head + 4, "tRNS", 4) == 0 && length == kPixelBytes)
      haveKey = pread(fd, key, kPixelBytes, at + 8) == kPixelBytes;
    else if (std::memcmp(head + 4, "IDAT", 4) == 0)
      dataBytes += length;
    else if (std::memcmp(head + 4, "IEND", 4) == 0)
      break;
  }
  if (!haveHeader || !haveKey || header[8] != 16 || header[9] != 2 || header[12] > 1) return {};
  const uint32_t width = vorpak::readBigEndian(header), height = vorpak::readBigEndian(header + 4);

  const bool interlaced = header[12] == 1;
  const Pass* passes = interlaced ? kAdam7 : kWhole;
  const int passCount = interlaced ? 7 : 1;
  uint64_t rawBytes = 0;
  for (int p = 0; p < passCount; ++p) {
    const size_t w = passSpan(width, passes[p].x0, passes[p].dx),
                 h = passSpan(height, passes[p].y0, passes[p].dy);
    // A pass without columns has no filter bytes either; the unfiltering loop skips it likewise,
    // keeping offsets in step.
    if (w > 0) rawBytes += h * (1 + w * kPixelBytes);
  }
  // Deflate expands at most about a thousandfold; a larger claim is no image SDL_image read.
  if (rawBytes == 0 || rawBytes / 1032 > dataBytes + 1 || rawBytes > UINT32_MAX) return {};

  std::vector<uint8_t> raw(rawBytes);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {};
  z.next_out = raw.data();
  z.avail_out = static_cast<uInt>(raw.size());
  std::vector<uint8_t> chunk;
  int status = Z_OK;
  // The IDAT chunks hold one zlib stream cut anywhere, so z carries over from chunk to chunk.
  for (at = 8; status == Z_OK && z.avail_out > 0 && at + 12 <= size && pread(fd, head, 8, at) == 8;
       at += 12 + int64_t{vorpak::readBigEndian(head)}) {
    if (std::memcmp(head + 4, "IDAT", 4) != 0) continue;
    chunk.resize(vorpak::readBigEndian(head));
    if (pread(fd, chunk.data(), chunk.size(), at + 8) != static_cast<ssize_t>(chunk.size())) break;
    z.next_in = chunk.data();
    z.avail_in = static_cast<uInt>(chunk.size());
    status = inflate(&z, Z_NO_FLUSH);
  }
  inflateEnd(&z);
  // A full buffer is the test of success, whatever status says: a stream that is cut short or
  // damaged midway leaves room.
  if (z.avail_out != 0) return {};

  std::vector<uint8_t> transparent(static_cast<size_t>(width) * height);
  uint8_t* data = raw.data();
  for (int p = 0; p < passCount; ++p) {
    const size_t w = passSpan(width, passes[p].x0, passes[p].dx),
                 h = passSpan(height, passes[p].y0, passes[p].dy);
    if (w == 0) continue;
    if (!unfilter(data, h, w * kPixelBytes)) return {};
    for (size_t i = 0; i < h; ++i) {
      const uint8_t* row = data + i * (1 + w * kPixelBytes) + 1;
      // Pass coordinates become image ones: in the second Adam7 pass, j = 1 lands on x = 4 + 8 =
      // 12. Samples and key are both big-endian, so raw bytes compare directly.
      const size_t y = passes[p].y0 + i * passes[p].dy;
      for (size_t j = 0; j < w; ++j)
        transparent[y * width + passes[p].x0 + j * passes[p].dx] =
            std::memcmp(row + j * kPixelBytes, key, kPixelBytes) == 0;
    }
    data += h * (1 + w * kPixelBytes);
  }
  return transparent;
}

}  // namespace input

/*
 * Builds small PNG and BMP files in memory, makes pixel patterns and base64 text, and handles
 * files and scratch directories for the tests. The image writers append to one growing byte vector
 * through the big- and little-endian helpers: PNG numbers go out high byte first, BMP numbers low
 * byte first. Failures to read, write or create a directory are thrown as std::runtime_error.
 */
#include "support/fixtures.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fixtures {

namespace {

void put32be(Bytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}
void put32le(Bytes& out, uint32_t v) {
  for (int s = 0; s < 32; s += 8) out.push_back(static_cast<uint8_t>(v >> s));
}
void put16le(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// The length counts the data alone, while the CRC covers the type and the data, so both are joined
// in body first. An empty chunk such as IEND still gets a CRC, over its four type bytes.
void putChunk(Bytes& out, const char* type, const Bytes& data) {
  put32be(out, static_cast<uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put32be(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// Bytes per pixel at 8 bits a channel; a palette pixel is a single index. Other colour types throw
// before makePng builds anything.
int channels(int colorType) {
  switch (colorType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
  }
  throw std::invalid_argument("colour type");
}

}  // namespace

// pixels must hold at least height * row bytes, since the row copies do not check its size.
Bytes makePng(int width, int height, int colorType, const Bytes& pixels, const Bytes& palette,
              const Bytes& trns) {
  const size_t row = static_cast<size_t>(width) * channels(colorType);
  Bytes raw;
  for (int y = 0; y < height; ++y) {
    // Filter type 0 (None) starts each scanline, so the pixel bytes follow unchanged.
    raw.push_back(0);
    raw.insert(raw.end(), pixels.begin() + static_cast<ptrdiff_t>(y * row),
               pixels.begin() + static_cast<ptrdiff_t>((y + 1) * row));
  }
  // size goes in as the buffer's capacity and comes back as the compressed length, hence the
  // resize after it.
  uLongf size = compressBound(raw.size());
  Bytes deflated(size);
  compress(deflated.data(), &size, raw.data(), raw.size());
  deflated.resize(size);

  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes header;
  put32be(header, static_cast<uint32_t>(width));
  put32be(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, static_cast<uint8_t>(colorType), 0, 0, 0});
  putChunk(png, "IHDR", header);
  // PNG requires this order: PLTE before tRNS, and both before IDAT.
  if (!palette.empty()) putChunk(png, "PLTE", palette);
  if (!trns.empty()) putChunk(png, "tRNS", trns);
  putChunk(png, "IDAT", deflated);
  putChunk(png, "IEND", {});
  return png;
}

Bytes makeRgbaPng(int width, int height, const Bytes& rgba) { return makePng(width, height, 6, rgba); }

Bytes makeBmp24(int width, int height, const Bytes& rgb) {
  // BMP rows are padded to a multiple of 4 bytes: at width 5, 15 bytes become (15 + 3) & ~3 = 16,
  // so one zero is added.
  const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
  const uint32_t imageSize = stride * static_cast<uint32_t>(height);
  Bytes bmp = {'B', 'M'};
  // The pixels start at 54, after the 14-byte file header and the 40-byte information header.
  put32le(bmp, 54 + imageSize);
  put32le(bmp, 0);
  put32le(bmp, 54);
  put32le(bmp, 40);
  put32le(bmp, static_cast<uint32_t>(width));
  put32le(bmp, static_cast<uint32_t>(height));
  put16le(bmp, 1);
  put16le(bmp, 24);
  put32le(bmp, 0);
  put32le(bmp, imageSize);
  put32le(bmp, 2835);
  put32le(bmp, 2835);
  put32le(bmp, 0);
  put32le(bmp, 0);
  // A positive height in the header means bottom-up storage, so the last row is written first.
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) {
      const size_t p = (static_cast<size_t>(y) * width + x) * 3;
      bmp.insert(bmp.end(), {rgb[p + 2], rgb[p + 1], rgb[p]});  // stored as BGR
    }
    for (uint32_t pad = static_cast<uint32_t>(width) * 3; pad < stride; ++pad) bmp.push_back(0);
  }
  return bmp;
}

std::string base64(const Bytes& in) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    // Missing bytes count as zero and their digits become '='. The single byte 0x4D gives n =
    // 0x4D0000, digits 19 and 16, so "TQ==".
    const uint32_t n =
        (in[i] << 16) | (i + 1 < in.size() ? in[i + 1] << 8 : 0) | (i + 2 < in.size() ? in[i + 2] : 0);
    out += digits[n >> 18];
    out += digits[(n >> 12) & 63];
    out += i + 1 < in.size() ? digits[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? digits[n & 63] : '=';
  }
  return out;
}

// Alpha stays within 1 to 254, so no pixel is fully transparent or fully opaque; the other
// channels wrap modulo 256.
Bytes patternRgba(int width, int height, uint8_t seed) {
  Bytes out;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      out.insert(out.end(),
                 {static_cast<uint8_t>(seed + 7 * x), static_cast<uint8_t>(seed * 3 + 11 * y),
                  static_cast<uint8_t>(x * y + seed), static_cast<uint8_t>(1 + (x + 2 * y + seed) % 254)});
  return out;
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open is caught here too, because the stream stays in its failed state. Parent folders
  // are not created.
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

std::string readText(const std::filesystem::path& path) {
  const Bytes b = readFile(path);
  return std::string(b.begin(), b.end());
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vorpak-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so path_ is taken from pattern only afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A directory left without write permission could not be emptied, so the owner's rights are
  // restored first. The error_code overloads keep file system errors from being thrown out of the
  // destructor.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace fixtures

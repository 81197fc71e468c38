// What the decoder does before and after SDL_image: entries that are no files are refused by
// name, BMP headers out of range or cut short are refused with the reason, and surfaces
// SDL_image labels wrongly (grey PNG with tRNS, 16-bit RGB PNG with tRNS, some BMP masks) are
// read as what they hold.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "image/canvas.h"
#include "input/decode.h"
#include "input/media.h"
#include "input/surface.h"
#include "platform/error.h"
#include "support/encoders.h"
#include "support/fixtures.h"
#include "support/surfaces.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::TempDir;
using fixtures::writeFile;

struct Rgba {
  int r, g, b, a;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

std::ostream& operator<<(std::ostream& out, const Rgba& p) {
  return out << "(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
}

class Decoding : public ::testing::Test {
 protected:
  void SetUp() override { input::initMedia(); }
  void TearDown() override { input::quitMedia(); }

  // The file's pixels as the atlas gets them, or the failure message.
  std::vector<Rgba> load(const Bytes& bytes, std::string& error, const char* name = "x.bmp") {
    const fs::path path = dir_ / name;
    writeFile(path, bytes);
    SDL_Surface* surface = nullptr;
    try {
      surface = surfaces::loadImage(path.string());
    } catch (const vorpak::Error& e) {
      error = e.message;
      return {};
    }
    const vorpak::Pixels pixels = input::readPixels(surface);
    SDL_FreeSurface(surface);
    std::vector<Rgba> out;
    for (size_t k = 0; k + 3 < pixels.rgba.size(); k += 4)
      out.push_back({pixels.rgba[k], pixels.rgba[k + 1], pixels.rgba[k + 2], pixels.rgba[k + 3]});
    return out;
  }

  std::string reasonFor(const Bytes& bytes, const char* name = "x.bmp") {
    std::string error;
    load(bytes, error, name);
    const std::string start = "Cannot load image `" + (dir_ / name).string() + "' (";
    if (error.rfind(start, 0) != 0 || error.back() != ')') return "unexpected: " + error;
    return error.substr(start.size(), error.size() - start.size() - 1);
  }

  TempDir dir_;
};

void put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// A BMP of 2 x 2 pixels with the 40-byte header: pixel rows bottom up, each padded to 4 bytes.
Bytes bmp(int bits, uint32_t compression, const Bytes& extra, const Bytes& rows) {
  Bytes b(54);
  b[0] = 'B', b[1] = 'M';
  put32(b, 2, static_cast<uint32_t>(54 + extra.size() + rows.size()));
  put32(b, 10, static_cast<uint32_t>(54 + extra.size()));
  put32(b, 14, 40);
  put32(b, 18, 2);
  put32(b, 22, 2);
  put16(b, 26, 1);
  put16(b, 28, static_cast<uint32_t>(bits));
  put32(b, 30, compression);
  for (const Bytes* part : {&extra, &rows})
    for (uint8_t byte : *part) b.push_back(byte);
  return b;
}

Bytes le32s(std::initializer_list<uint32_t> values) {
  Bytes b;
  for (uint32_t v : values)
    for (int k = 0; k < 32; k += 8) b.push_back(static_cast<uint8_t>(v >> k));
  return b;
}

// 2 x 2 at 32 bits: bottom row (1,2,3) (4,5,6), top row (7,8,9) (10,11,12), stored B G R X with
// the given fourth bytes.
Bytes rows32(const uint8_t fourth[4]) {
  return {3, 2, 1, fourth[0], 6, 5, 4, fourth[1], 9, 8, 7, fourth[2], 12, 11, 10, fourth[3]};
}

// A 16-bit RGB PNG from 16-bit samples, Adam7 or not, each row with the next of the five
// filter types, and a tRNS chunk for the colour key.
Bytes rgb16Png(int width, int height, const std::vector<uint16_t>& samples, const uint16_t key[3],
               bool interlaced) {
  struct Pass {
    int x0, y0, dx, dy;
  };
  const std::vector<Pass> passes =
      interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                 : std::vector<Pass>{{0, 0, 1, 1}};
  Bytes raw;
  int filter = 0;
  for (const Pass& p : passes) {
    Bytes previous;
    for (int y = p.y0; y < height; y += p.dy) {
      Bytes row;
      for (int x = p.x0; x < width; x += p.dx)
        for (int c = 0; c < 3; ++c) {
          const uint16_t v = samples[3 * (static_cast<size_t>(y) * width + x) + c];
          row.insert(row.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
        }
      if (row.empty()) break;
      if (previous.empty()) previous.assign(row.size(), 0);
      const int type = filter++ % 5;
      raw.push_back(static_cast<uint8_t>(type));
      for (size_t i = 0; i < row.size(); ++i) {
        const int a = i >= 6 ? row[i - 6] : 0, b = previous[i], c = i >= 6 ? previous[i - 6] : 0;
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int predictors[5] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
        raw.push_back(static_cast<uint8_t>(row[i] - predictors[type]));
      }
      previous = row;
    }
  }
  uLongf size = compressBound(raw.size());
  Bytes deflated(size);
  compress(deflated.data(), &size, raw.data(), raw.size());
  deflated.resize(size);

  auto chunk = [](Bytes& out, const char* type, const Bytes& data) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(data.size() >> s));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    const uint32_t crc = static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(crc >> s));
  };
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes header = {0, 0, 0, static_cast<uint8_t>(width),     0, 0, 0, static_cast<uint8_t>(height), 16,
                  2, 0, 0, static_cast<uint8_t>(interlaced)};
  chunk(png, "IHDR", header);
  Bytes trns;
  for (int c = 0; c < 3; ++c) {
    trns.push_back(static_cast<uint8_t>(key[c] >> 8));
    trns.push_back(static_cast<uint8_t>(key[c]));
  }
  chunk(png, "tRNS", trns);
  // Split, so the data is read across chunks.
  const size_t half = deflated.size() / 2;
  chunk(png, "IDAT", Bytes(deflated.begin(), deflated.begin() + static_cast<ptrdiff_t>(half)));
  chunk(png, "IDAT", Bytes(deflated.begin() + static_cast<ptrdiff_t>(half), deflated.end()));
  chunk(png, "IEND", {});
  return png;
}

}  // namespace

// Named pipes and devices have their own cases in reliability_test.cpp; these are the other
// kinds, with the exact words.
TEST(InputChecks, EntriesThatAreNoFilesAreRefusedByKind) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* kind;
  };
  const std::vector<Case> cases = {
      {"d.png", [](const fs::path& p) { fs::create_directory(p); }, "directory"},
      {"n.png", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }, "character device"},
      {"s.bmp",
       [](const fs::path& p) {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, p.c_str(), sizeof address.sun_path - 1);
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << p;
         close(fd);
       },
       "socket"},
  };
  for (const auto& c : cases) {
    TempDir work;
    fs::create_directory(work / "in");
    c.make(work / "in" / c.name);
    const auto r = fixtures::runVorpak({"in"}, work.path());
    EXPECT_EQ(r.status, 1) << c.name;
    const std::string expected =
        "Cannot load image `in/" + std::string(c.name) + "' (not a regular file: " + c.kind + ")";
    EXPECT_TRUE(r.err.substr(0, r.err.find('\n')).ends_with(": " + expected)) << r.err;
  }
}

TEST_F(Decoding, BmpHeadersOutOfRangeOrCutShortAreRefusedWithTheReason) {
  const Bytes good = fixtures::makeBmp24(2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"cut after the file header", [](Bytes& b) { b.resize(14); }, "BMP file ends before its info header"},
      {"cut in the file header", [](Bytes& b) { b.resize(9); }, "BMP file ends inside its file header"},
      {"cut in the info header", [](Bytes& b) { b.resize(40); }, "BMP file ends inside its info header"},
      {"cut in the last row", [](Bytes& b) { b.pop_back(); }, "BMP file ends inside its pixel data"},
      {"pixels past the end", [](Bytes& b) { put32(b, 10, 70); }, "BMP file ends before its pixel data"},
      {"palette cut", [](Bytes& b) { put16(b, 28, 8), put32(b, 10, 54 + 1024), b.resize(54 + 1000); },
       "BMP file ends inside its palette"},
      {"masks cut", [](Bytes& b) { put16(b, 28, 16), put32(b, 30, 3), b.resize(60); },
       "BMP file ends before its colour masks"},
      {"width 0", [](Bytes& b) { put32(b, 18, 0); }, "BMP width 0 is not positive"},
      {"width negative", [](Bytes& b) { put32(b, 18, static_cast<uint32_t>(-2)); },
       "BMP width -2 is not positive"},
      {"height 0", [](Bytes& b) { put32(b, 22, 0); }, "BMP height is 0"},
      {"2 bits", [](Bytes& b) { put16(b, 28, 2); }, "BMP depth of 2 bits is not supported"},
      {"header of 20 bytes", [](Bytes& b) { put32(b, 14, 20); },
       "BMP info header of 20 bytes is not supported"},
      {"JPEG inside", [](Bytes& b) { put32(b, 30, 4); },
       "BMP compression 4 with 24 bits per pixel is not supported"},
      {"RLE8 at 24 bits", [](Bytes& b) { put32(b, 30, 1); },
       "BMP compression 1 with 24 bits per pixel is not supported"},
      {"RLE top down",
       [](Bytes& b) { put16(b, 28, 8), put32(b, 30, 1), put32(b, 22, static_cast<uint32_t>(-2)); },
       "BMP with RLE compression cannot store rows top down"},
      // Rows 2 x 2 at once: more than the file could hold, without overflowing the sum.
      {"huge height", [](Bytes& b) { put32(b, 22, 0x7FFFFFFF); }, "BMP file ends inside its pixel data"},
  };
  for (const auto& c : cases) {
    Bytes bytes = good;
    c.change(bytes);
    EXPECT_EQ(reasonFor(bytes), c.reason) << c.what;
  }
  // Still loads: bytes after the pixel data, and a name that says PNG.
  Bytes longer = good;
  longer.insert(longer.end(), 10, 0xEE);
  std::string error;
  EXPECT_EQ(load(longer, error).size(), 4u) << error;
  EXPECT_EQ(load(good, error, "really-bmp.png").size(), 4u) << error;
}

// RLE4 has no cut test in reliability_test.cpp; its stream is walked code by code.
TEST_F(Decoding, Rle4CutAnywhereIsRefused) {
  encoders::Picture picture{5, 3, {}};
  for (int k = 0; k < 15; ++k)
    picture.pixels.push_back(k % 4 < 2 ? encoders::Rgba{200, 10, 10, 255} : encoders::Rgba{0, 0, 90, 255});
  const Bytes whole = encoders::encodeBmp(picture, {4, encoders::BmpCompression::Rle, false, 0});
  std::string error;
  ASSERT_EQ(load(whole, error).size(), 15u) << error;
  for (size_t cut = 2; cut < whole.size(); ++cut) {
    const std::string reason = reasonFor(Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut)));
    EXPECT_EQ(reason.rfind("BMP file ends ", 0), 0u) << "cut at " << cut << ": " << reason;
  }
}

// The issue's own image: 8-bit grey keyed on 7 came out as (100,255,0,255) and (7,0,0,255).
TEST_F(Decoding, GreyPngWithTransparentGreyKeepsGreyAndAlpha) {
  Bytes grey(16);
  for (size_t k = 0; k < grey.size(); ++k) grey[k] = k % 3 ? 100 : 7;
  std::string error;
  const auto pixels = load(fixtures::makePng(4, 4, 0, grey, {}, {0, 7}), error, "g.png");
  ASSERT_EQ(pixels.size(), 16u) << error;
  for (size_t k = 0; k < grey.size(); ++k)
    EXPECT_EQ(pixels[k], (grey[k] == 7 ? Rgba{7, 7, 7, 0} : Rgba{100, 100, 100, 255})) << k;
}

// SDL_image keys such a file on the low bytes of the tRNS colour while it keeps the high bytes
// of every sample. Only a pixel equal to the colour in all 16 bits of each sample is transparent.
TEST_F(Decoding, Rgb16PngIsTransparentExactlyWhereItsSamplesEqualTheKey) {
  const uint16_t key[3] = {0x1234, 0x5678, 0x9ABC};
  const uint16_t inks[][3] = {
      {0x1234, 0x5678, 0x9ABC},                            // the key
      {0x1299, 0x5678, 0x9ABC},                            // high bytes of the key, one low byte different
      {0x1234, 0x5600, 0x9ABC}, {0x0034, 0x0078, 0x00BC},  // the key's low bytes, the old key
      {0xFFFF, 0x0000, 0x8080},
  };
  for (bool interlaced : {false, true})
    for (const auto& size : {std::pair{1, 1}, std::pair{5, 3}, std::pair{11, 9}}) {
      const auto [w, h] = size;
      std::vector<uint16_t> samples;
      std::vector<Rgba> expected;
      for (int k = 0; k < w * h; ++k) {
        const auto& ink = inks[(k * 7 + k / w) % 5];
        samples.insert(samples.end(), ink, ink + 3);
        const bool keyed = ink[0] == key[0] && ink[1] == key[1] && ink[2] == key[2];
        expected.push_back({ink[0] >> 8, ink[1] >> 8, ink[2] >> 8, keyed ? 0 : 255});
      }
      std::string error;
      EXPECT_EQ(load(rgb16Png(w, h, samples, key, interlaced), error, "k.png"), expected)
          << w << "x" << h << (interlaced ? " Adam7 " : " ") << error;
    }
}

// SDL_image takes the masks of these files from the wrong bytes or gives a BI_RGB file's
// unused fourth byte the part of alpha.
TEST_F(Decoding, BmpPixelsAreReadWithTheMasksTheirHeaderDeclares) {
  const uint8_t zero[4] = {0, 0, 0, 0}, mixed[4] = {0, 128, 255, 7}, noise[4] = {0x80, 0x40, 0xFF, 0x01};
  const std::vector<Rgba> opaque = {{7, 8, 9, 255}, {10, 11, 12, 255}, {1, 2, 3, 255}, {4, 5, 6, 255}};
  struct Case {
    const char* what;
    Bytes file;
    std::vector<Rgba> expected;
  };
  // 16 bits 5-5-5 with two bytes between header and pixels: SDL_image reads masks from there.
  const Bytes rows555 = {0x1F, 0x00, 0xE0, 0x03, 0x00, 0x7C, 0xFF, 0x7F};
  const std::vector<Case> cases = {
      {"32-bit BI_RGB, fourth bytes 0", bmp(32, 0, {}, rows32(zero)), opaque},
      {"32-bit BI_RGB, fourth bytes used",
       bmp(32, 0, {}, rows32(mixed)),
       {{7, 8, 9, 255}, {10, 11, 12, 7}, {1, 2, 3, 0}, {4, 5, 6, 128}}},
      {"32-bit bitfields, three masks after a 40-byte header",
       bmp(32, 3, le32s({0xFF0000, 0xFF00, 0xFF}), rows32(noise)), opaque},
      {"16-bit BI_RGB with a gap before the pixels",
       bmp(16, 0, {0xAB, 0xCD}, rows555),
       {{255, 0, 0, 255}, {255, 255, 255, 255}, {0, 0, 255, 255}, {0, 255, 0, 255}}},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(load(c.file, error), c.expected) << c.what << " " << error;
  }
}

// Test fixtures: images written byte by byte and scratch directories; support/process.h (included)
// runs the built executable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace fixtures {

using Bytes = std::vector<uint8_t>;

// A PNG of any colour type, 8-bit, from raw scanline pixels (no filter bytes: they are added).
// palette holds RGB triples (colour type 3); trns is the raw tRNS payload, if any.
Bytes makePng(int width, int height, int colorType, const Bytes& pixels, const Bytes& palette = {},
              const Bytes& trns = {});
// An RGBA PNG from width * height * 4 bytes.
Bytes makeRgbaPng(int width, int height, const Bytes& rgba);
// An uncompressed 24-bit bottom-up BMP from width * height * 3 bytes given top row first, as RGB.
Bytes makeBmp24(int width, int height, const Bytes& rgb);

// A recognisable RGBA pattern: every pixel differs, alpha included, so misplaced copies show.
Bytes patternRgba(int width, int height, uint8_t seed);

// The bytes in standard base64 with padding (the consumers' EXPECTED.json carries pixels so).
std::string base64(const Bytes& in);

void writeFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes readFile(const std::filesystem::path& path);
std::string readText(const std::filesystem::path& path);

// A fresh directory below the system's temporary folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace fixtures

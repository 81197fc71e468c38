// Every PNG colour type and bit depth (with and without tRNS, plain and Adam7) and every
// common BMP layout, each loaded alone and, once per layout, also packed and read back from the
// atlas: all four channels of every pixel must come out as the known pixels the file was written from.
//
// A colour-keyed pixel (grey or RGB tRNS key, or a palette's one fully transparent entry) is
// expected as the key colour with alpha 0: the atlas keeps the RGB the decoder gives and only
// clears alpha.
//
// With VORPAK_WRITE_SEEDS=DIR the 7x3 files (every PNG layout plain, Adam7 at the deepest
// depth of each colour type; every BMP layout bottom-up, and 24-bit top-down) are also written
// to DIR under their case names; that is how the fuzz_image seeds were made.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "input/load.h"
#include "input/media.h"
#include "platform/error.h"
#include "support/encoders.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using encoders::BmpCompression;
using encoders::BmpFormat;
using encoders::Bytes;
using encoders::Picture;
using encoders::PngFormat;
using encoders::Rgba;

struct Case {
  std::string name;  // also the file name, without extension
  std::string extension;
  Picture picture;
  std::function<Bytes(const Picture&)> encode;
  bool seed;  // one of the files written as fuzz seeds
};

constexpr int kSizes[][2] = {{1, 1}, {1, 9}, {7, 3}, {33, 17}};

// Fills the picture from the inks: runs of three in the left half (so RLE has runs), every
// pixel different from its neighbour in the right half. Ink 0 is the top-left pixel and ink 1
// (the transparent one where there is one) the bottom-right, so all but 1x1 have both.
Picture paint(int width, int height, const std::vector<Rgba>& inks) {
  Picture p{width, height, {}};
  const int n = static_cast<int>(inks.size());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int k = 3 * y + (x < width / 2 ? x / 3 : 5 * x + (x * y) % 4);
      p.pixels.push_back(inks[static_cast<size_t>(k % n)]);
    }
  if (width * height > 1) p.pixels.back() = inks[1];
  return p;
}

Rgba grey(uint8_t v, uint8_t a = 255) { return {v, v, v, a}; }

// The k-th of up to 256 distinct opaque colours.
Rgba colour(int k) {
  return {static_cast<uint8_t>(k * 53 + 7), static_cast<uint8_t>(k * 101 + 13),
          static_cast<uint8_t>(k * 197 + 29), 255};
}

enum class Trns { None, Key, OneIndex, PartialIndices };

// Inks that the colour type and depth hold exactly; the transparent one, if any, is ink 1.
std::vector<Rgba> pngInks(int colorType, int depth, Trns trns) {
  std::vector<Rgba> inks;
  switch (colorType) {
    case 0: {
      std::vector<uint8_t> levels;
      if (depth < 8)
        for (int k = 0; k < (1 << depth); ++k)
          levels.push_back(static_cast<uint8_t>(k * 255 / ((1 << depth) - 1)));
      else
        levels = {0, 128, 1, 17, 85, 127, 129, 200, 254, 255};
      for (uint8_t v : levels) inks.push_back(grey(v));
      if (trns == Trns::Key) inks[1].a = 0;
      break;
    }
    case 2:
      inks = {{255, 0, 0, 255},    {10, 200, 30, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},
              {0, 0, 0, 255},      {255, 255, 255, 255}, {10, 200, 31, 255}, {11, 200, 30, 255},
              {128, 64, 192, 255}, {1, 2, 3, 255}};
      if (trns == Trns::Key) inks[1].a = 0;
      break;
    case 3: {
      const int count = depth == 8 ? 100 : 1 << depth;
      for (int k = 0; k < count; ++k) inks.push_back(colour(k));
      if (trns == Trns::OneIndex) inks[1].a = 0;
      if (trns == Trns::PartialIndices) {
        const uint8_t alphas[] = {200, 0, 0, 64, 1, 254};
        for (size_t k = 0; k < inks.size() && k < std::size(alphas); ++k) inks[k].a = alphas[k];
      }
      break;
    }
    case 4:
      inks = {grey(0), grey(255, 0), grey(128, 128), grey(17, 1), grey(200, 254),
              grey(1), grey(255),    grey(128, 0),   grey(0, 0),  grey(254, 77)};
      break;
    case 6:
      inks = {{255, 0, 0, 255},    {200, 100, 50, 0},    {0, 255, 0, 128},  {0, 0, 255, 1},
              {1, 2, 3, 254},      {255, 255, 255, 255}, {0, 0, 0, 0},      {10, 200, 30, 77},
              {128, 64, 192, 255}, {33, 66, 99, 200},    {250, 5, 130, 10}, {0, 0, 0, 255}};
      break;
  }
  return inks;
}

std::vector<Case> pngCases() {
  struct Kind {
    int colorType;
    std::vector<int> depths;
    std::vector<Trns> trns;
    const char* label;
  };
  const Kind kinds[] = {
      {0, {1, 2, 4, 8, 16}, {Trns::None, Trns::Key}, "grey"},
      {2, {8, 16}, {Trns::None, Trns::Key}, "rgb"},
      {3, {1, 2, 4, 8}, {Trns::None, Trns::OneIndex, Trns::PartialIndices}, "palette"},
      {4, {8, 16}, {Trns::None}, "greyalpha"},
      {6, {8, 16}, {Trns::None}, "rgba"},
  };
  const char* trnsLabel[] = {"", "-key", "-trns1", "-trnspartial"};
  std::vector<Case> cases;
  for (const Kind& kind : kinds)
    for (int depth : kind.depths)
      for (Trns trns : kind.trns)
        for (bool interlaced : {false, true})
          for (const auto& size : kSizes) {
            const std::string name = "png-" + std::string(kind.label) + std::to_string(depth) +
                                     trnsLabel[static_cast<int>(trns)] + (interlaced ? "-adam7-" : "-") +
                                     std::to_string(size[0]) + "x" + std::to_string(size[1]);
            const PngFormat format{kind.colorType, depth, interlaced};
            const bool seedSize = size[0] == 7 && size[1] == 3;
            const bool seed = seedSize && (!interlaced || depth == kind.depths.back());
            cases.push_back({name, ".png", paint(size[0], size[1], pngInks(kind.colorType, depth, trns)),
                             [format](const Picture& p) { return encoders::encodePng(p, format); }, seed});
          }
  return cases;
}

std::vector<Case> bmpCases() {
  // Channel values that a 5- or 6-bit field widens to exactly.
  auto widened = [](int k, int bits) {
    return encoders::widen(static_cast<unsigned>(k * 7 % (1 << bits)), bits);
  };
  struct Layout {
    const char* label;
    BmpFormat format;
  };
  const Layout layouts[] = {
      {"pal1", {1, BmpCompression::Rgb, false, 0}},
      {"pal4", {4, BmpCompression::Rgb, false, 0}},
      {"pal8", {8, BmpCompression::Rgb, false, 0}},
      {"rle4", {4, BmpCompression::Rle, false, 0}},
      {"rle8", {8, BmpCompression::Rle, false, 0}},
      {"rgb555", {16, BmpCompression::Rgb, false, 0}},
      {"bitfields555", {16, BmpCompression::Bitfields555, false, 0}},
      {"bitfields565", {16, BmpCompression::Bitfields565, false, 0}},
      {"rgb24", {24, BmpCompression::Rgb, false, 0}},
      {"rgb32-x00", {32, BmpCompression::Rgb, false, 0x00}},
      {"rgb32-xff", {32, BmpCompression::Rgb, false, 0xFF}},
  };
  std::vector<Case> cases;
  for (const Layout& layout : layouts)
    for (bool topDown : {false, true}) {
      if (topDown && layout.format.compression == BmpCompression::Rle) continue;
      BmpFormat format = layout.format;
      format.topDown = topDown;
      std::vector<Rgba> inks;
      const int bits = format.bitCount;
      const int count = bits <= 8 ? (bits == 8 ? 100 : 1 << bits) : 24;
      for (int k = 0; k < count; ++k) {
        if (bits != 16) {
          inks.push_back(colour(k));
        } else {
          const bool is565 = format.compression == BmpCompression::Bitfields565;
          inks.push_back({widened(k, 5), widened(k + 3, is565 ? 6 : 5), widened(3 * k + 1, 5), 255});
        }
      }
      for (const auto& size : kSizes) {
        const std::string name = "bmp-" + std::string(layout.label) + (topDown ? "-topdown-" : "-") +
                                 std::to_string(size[0]) + "x" + std::to_string(size[1]);
        const bool seed = size[0] == 7 && size[1] == 3 && (!topDown || format.bitCount == 24);
        cases.push_back({name, ".bmp", paint(size[0], size[1], inks),
                         [format](const Picture& p) { return encoders::encodeBmp(p, format); }, seed});
      }
    }
  return cases;
}

// Empty when the atlas shows the picture at (0, 0) and nothing else; otherwise the first
// differing pixel and how many differ.
std::string compareAtlas(const Picture& expected, const Picture& atlas) {
  if (atlas.width < expected.width || atlas.height < expected.height)
    return "atlas " + std::to_string(atlas.width) + "x" + std::to_string(atlas.height) + " is too small";
  std::string first;
  int differing = 0;
  for (int y = 0; y < atlas.height; ++y)
    for (int x = 0; x < atlas.width; ++x) {
      const bool inside = x < expected.width && y < expected.height;
      const Rgba want = inside ? expected.at(x, y) : Rgba{0, 0, 0, 0};
      const Rgba got = atlas.at(x, y);
      if (got == want) continue;
      if (differing++ == 0)
        first = std::string(inside ? "pixel (" : "outside the image, pixel (") + std::to_string(x) + "," +
                std::to_string(y) + "): expected " + encoders::describe(want) + ", got " +
                encoders::describe(got);
    }
  if (differing == 0) return {};
  return first + " (" + std::to_string(differing) + " of " +
         std::to_string(expected.width * expected.height) + " differ)";
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

TEST(DecodeConformance, EveryLayoutPacksToItsKnownPixels) {
  struct Media {
    Media() { input::initMedia(); }
    ~Media() { input::quitMedia(); }
  } media;
  std::vector<Case> cases = pngCases();
  for (Case& c : bmpCases()) cases.push_back(std::move(c));
  const char* seedDir = std::getenv("VORPAK_WRITE_SEEDS");

  fixtures::TempDir work;
  int failed = 0;
  for (const Case& c : cases) {
    const std::string file = c.name + c.extension;
    const Bytes bytes = c.encode(c.picture);
    if (seedDir && c.seed) fixtures::writeFile(fs::path(seedDir) / file, bytes);
    const fs::path dir = work / c.name;
    fs::create_directories(dir / "in");
    fixtures::writeFile(dir / "in" / file, bytes);

    // Every case through the load stage in this process: the pixels the atlas is drawn from.
    std::string fault;
    try {
      const vorpak::SpriteSheet sheet = input::loadImages({{file, (dir / "in" / file).string()}}, 0);
      const vorpak::Pixels& p = sheet.pixels.at(0);
      Picture got{p.width, p.height, {}};
      for (size_t k = 0; k + 3 < p.rgba.size(); k += 4)
        got.pixels.push_back({p.rgba[k], p.rgba[k + 1], p.rgba[k + 2], p.rgba[k + 3]});
      if (p.width != c.picture.width || p.height != c.picture.height)
        fault = "loaded as " + std::to_string(p.width) + "x" + std::to_string(p.height);
      else
        fault = compareAtlas(c.picture, got);
    } catch (const vorpak::Error& e) {
      fault = "refused: " + e.message;
    }
    // The seed cases (every layout once) also as whole runs, read back from the atlas and table.
    if (fault.empty() && c.seed) {
      const auto r = fixtures::runVorpak({"-n", "-p", "0", "in"}, dir);
      if (r.status != 0) {
        fault = "exit " + std::to_string(r.status) + ": " + firstLine(r.err);
      } else {
        const std::string row = file + ",0,0," + std::to_string(c.picture.width) + "," +
                                std::to_string(c.picture.height) + ",0\r\n";
        const std::string csv = fixtures::readText(dir / "in_assign.csv");
        try {
          fault = compareAtlas(c.picture, encoders::decodeRgbaPng(fixtures::readFile(dir / "in_atlas.png")));
        } catch (const std::exception& e) {
          fault = std::string("atlas unreadable: ") + e.what();
        }
        if (fault.empty() && csv.find("\n" + row) == std::string::npos)
          fault = "table lacks " + row + ": " + csv;
      }
    }
    if (!fault.empty()) {
      ADD_FAILURE() << c.name << ": " << fault;
      ++failed;
    }
    fs::remove_all(dir);
  }
  if (failed) std::printf("%d of %zu cases differ\n", failed, cases.size());
}

// The preparation steps one by one on small pixel fixtures, the prepare stage that runs them in
// order, the directory scan's recursive and sorted modes, and the options that ask for them.
#include "prepare/prepare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "input/scan.h"
#include "platform/error.h"
#include "prepare/alias.h"
#include "prepare/extrude.h"
#include "prepare/premultiply.h"
#include "prepare/trim.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using vorpak::Pixels;

// The aliasing test relies on different seeds giving different pixels for the same size, as it
// takes `pattern(3, 2, 1)` and `pattern(3, 2, 2)` for two distinct images.
Pixels pattern(int32_t w, int32_t h, uint8_t seed) { return {w, h, fixtures::patternRgba(w, h, seed)}; }

// Pixels lie row by row, four bytes each, so (3, 2) in a 7-wide image starts at byte 4 * (2 * 7 +
// 3) = 68. There is no bounds check, and the pointer dies when `p.rgba` reallocates.
const uint8_t* at(const Pixels& p, int32_t x, int32_t y) { return &p.rgba[4 * (size_t(y) * p.width + x)]; }

// Alpha is the last of a pixel's four bytes, hence the + 3; the colour bytes stay as they were, so
// a pixel made transparent still carries a hidden colour.
void setAlpha(Pixels& p, int32_t x, int32_t y, uint8_t a) { p.rgba[4 * (size_t(y) * p.width + x) + 3] = a; }

// The w x h block of p whose corner is (x, y).
Pixels crop(const Pixels& p, int32_t x, int32_t y, int32_t w, int32_t h) {
  // The bytes start empty and are appended pixel by pixel in row order, so the rectangle must lie
  // wholly inside `p`. This is the independent reference that trimmed results are compared with.
  Pixels out{w, h, {}};
  for (int32_t i = 0; i < h; ++i)
    for (int32_t j = 0; j < w; ++j)
      out.rgba.insert(out.rgba.end(), at(p, x + j, y + i), at(p, x + j, y + i) + 4);
  return out;
}

// A 7 x 5 pattern whose pixels outside the block (kx, ky, kw, kh) have alpha `outside`.
Pixels framed(int32_t kx, int32_t ky, int32_t kw, int32_t kh, uint8_t outside) {
  // The trimming test repeats this size as the literals 7 and 5, so the two must change together.
  Pixels p = pattern(7, 5, 21);
  for (int32_t y = 0; y < p.height; ++y)
    for (int32_t x = 0; x < p.width; ++x) {
      // Both ranges are half open: a block at x = 2 of width 3 covers columns 2, 3 and 4.
      const bool inside = x >= kx && x < kx + kw && y >= ky && y < ky + kh;
      if (!inside) setAlpha(p, x, y, outside);
      // The kept block's own alphas stay above every threshold used below.
      else if (at(p, x, y)[3] <= 40)
        setAlpha(p, x, y, 41);
    }
  return p;
}

// A pixel counts as content only when its alpha is strictly greater than the limit. Margins of
// alpha 10 therefore survive limits 0 and 9, where the whole 7 x 5 image stays, and are cut at
// limit 10.
TEST(Trim, KeepsTheSmallestRectangleAboveTheThreshold) {
  struct Case {
    const char* what;
    Pixels image;
    int32_t alphaLimit;
    int32_t x, y, w, h;  // the rectangle that must be kept
  };
  Pixels faintInside = framed(2, 1, 3, 3, 0);
  // (3, 2) is the centre of the block covering columns 2 to 4 and rows 1 to 3, so every edge of
  // the block still has visible pixels.
  setAlpha(faintInside, 3, 2, 0);  // a hole in the middle does not split the rectangle
  // The bottom right pixel is the last one a search can reach, so a loop bound that is one too
  // small would miss it.
  Pixels lastPixel = framed(6, 4, 1, 1, 0);
  const std::vector<Case> cases = {
      {"margins on every side", framed(2, 1, 3, 3, 0), 0, 2, 1, 3, 3},
      {"content touching two edges", framed(0, 2, 4, 3, 0), 0, 0, 2, 4, 3},
      {"only the last pixel shows", lastPixel, 0, 6, 4, 1, 1},
      {"a hole inside the kept block", faintInside, 0, 2, 1, 3, 3},
      {"faint margins kept at threshold 0", framed(2, 1, 3, 3, 10), 0, 0, 0, 7, 5},
      {"faint margins kept below their alpha", framed(2, 1, 3, 3, 10), 9, 0, 0, 7, 5},
      {"faint margins cut at their alpha", framed(2, 1, 3, 3, 10), 10, 2, 1, 3, 3},
      {"threshold 254 keeps only opaque pixels", framed(1, 1, 2, 2, 254), 254, 1, 1, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case is const and the next step may change alphas, so work happens on a copy.
    Pixels image = c.image;
    // `framed` only promises alphas of at least 41 inside the block, which is not enough here:
    // with limit 254 a pixel has to be 255 to be kept.
    if (c.alphaLimit == 254)  // only opaque pixels count: make the kept block opaque
      for (int32_t y = c.y; y < c.y + c.h; ++y)
        for (int32_t x = c.x; x < c.x + c.w; ++x) setAlpha(image, x, y, 255);
    const prepare::Trimmed t = prepare::trimPixels(image, c.alphaLimit);
    EXPECT_EQ(t.facts.sourceWidth, 7);
    EXPECT_EQ(t.facts.sourceHeight, 5);
    EXPECT_EQ(t.facts.offsetX, c.x);
    EXPECT_EQ(t.facts.offsetY, c.y);
    // The flag follows the size alone: the two cases that keep all 7 x 5 pixels must report false
    // although a limit was applied.
    EXPECT_EQ(t.facts.trimmed, c.w != 7 || c.h != 5);
    // Cropping the adjusted copy, not `c.image`, keeps the alphas set to 255 above in the expected
    // bytes. The comparison covers colours as well, including those hidden under the hole.
    const Pixels want = crop(image, c.x, c.y, c.w, c.h);
    EXPECT_EQ(t.pixels.width, want.width);
    EXPECT_EQ(t.pixels.height, want.height);
    EXPECT_EQ(t.pixels.rgba, want.rgba);
  }
}

TEST(Trim, EmptyImagesBecomeOneTransparentPixelOfTheirOriginalSize) {
  // The 1 x 1 size is the odd one out: its result has the same size as its source, so `trimmed`
  // must be false there and true for the other two.
  for (const auto& [w, h] : std::vector<std::pair<int32_t, int32_t>>{{5, 3}, {1, 1}, {1, 9}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Pixels image = pattern(w, h, 3);
    // Only alpha is cleared and the pattern's colours remain, so the expected four zero bytes also
    // require that the hidden colour is dropped.
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) setAlpha(image, x, y, 0);
    const prepare::Trimmed t = prepare::trimPixels(image, 0);
    EXPECT_EQ(t.pixels.width, 1);
    EXPECT_EQ(t.pixels.height, 1);
    EXPECT_EQ(t.pixels.rgba, (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(t.facts.sourceWidth, w);
    EXPECT_EQ(t.facts.sourceHeight, h);
    EXPECT_EQ(t.facts.offsetX, 0);
    EXPECT_EQ(t.facts.offsetY, 0);
    EXPECT_EQ(t.facts.trimmed, w != 1 || h != 1);
  }
}

TEST(Premultiply, EveryColourAndAlphaRoundsToNearest) {
  // All 65536 pairs are checked, as integer shortcuts for dividing by 255 tend to fail on just a
  // few of them. The rounding mode for halves does not matter: c * a / 255 can't end in exactly
  // one half, because 255 is odd.
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; ++c) {
      const auto want = static_cast<uint8_t>(std::lround(c * a / 255.0));
      ASSERT_EQ(prepare::premultiplied(uint8_t(c), uint8_t(a)), want) << "c " << c << " a " << a;
    }
}

TEST(Premultiply, ImagesKeepAlphaAndOpaquePixels) {
  // One opaque, one half transparent, one invisible and one barely visible pixel. At alpha 128 the
  // colour 200 becomes 200 * 128 / 255 = 100.4, stored as 100; at alpha 0 the colour vanishes; at
  // alpha 1 a full 255 still leaves 1.
  Pixels image{4, 1, {200, 100, 50, 255, 200, 100, 50, 128, 9, 9, 9, 0, 255, 255, 255, 1}};
  prepare::premultiplyPixels(image);
  EXPECT_EQ(image.rgba, (Bytes{200, 100, 50, 255, 100, 50, 25, 128, 0, 0, 0, 0, 1, 1, 1, 1}));
}

TEST(Extrude, EdgePixelsRepeatOutwardAndTheImageStaysInside) {
  // The sizes include a single pixel that must fill its whole border, a one-row image, and a
  // border of 0, which must return the image unchanged.
  for (const auto& [w, h, border] :
       std::vector<std::tuple<int32_t, int32_t, int32_t>>{{3, 2, 2}, {1, 1, 3}, {4, 1, 1}, {2, 5, 0}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " border " + std::to_string(border));
    const Pixels image = pattern(w, h, 77);
    const Pixels grown = prepare::extrudePixels(image, border);
    // These are assertions rather than expectations because the loop below indexes by the grown
    // size and would read out of bounds if the buffer were smaller.
    ASSERT_EQ(grown.width, w + 2 * border);
    ASSERT_EQ(grown.height, h + 2 * border);
    ASSERT_EQ(grown.rgba.size(), 4 * size_t(grown.width) * grown.height);
    for (int32_t y = 0; y < grown.height; ++y)
      for (int32_t x = 0; x < grown.width; ++x) {
        // Clamping maps each border pixel to the nearest source pixel, corners included. With
        // width 3 and border 2, columns 0 to 2 read source column 0, column 3 reads 1, and columns
        // 4 to 6 read 2.
        const int32_t sx = std::clamp(x - border, 0, w - 1), sy = std::clamp(y - border, 0, h - 1);
        ASSERT_TRUE(std::equal(at(grown, x, y), at(grown, x, y) + 4, at(image, sx, sy))) << x << "," << y;
      }
  }
  // An empty image has no edge pixel to repeat, so the border comes out transparent: 0 + 2 * 2 = 4
  // pixels each way. The height is checked through the byte count, 4 * 4 * 4.
  const Pixels none = prepare::extrudePixels({0, 0, {}}, 2);
  EXPECT_EQ(none.width, 4);
  EXPECT_EQ(none.rgba, Bytes(4 * 4 * 4, 0));
}

TEST(Alias, FindsTheFirstIdenticalImageOnly) {
  const Pixels a = pattern(3, 2, 1), b = pattern(3, 2, 2);
  Pixels almostA = a;
  // Flipping the lowest bit of the very last byte makes the smallest possible difference, at the
  // place a comparison reaches last.
  almostA.rgba.back() ^= 1;
  Pixels turnedShape = a;  // same bytes, rows broken differently
  std::swap(turnedShape.width, turnedShape.height);
  // A third shape over the same 24 bytes: equal data must not be enough when the dimensions
  // differ.
  const Pixels sixWide{6, 1, a.rgba};
  const std::vector<Pixels> images = {a, b, a, almostA, turnedShape, b, sixWide, a, Pixels{}, Pixels{}};
  // Each entry is -1 for a first occurrence, otherwise the index of the first identical image. The
  // `a` at index 7 therefore points to 0 and not to the nearer copy at 2, and the second empty
  // image points to the first one at 8.
  EXPECT_EQ(prepare::findDuplicates(images), (std::vector<int32_t>{-1, -1, 0, -1, -1, 1, -1, 0, -1, 8}));
}

// A sheet as the load stage leaves it: records in load order with their load index.
vorpak::SpriteSheet loadedSheet(const std::vector<std::pair<std::string, Pixels>>& images,
                                int32_t padding = 1) {
  vorpak::SpriteSheet sheet;
  for (const auto& [name, pixels] : images) {
    vorpak::Sprite record;
    record.name = name;
    record.width = pixels.width;
    record.height = pixels.height;
    record.padding = padding;
    // Taken before the push, so the first record gets 0 and each index equals the position of that
    // image's buffer in `sheet.pixels`. Records may be reordered later; this index is what still
    // ties them to their pixels and facts.
    record.index = static_cast<int32_t>(sheet.images.size());
    sheet.images.push_back(record);
    sheet.pixels.push_back(pixels);
  }
  return sheet;
}

TEST(Alias, CopiesLeaveThePackingAndComeBackAtTheirOriginalsPlace) {
  const Pixels a = pattern(3, 2, 1), b = pattern(2, 4, 2);
  vorpak::SpriteSheet sheet =
      loadedSheet({{"a", a}, {"b", b}, {"a2", a}, {"b2", b}, {"a3", a}, {"c", pattern(1, 1, 5)}});
  // The aliasing step is called directly here, so the test supplies one facts entry per loaded
  // image itself; the checks below read them by load index.
  sheet.facts.assign(sheet.pixels.size(), {});
  prepare::setAliasesAside(sheet);

  std::vector<std::string> packed, aside;
  for (const auto& r : sheet.images) packed.push_back(r.name);
  for (const auto& r : sheet.aliases) aside.push_back(r.name);
  EXPECT_EQ(packed, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(aside, (std::vector<std::string>{"a2", "b2", "a3"}));
  // `aliasOf` holds the original's load index, not its place among the packed records, and stays
  // -1 for an image that is no copy.
  EXPECT_EQ(sheet.facts[2].aliasOf, 0);
  EXPECT_EQ(sheet.facts[3].aliasOf, 1);
  EXPECT_EQ(sheet.facts[4].aliasOf, 0);
  EXPECT_EQ(sheet.facts[0].aliasOf, -1);
  // A copy's bytes are released but its slot stays, so the load indices of later images such as
  // `c` remain valid.
  EXPECT_TRUE(sheet.pixels[2].rgba.empty());
  EXPECT_EQ(sheet.pixels[0].rgba, a.rgba);

  // What a packer does: reorder, place, turn.
  std::swap(sheet.images[0], sheet.images[2]);  // c, b, a
  // Each row is x, y and a rotated flag, in the order after the swap: c at (40, 0), b turned at
  // (10, 20), a at (0, 0).
  const int32_t places[3][3] = {{40, 0, 0}, {10, 20, 1}, {0, 0, 0}};
  for (size_t k = 0; k < 3; ++k) {
    sheet.images[k].x = places[k][0];
    sheet.images[k].y = places[k][1];
    sheet.images[k].rotated = places[k][2] != 0;
    sheet.images[k].placed = true;
  }
  prepare::restoreAliases(sheet);

  EXPECT_TRUE(sheet.aliases.empty());
  std::vector<std::string> order;
  for (const auto& r : sheet.images) order.push_back(r.name);
  // Each copy goes directly behind its original wherever the packer moved it, and several copies
  // of one original keep their load order: a2 before a3.
  EXPECT_EQ(order, (std::vector<std::string>{"c", "b", "b2", "a", "a2", "a3"}));
  // The pointers refer to elements of `sheet.images`, so the vector must not change while the map
  // is in use.
  std::map<std::string, const vorpak::Sprite*> byName;
  for (const auto& r : sheet.images) byName[r.name] = &r;
  for (const auto& [copy, original] :
       std::vector<std::pair<std::string, std::string>>{{"a2", "a"}, {"a3", "a"}, {"b2", "b"}}) {
    SCOPED_TRACE(copy);
    const vorpak::Sprite &c = *byName[copy], &o = *byName[original];
    EXPECT_EQ(c.x, o.x);
    EXPECT_EQ(c.y, o.y);
    EXPECT_EQ(c.rotated, o.rotated);
    EXPECT_TRUE(c.placed);
    EXPECT_EQ(c.width, o.width);
    EXPECT_EQ(c.height, o.height);
    EXPECT_NE(c.index, o.index);  // its own facts, by its own load index
  }
}

TEST(PrepareStage, StepsRunInOrderAndRecordWhatTheyChanged) {
  // Two copies of one sprite with different margins and one whose only difference is the
  // colour of a fully transparent pixel: after trim and premultiply all three are one image.
  Pixels core = pattern(3, 2, 9);
  // With full alpha, premultiplying leaves these colours alone, so the corner cleared next is the
  // one pixel that step can alter.
  for (size_t i = 3; i < core.rgba.size(); i += 4) core.rgba[i] = 255;
  core.rgba[3] = 0;  // a transparent corner inside the kept block
  auto placedIn = [&](int32_t w, int32_t h, int32_t x, int32_t y, uint8_t hiddenRed) {
    Pixels p{w, h, Bytes(4 * size_t(w) * h, 0)};
    for (int32_t i = 0; i < 2; ++i)
      for (int32_t j = 0; j < 3; ++j)
        std::copy(at(core, j, i), at(core, j, i) + 4, p.rgba.begin() + 4 * ((y + i) * w + x + j));
    // This replaces the red of the block's transparent corner after the copy. The value 77 makes
    // c.png differ from the others until premultiplying zeroes it, so aliases are found only if
    // that step runs first; the differing margins likewise require trimming before it.
    p.rgba[4 * (y * w + x)] = hiddenRed;
    return p;
  };
  vorpak::SpriteSheet sheet = loadedSheet({{"a.png", placedIn(5, 4, 1, 1, 0)},
                                           {"b.png", placedIn(3, 2, 0, 0, 0)},
                                           {"c.png", placedIn(6, 6, 3, 2, 77)}},
                                          2);
  vorpak::Options options;
  // Zero is a request to trim with the lowest limit, not a way to switch trimming off; the option
  // left unset does that, as in the plain run below.
  options.prepare.trimAlpha = 0;
  options.prepare.premultiply = true;
  options.prepare.alias = true;
  options.prepare.extrude = 2;
  prepare::prepareImages(sheet, options.prepare);

  ASSERT_EQ(sheet.images.size(), 1u);
  ASSERT_EQ(sheet.aliases.size(), 2u);
  EXPECT_EQ(sheet.images[0].name, "a.png");
  EXPECT_EQ(sheet.facts[1].aliasOf, 0);
  EXPECT_EQ(sheet.facts[2].aliasOf, 0);
  // Each keeps where its kept block lay in its own original.
  EXPECT_EQ(sheet.facts[0].offsetX, 1);
  // Facts are kept per load index even for images set aside as copies, so c.png reports its own
  // offset (3, 2) and size 6, not those of a.png.
  EXPECT_EQ(sheet.facts[2].offsetX, 3);
  EXPECT_EQ(sheet.facts[2].offsetY, 2);
  EXPECT_EQ(sheet.facts[2].sourceWidth, 6);
  // b.png was already exactly 3 x 2, so nothing was cut from it, while its original a.png was
  // trimmed from 5 x 4.
  EXPECT_FALSE(sheet.facts[1].trimmed);
  EXPECT_TRUE(sheet.facts[0].trimmed);
  // Records keep the image's size; the pixels grow by the extrusion, which the sheet states.
  EXPECT_EQ(sheet.images[0].width, 3);
  EXPECT_EQ(sheet.images[0].height, 2);
  EXPECT_EQ(sheet.extrude, 2);
  EXPECT_TRUE(sheet.premultiplied);
  // The expected bytes are built with the same step functions in stage order, premultiplying and
  // then extruding, which gives a 7 x 6 buffer for the 3 x 2 record.
  Pixels stored = core;
  prepare::premultiplyPixels(stored);
  EXPECT_EQ(sheet.pixels[0].rgba, prepare::extrudePixels(stored, 2).rgba);
  sheet.images[0].x = 8;
  sheet.images[0].y = 4;
  // The border of 2 is not subtracted: the result is the record's own 8, not 6.
  EXPECT_EQ(sheet.pixelLeft(sheet.images[0]), 8);
  EXPECT_EQ(sheet.pixelTop(sheet.images[0]), 4);
}

// The two images are identical on purpose: with aliasing not requested both must stay in the
// packing, and no facts are recorded.
TEST(PrepareStage, PlainRunChangesNothing) {
  const Pixels a = pattern(4, 3, 1);
  vorpak::SpriteSheet sheet = loadedSheet({{"a.png", a}, {"b.png", a}});
  prepare::prepareImages(sheet, vorpak::PrepareOptions{});
  EXPECT_EQ(sheet.images.size(), 2u);
  EXPECT_TRUE(sheet.facts.empty());
  EXPECT_TRUE(sheet.aliases.empty());
  EXPECT_EQ(sheet.extrude, 0);
  EXPECT_FALSE(sheet.premultiplied);
  EXPECT_EQ(sheet.pixels[1].rgba, a.rgba);
}

// --- The scan.

std::vector<std::string> names(const std::vector<input::ImageFile>& files) {
  // The order is kept as found, so the same helper serves to check sorted scans.
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.name);
  return out;
}

// The files are given no image data, so the scan has to choose them by name alone. Parent
// directories are made first because the fixtures lie several levels deep.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fixtures::writeFile(path, {});
}

TEST(Scan, RecursiveNamesAreRelativePathsAndLinksToDirectoriesAreNotFollowed) {
  fixtures::TempDir tmp;
  const fs::path root = tmp / "art";
  for (const char* file : {"top.png", "a.png", "a-b.png", "enemies/bat.png", "enemies/deep/er/imp.bmp",
                           ".hidden/ghost.png", "dir.png/inner.png", "notes.txt", "enemies/readme.md"})
    touch(root / file);
  fs::create_directories(root / "empty");
  // A relative link target is resolved from the link's own directory, so `..` inside enemies leads
  // back to `root`.
  fs::create_directory_symlink("..", root / "enemies" / "up");  // would loop if followed
  // Its name looks like an image but it leads to a directory: the recursive scan must leave it
  // out, while the flat scan below lists it.
  fs::create_directory_symlink(root / "enemies", root / "again.png");
  // In contrast to the directory links, a link to a file counts as an image and appears under its
  // own relative name.
  fs::create_symlink(root / "top.png", root / "enemies" / "alias.png");

  const std::vector<std::string> want = {".hidden/ghost.png",
                                         "a-b.png",
                                         "a.png",
                                         "dir.png/inner.png",
                                         "enemies/alias.png",
                                         "enemies/bat.png",
                                         "enemies/deep/er/imp.bmp",
                                         "top.png"};
  // The two flags are recursive and sorted, in that order. Without sorting no order is expected,
  // so the test sorts the names itself before comparing.
  std::vector<input::ImageFile> found = input::scanDirectory(root.string(), {true, false});
  std::vector<std::string> got = names(found);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  for (const auto& f : found) EXPECT_EQ(f.path, root.string() + "/" + f.name);

  // Sorted: whole relative names in byte order ("a-b" < "a." < "a/" as '-' < '.' < '/').
  EXPECT_EQ(names(input::scanDirectory(root.string() + "/", {true, true})), want);
  EXPECT_EQ(input::scanDirectory(root.string() + "/", {true, true}).front().path,
            root.string() + "/.hidden/ghost.png");
  // Without recursion: this level only, a link or directory named like an image included as before.
  EXPECT_EQ(names(input::scanDirectory(root.string(), {false, true})),
            (std::vector<std::string>{"a-b.png", "a.png", "again.png", "dir.png", "top.png"}));
}

// --- The options.

TEST(PrepareOptions, ValuesAndErrors) {
  struct Case {
    std::vector<std::string> args;  // before the directory
    std::string error;              // empty: parsing succeeds
  };
  // The trimming cases need a format that can store the original size and offset. The default is
  // csv, which cannot, so without this they would fail on the format instead of testing the value.
  const std::string json = "--format=json-hash";
  // Option names ignore case (`--TRIM`) but the order given to `--sort` does not (`Name`). A
  // positive extrusion needs at least as much padding, and the default padding is 1; an extrusion
  // of 0 skips that check, so even -3 passes. The 1025 case brings padding 2000 so that only the
  // range can be at fault.
  const std::vector<Case> cases = {
      {{"--trim", json}, ""},
      {{"--TRIM=17", json}, ""},
      {{"--trim=254", "--format", "atlas"}, ""},
      {{"--trim=255", json}, "Option --trim=ALPHA takes a whole number from 0 to 254, not `255'"},
      {{"--trim=-1", json}, "Option --trim=ALPHA takes a whole number from 0 to 254, not `-1'"},
      {{"--trim=", json}, "Option --trim=ALPHA takes a whole number from 0 to 254, not `'"},
      {{"--trim=1e2", json}, "Option --trim=ALPHA takes a whole number from 0 to 254, not `1e2'"},
      {{"--trim"},
       "Format csv cannot record trimming (it has no original size or offset); with --trim, give --format "
       "json-hash, json-array, json-multi, atlas, xml or css"},
      {{"--trim", "--format", "atlas,vorp"},
       "Format vorp cannot record trimming (it has no original size or offset); with --trim, give --format "
       "json-hash, json-array, json-multi, atlas, xml or css"},
      {{"--extrude", "2", "-p", "2"}, ""},
      {{"--extrude=0", "-p", "0"}, ""},
      {{"-p", "-3", "--extrude", "0"}, ""},
      {{"--extrude", "2"}, "Option --extrude 2 needs a padding of at least 2 (-p 2); the padding is 1"},
      {{"--extrude", "1", "-p", "-1"},
       "Option --extrude 1 needs a padding of at least 1 (-p 1); the padding is -1"},
      {{"--extrude", "x"}, "Option --extrude takes a whole number from 0 to 1024, not `x'"},
      {{"--extrude", "1025", "-p", "2000"},
       "Option --extrude takes a whole number from 0 to 1024, not `1025'"},
      {{"--extrude"}, "Option --extrude takes a whole number from 0 to 1024, not `dir'"},
      {{"--sort", "name"}, ""},
      {{"--sort=size"}, "Unknown order `size' for --sort (known: name)"},
      {{"--sort", "Name"}, "Unknown order `Name' for --sort (known: name)"},
      {{"--alias", "--premultiply", "--recursive"}, ""},
      {{"--alias=yes"}, "Option --alias takes no value"},
      {{"--recursive=1"}, "Option --recursive takes no value"},
      {{"--premultiplied"}, "Unrecognized option --premultiplied"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"vorpak"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The directory comes last, so an option lacking its value swallows it: a bare `--extrude`
    // complains about `dir'. `--trim` takes a value only after an equals sign and leaves it alone.
    args.push_back("dir");
    std::string joined;
    for (const auto& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    try {
      cli::parseOptions(args);
      // Reached only when nothing was thrown, so this fails for each case that names an expected
      // error.
      EXPECT_EQ(c.error, "") << "parsing succeeded";
    } catch (const vorpak::Error& e) {
      EXPECT_EQ(e.message, c.error);
      EXPECT_EQ(e.kind, vorpak::ErrorKind::Argument);
    }
  }

  // Here the directory stands before the options, which must work too, and padding 3 is just
  // enough for an extrusion of 3.
  const vorpak::Options o =
      cli::parseOptions({"vorpak", "dir", "--trim=17", "--format", "json-array", "--extrude", "3", "-p", "3",
                         "--alias", "--premultiply", "--sort", "name", "--recursive"});
  EXPECT_EQ(o.prepare.trimAlpha, 17);
  EXPECT_EQ(o.prepare.extrude, 3);
  EXPECT_TRUE(o.prepare.alias && o.prepare.premultiply && o.scan.sortByName && o.scan.recursive);
  EXPECT_EQ(o.scan.directory, "dir");
  const vorpak::Options plain = cli::parseOptions({"vorpak", "dir"});
  // `trimAlpha` is tested for being set, not for its number: a limit of 0 would count as true
  // here.
  EXPECT_FALSE(plain.prepare.trimAlpha || plain.prepare.extrude || plain.prepare.alias ||
               plain.prepare.premultiply || plain.scan.sortByName || plain.scan.recursive);
  // A bare `--trim` sets the limit to 0, which must stay distinguishable from the unset option
  // checked just above.
  EXPECT_EQ(cli::parseOptions({"vorpak", "--trim", json, "dir"}).prepare.trimAlpha, 0);
}

}  // namespace

// The kernels against seams: colour bleeding into transparent pixels, resampling for resolution
// variants, and the rounding of cells to an alignment step.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/bleed.h"
#include "pack/align.h"
#include "platform/error.h"
#include "prepare/scale.h"
#include "support/fixtures.h"

namespace {

using vorpak::Pixels;

const uint8_t* at(const Pixels& p, int32_t x, int32_t y) { return &p.rgba[4 * (size_t(y) * p.width + x)]; }

Pixels transparent(int32_t w, int32_t h) { return {w, h, std::vector<uint8_t>(4 * size_t(w) * h, 0)}; }

void put(Pixels& p, int32_t x, int32_t y, std::vector<uint8_t> rgba) {
  std::copy(rgba.begin(), rgba.end(), p.rgba.begin() + 4 * (size_t(y) * p.width + x));
}

std::vector<uint8_t> pixel(const Pixels& p, int32_t x, int32_t y) { return {at(p, x, y), at(p, x, y) + 4}; }

Pixels bled(Pixels p, int32_t passes) {
  vorpak::bleedPixels(p, passes);
  return p;
}

TEST(Bleed, ReachesOneRingOfNeighboursPerPass) {
  // One visible pixel in the middle of a 7 x 7 image: after k passes exactly the (2k+1)^2 square
  // around it has its colour, alpha 0 outside the pixel itself.
  Pixels dot = transparent(7, 7);
  put(dot, 3, 3, {200, 100, 50, 255});
  for (int32_t passes : {0, 1, 2, 3, 9}) {
    SCOPED_TRACE(passes);
    const Pixels out = bled(dot, passes);
    const int32_t reach = std::min(passes, 3);
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 7; ++x) {
        const bool centre = x == 3 && y == 3;
        const bool coloured = std::abs(x - 3) <= reach && std::abs(y - 3) <= reach;
        const std::vector<uint8_t> want = centre     ? std::vector<uint8_t>{200, 100, 50, 255}
                                          : coloured ? std::vector<uint8_t>{200, 100, 50, 0}
                                                     : std::vector<uint8_t>{0, 0, 0, 0};
        EXPECT_EQ(pixel(out, x, y), want) << x << "," << y;
      }
  }
}

TEST(Bleed, AveragesTheColouredNeighboursOfEarlierPassesOnly) {
  // Row: red, gap, blue, then three transparent pixels; the gap takes the rounded average of red
  // and blue, and a pass never uses a colour set in the same pass.
  Pixels row = transparent(6, 1);
  put(row, 0, 0, {255, 0, 0, 255});
  put(row, 2, 0, {0, 0, 255, 128});
  row.rgba[4 * 4] = 77;  // a transparent pixel's own colour, replaced when reached
  const Pixels one = bled(row, 1);
  EXPECT_EQ(pixel(one, 1, 0), (std::vector<uint8_t>{128, 0, 128, 0}));
  EXPECT_EQ(pixel(one, 3, 0), (std::vector<uint8_t>{0, 0, 255, 0}));
  EXPECT_EQ(pixel(one, 4, 0), (std::vector<uint8_t>{77, 0, 0, 0})) << "reached only by the second pass";
  const Pixels two = bled(row, 2);
  EXPECT_EQ(pixel(two, 4, 0), (std::vector<uint8_t>{0, 0, 255, 0}));
  EXPECT_EQ(pixel(two, 0, 0), (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(two, 2, 0), (std::vector<uint8_t>{0, 0, 255, 128}));
}

TEST(Bleed, KeepsVisiblePixelsAndAlphaAndLeavesEmptyImagesAlone) {
  Pixels art{5, 4, fixtures::patternRgba(5, 4, 9)};
  for (size_t i = 3; i < art.rgba.size(); i += 12) art.rgba[i] = 0;
  const Pixels out = bled(art, 4);
  for (int32_t y = 0; y < art.height; ++y)
    for (int32_t x = 0; x < art.width; ++x) {
      EXPECT_EQ(at(out, x, y)[3], at(art, x, y)[3]) << x << "," << y;
      if (at(art, x, y)[3] > 0) {
        EXPECT_EQ(pixel(out, x, y), pixel(art, x, y));
      }
    }
  EXPECT_NE(out.rgba, art.rgba) << "the transparent pixels took colours";

  Pixels empty = transparent(3, 2);
  empty.rgba[0] = 9;
  EXPECT_EQ(bled(empty, 5).rgba, empty.rgba);
}

TEST(Scale, RoundsLengthsToNearestHalvesUpNeverToZero) {
  struct Case {
    int32_t length;
    int64_t millionths;
    int32_t want;
  } cases[] = {{10, 500000, 5},
               {3, 500000, 2},
               {1, 100000, 1},
               {0, 250000, 0},
               {7, 1000000, 7},
               {5, 300000, 2},
               {5, 290000, 1},
               {24, 750000, 18},
               {3, 1500000, 5},
               {2, 1, 1},
               {INT32_MAX, 1000000, INT32_MAX}};
  for (const Case& c : cases)
    EXPECT_EQ(prepare::scaledLength(c.length, c.millionths), c.want) << c.length << " x " << c.millionths;
  try {
    prepare::scaledLength(INT32_MAX, 2000000);
    FAIL() << "no error";
  } catch (const vorpak::Error& e) {
    EXPECT_EQ(e.kind, vorpak::ErrorKind::Limit);
  }
}

TEST(Scale, WritesFactorsAsShortDecimals) {
  for (const auto& [millionths, text] : std::vector<std::pair<int64_t, std::string>>{
           {500000, "0.5"}, {1000000, "1"}, {2000000, "2"}, {125000, "0.125"}, {1500001, "1.500001"}})
    EXPECT_EQ(prepare::scaleText(millionths), text);
}

TEST(Scale, FiltersInPremultipliedAlphaSoNoDarkFringeAppears) {
  // Left half opaque orange, right half transparent black: a straight filter would darken the
  // orange where they meet; weighting by alpha keeps every visible pixel orange.
  Pixels half = transparent(16, 8);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) put(half, x, y, {250, 160, 20, 255});
  for (int64_t factor : {500000, 750000, 1500000}) {
    SCOPED_TRACE(factor);
    const Pixels out = prepare::scalePixels(half, factor);
    EXPECT_EQ(out.width, prepare::scaledLength(16, factor));
    EXPECT_EQ(out.height, prepare::scaledLength(8, factor));
    int partial = 0;
    for (int32_t y = 0; y < out.height; ++y)
      for (int32_t x = 0; x < out.width; ++x) {
        const uint8_t* p = at(out, x, y);
        if (p[3] == 0) continue;
        partial += p[3] < 255;
        EXPECT_NEAR(p[0], 250, 2) << x << "," << y << " alpha " << int(p[3]);
        EXPECT_NEAR(p[1], 160, 2) << x << "," << y;
        EXPECT_NEAR(p[2], 20, 2) << x << "," << y;
      }
    EXPECT_GT(partial, 0) << "the edge is filtered, not cut";
  }
  const Pixels same = prepare::scalePixels(half, 1000000);
  EXPECT_EQ(same.rgba, half.rgba);
}

TEST(Align, RoundsUpToTheStep) {
  struct Case {
    int32_t length, n, want;
  } cases[] = {
      {0, 8, 0}, {1, 8, 8}, {8, 8, 8}, {9, 8, 16}, {13, 1, 13}, {5, 4, 8}, {INT32_MAX - 3, 4, INT32_MAX - 3}};
  for (const Case& c : cases)
    EXPECT_EQ(pack::alignedLength(c.length, c.n), c.want) << c.length << " / " << c.n;
  try {
    pack::alignedLength(INT32_MAX - 2, 4);
    FAIL() << "no error";
  } catch (const vorpak::Error& e) {
    EXPECT_EQ(e.kind, vorpak::ErrorKind::Limit);
  }
}

}  // namespace

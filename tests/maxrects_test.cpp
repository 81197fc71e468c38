// The MaxRects filler: exact small fills, the edges of its input, and on thousands of random
// lists that every spot lies in the bin without overlap and that every cell left out fits
// nowhere in the space the others leave.
#include "pack/maxrects/maxrects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/error.h"

using pack::maxrects::fillBin;
using pack::maxrects::fillBinBest;
using pack::maxrects::kAllRules;
using pack::maxrects::Rule;
using pack::maxrects::Spot;
using Size = pack::Cell;

namespace {

// The fields are 64 bits wide so that x + w cannot wrap. In the huge bin a cell of width INT32_MAX
// placed wrongly at x = 5 would end beyond the 32-bit range, and must be seen as outside instead
// of turning negative.
struct Box {
  int64_t x, y, w, h;
};

// A turned cell swaps its sides: 20x10 covers 10 across and 20 down. The spot's x and y are the
// top left corner either way.
Box boxOf(const Size& c, const Spot& s) {
  return s.rotated ? Box{s.x, s.y, c.h, c.w} : Box{s.x, s.y, c.w, c.h};
}

// The cells, each free to turn or not.
std::vector<Size> turning(std::vector<Size> cells, bool allowRotate) {
  // Cells written as Size{w, h} may already turn, so tests that want turning pass them as they are
  // and need this only to forbid it.
  for (Size& c : cells) c.mayTurn = allowRotate;
  return cells;
}

// Every placed cell inside the bin, none turned unless allowed, no two overlapping.
std::string checkSpots(const std::vector<Size>& cells, const std::vector<Spot>& spots, int64_t width,
                       int64_t height, bool allowRotate) {
  // An empty string means valid; any other is the first fault found, which gtest prints. Unequal
  // lengths must be caught here, since the loop indexes both lists with k.
  if (spots.size() != cells.size()) return "spot count " + std::to_string(spots.size());
  std::vector<std::pair<Box, size_t>> boxes;
  for (size_t k = 0; k < cells.size(); ++k) {
    const Spot& s = spots[k];
    // A cell left out is no fault here; checkLeftOutFitNowhere judges whether it could have been
    // placed.
    if (!s.placed) continue;
    if (s.rotated && !allowRotate) return "cell " + std::to_string(k) + " turned";
    const Box b = boxOf(cells[k], s);
    // An empty cell covers nothing, so it is held to its fixed spot and kept out of the overlap
    // search.
    if (b.w == 0 || b.h == 0) {
      if (s.x != 0 || s.y != 0 || s.rotated) return "empty cell " + std::to_string(k) + " not at (0, 0)";
      continue;
    }
    if (b.x < 0 || b.y < 0 || b.x + b.w > width || b.y + b.h > height)
      return "cell " + std::to_string(k) + " outside the bin";
    boxes.push_back({b, k});
  }
  // With the boxes sorted by left edge, the inner loop can stop at the first one that starts at or
  // past the right edge of box i, because every later one starts no further left.
  std::sort(boxes.begin(), boxes.end(), [](const auto& a, const auto& b) { return a.first.x < b.first.x; });
  for (size_t i = 0; i < boxes.size(); ++i)
    for (size_t j = i + 1; j < boxes.size() && boxes[j].first.x < boxes[i].first.x + boxes[i].first.w; ++j) {
      const Box& a = boxes[i].first;
      const Box& b = boxes[j].first;
      // The comparisons are strict, so boxes that only touch do not overlap: one over rows 0 to 31
      // and one starting at row 32 pass.
      if (a.y < b.y + b.h && b.y < a.y + a.h)
        return "cells " + std::to_string(boxes[i].second) + " and " + std::to_string(boxes[j].second) +
               " overlap";
    }
  return "";
}

// For a small bin: a cell left out must fit nowhere among the placed ones, in any allowed
// orientation. Catches lost free space (a split or a prune that drops room).
std::string checkLeftOutFitNowhere(const std::vector<Size>& cells, const std::vector<Spot>& spots,
                                   int32_t width, int32_t height, bool allowRotate) {
  // used[y][x] prefix sums of covered pixels
  std::vector<int32_t> sum(static_cast<size_t>(width + 1) * (height + 1), 0);
  // at(x, y) is the number of covered pixels left of x and above y. Row 0 and column 0 stay zero,
  // so the sums below need no bounds check at the edges.
  auto at = [&](int32_t x, int32_t y) -> int32_t& { return sum[static_cast<size_t>(y) * (width + 1) + x]; };
  std::vector<uint8_t> covered(static_cast<size_t>(width) * height, 0);
  for (size_t k = 0; k < cells.size(); ++k) {
    if (!spots[k].placed) continue;
    const Box b = boxOf(cells[k], spots[k]);
    // The writes are not bounds checked, so checkSpots has to pass on the same spots first. The
    // grid holds one byte per pixel, which is why this check suits small bins only.
    for (int64_t y = b.y; y < b.y + b.h; ++y)
      for (int64_t x = b.x; x < b.x + b.w; ++x) covered[y * width + x] = 1;
  }
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      at(x + 1, y + 1) = covered[static_cast<size_t>(y) * width + x] + at(x, y + 1) + at(x + 1, y) - at(x, y);
  // A position is free if the four corner sums show no covered pixel in the window. For a 3x2 cell
  // at (1, 1) that is at(4, 3) - at(1, 3) - at(4, 1) + at(1, 1). A cell larger than the bin never
  // enters the loops and gives false.
  auto fitsSomewhere = [&](int32_t w, int32_t h) {
    for (int32_t y = 0; y + h <= height; ++y)
      for (int32_t x = 0; x + w <= width; ++x)
        if (at(x + w, y + h) - at(x, y + h) - at(x + w, y) + at(x, y) == 0) return true;
    return false;
  };
  // The answer depends on the size alone, because allowRotate holds for the whole list, so each
  // size is searched once. A list of equal squares costs a single search however many were left
  // out.
  std::vector<std::pair<int32_t, int32_t>> seen;
  for (size_t k = 0; k < cells.size(); ++k) {
    if (spots[k].placed) continue;
    const Size c = cells[k];
    if (std::find(seen.begin(), seen.end(), std::pair{c.w, c.h}) != seen.end()) continue;
    seen.push_back({c.w, c.h});
    if (fitsSomewhere(c.w, c.h) || (allowRotate && fitsSomewhere(c.h, c.w)))
      return "cell " + std::to_string(k) + " (" + std::to_string(c.w) + "x" + std::to_string(c.h) +
             ") was left out but fits";
  }
  return "";
}

// The numeric value goes into the seed of the random test, so reordering the entries changes the
// lists each mix is tested with.
enum class Mix { Glyphs, Large, Mixed, Thin, EqualSquares };

std::vector<Size> randomCells(std::mt19937& rng, Mix mix, int count) {
  // Both ends are included: uniform(0, 3) == 0 is true one time in four, which sets the share of
  // big cells in the mixed lists.
  auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<Size> cells;
  // One side is drawn for the whole list and used by the equal squares. The draw happens for the
  // other mixes too, so moving it would change their lists.
  const int square = uniform(3, 12);
  for (int k = 0; k < count; ++k) {
    switch (mix) {
      case Mix::Glyphs: cells.push_back({uniform(2, 9), uniform(2, 9)}); break;
      case Mix::Large: cells.push_back({uniform(12, 40), uniform(12, 40)}); break;
      case Mix::Mixed:
        cells.push_back(uniform(0, 3) == 0 ? Size{uniform(10, 30), uniform(10, 30)}
                                           : Size{uniform(2, 10), uniform(2, 10)});
        break;
      case Mix::Thin: {
        const int thin = uniform(1, 3), length = uniform(8, 50);
        cells.push_back(uniform(0, 1) ? Size{thin, length} : Size{length, thin});
        break;
      }
      case Mix::EqualSquares: cells.push_back({square, square}); break;
    }
  }
  return cells;
}

int64_t placedArea(const std::vector<Size>& cells, const std::vector<Spot>& spots) {
  int64_t sum = 0;
  // The product is taken in 64 bits, since two 32-bit sides can exceed 32 bits. Empty cells count
  // as placed but add nothing.
  for (size_t k = 0; k < cells.size(); ++k)
    if (spots[k].placed) sum += int64_t{cells[k].w} * cells[k].h;
  return sum;
}

bool samePlaces(const std::vector<Spot>& a, const std::vector<Spot>& b) {
  if (a.size() != b.size()) return false;
  // Spots that were not placed are compared in full as well, so their position and turn must also
  // be the same in both fills.
  for (size_t k = 0; k < a.size(); ++k)
    if (a[k].x != b[k].x || a[k].y != b[k].y || a[k].rotated != b[k].rotated || a[k].placed != b[k].placed)
      return false;
  return true;
}

}  // namespace

TEST(MaxRects, FourQuartersFillTheBinExactly) {
  const std::vector<Size> cells(4, Size{32, 32});
  for (const Rule rule : kAllRules) {
    std::vector<Spot> spots;
    fillBin(cells, 64, 64, rule, spots);
    EXPECT_EQ(checkSpots(cells, spots, 64, 64, true), "") << pack::maxrects::ruleName(rule);
    std::vector<std::pair<int32_t, int32_t>> corners;
    for (const Spot& s : spots) {
      EXPECT_TRUE(s.placed);
      corners.push_back({s.x, s.y});
    }
    // The rules may fill the corners in different orders, so the corners are sorted and compared
    // as a set.
    std::sort(corners.begin(), corners.end());
    EXPECT_EQ(corners, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {0, 32}, {32, 0}, {32, 32}}))
        << pack::maxrects::ruleName(rule);
    // A fifth quarter has no room left.
    std::vector<Size> five(5, Size{32, 32});
    // spots still holds the four results of the first fill. The count of 4 below also shows that
    // fillBin replaces them: appended results would make it 8.
    fillBin(five, 64, 64, rule, spots);
    EXPECT_EQ(std::count_if(spots.begin(), spots.end(), [](const Spot& s) { return s.placed; }), 4);
  }
}

TEST(MaxRects, TurnsACellOnlyWhenAllowedAndNeeded) {
  const std::vector<Size> wide{{20, 10}};
  for (const Rule rule : kAllRules) {
    std::vector<Spot> spots;
    // A 20x10 cell fits a bin 10 wide and 20 high only when turned. With turning forbidden it must
    // be left out, and in the 20x10 bin it fits only unturned.
    fillBin(wide, 10, 20, rule, spots);
    EXPECT_TRUE(spots[0].placed && spots[0].rotated) << pack::maxrects::ruleName(rule);
    fillBin(turning(wide, false), 10, 20, rule, spots);
    EXPECT_FALSE(spots[0].placed) << pack::maxrects::ruleName(rule);
    fillBin(wide, 20, 10, rule, spots);
    EXPECT_TRUE(spots[0].placed && !spots[0].rotated && spots[0].x == 0 && spots[0].y == 0);
  }
}

TEST(MaxRects, EmptyCellsTakeNoSpaceAndNegativeOnesAreRefused) {
  const std::vector<Size> cells{{0, 5}, {10, 10}, {7, 0}, {0, 0}};
  for (const Rule rule : kAllRules) {
    std::vector<Spot> spots;
    // The 10x10 cell fills the bin completely, so the empty cells have no free space to claim. All
    // four land on (0, 0), which lets one loop check them.
    fillBin(cells, 10, 10, rule, spots);
    for (const Spot& s : spots) EXPECT_TRUE(s.placed && s.x == 0 && s.y == 0 && !s.rotated);
    fillBin(cells, 0, 0, rule, spots);  // no bin at all: only the empty ones
    EXPECT_TRUE(spots[0].placed && spots[2].placed && spots[3].placed);
    EXPECT_FALSE(spots[1].placed);
  }
  // The bad cell comes second, so the message has to name its index in the list and not simply the
  // first cell.
  const std::vector<Size> negative{{4, 4}, {3, -1}};
  std::vector<Spot> spots;
  try {
    fillBin(negative, 10, 10, Rule::BestAreaFit, spots);
    FAIL() << "no error";
  } catch (const vorpak::Error& e) {
    EXPECT_EQ(e.kind, vorpak::ErrorKind::Limit);
    EXPECT_NE(e.message.find("Cell 1"), std::string::npos) << e.message;
  }
}

// Sizes near the 32-bit limit: positions and scores must not wrap.
TEST(MaxRects, HugeBinsAndCellsStayExact) {
  constexpr int32_t kMax = INT32_MAX;
  // The big cell leaves ten rows and the others need five: one for the full-width strip, three for
  // {kMax - 5, 3} beside {5, 3}, which add up to the full width, and one for the tall cell turned
  // on its side.
  const std::vector<Size> cells{{kMax, 1}, {kMax - 5, 3}, {5, 3}, {1, kMax - 4}, {kMax, kMax - 10}};
  for (const Rule rule : kAllRules) {
    std::vector<Spot> spots;
    // checkLeftOutFitNowhere would need a grid entry per pixel of this bin, so the test asks
    // instead that every cell is placed.
    fillBin(cells, kMax, kMax, rule, spots);
    EXPECT_EQ(checkSpots(cells, spots, kMax, kMax, true), "") << pack::maxrects::ruleName(rule);
    // They fit together: the big one, then the three flat ones and the tall one laid flat in
    // the ten rows below it.
    EXPECT_TRUE(std::all_of(spots.begin(), spots.end(), [](const Spot& s) { return s.placed; }))
        << pack::maxrects::ruleName(rule);
  }
}

struct MixCase {
  Mix mix;
  const char* name;
  // gtest finds this by argument-dependent lookup and prints the name; without it a failure would
  // show the raw bytes of the struct.
  friend void PrintTo(const MixCase& c, std::ostream* os) { *os << c.name; }
};

class MaxRectsRandom : public ::testing::TestWithParam<MixCase> {};

TEST_P(MaxRectsRandom, SpotsAreValidAndLeftOutCellsFitNowhere) {
  // A fixed seed per mix makes a failing round repeatable with the same standard library; the
  // distributions may draw differently in another one.
  std::mt19937 rng(1234u + static_cast<unsigned>(GetParam().mix));
  int partial = 0;
  for (int round = 0; round < 40; ++round) {
    const std::vector<Size> cells =
        randomCells(rng, GetParam().mix, std::uniform_int_distribution<int>(1, 120)(rng));
    const int32_t width = std::uniform_int_distribution<int32_t>(8, 90)(rng);
    const int32_t height = std::uniform_int_distribution<int32_t>(8, 90)(rng);
    for (const bool allowRotate : {false, true})
      for (const Rule rule : kAllRules) {
        std::vector<Spot> spots;
        // Only the filler gets the cells with the turn flag set. The checks take the plain cells
        // and the flag apart, so they do not depend on mayTurn.
        fillBin(turning(cells, allowRotate), width, height, rule, spots);
        // Counts the fills, over all rules and both turn settings, that left something out. If
        // there were none, checkLeftOutFitNowhere would never have had a cell to look at.
        partial += std::any_of(spots.begin(), spots.end(), [](const Spot& s) { return !s.placed; });
        // This has to be an ASSERT and come first: the next check writes to its grid at the
        // positions verified here.
        ASSERT_EQ(checkSpots(cells, spots, width, height, allowRotate), "")
            << pack::maxrects::ruleName(rule) << " round " << round << " bin " << width << "x" << height;
        ASSERT_EQ(checkLeftOutFitNowhere(cells, spots, width, height, allowRotate), "")
            << pack::maxrects::ruleName(rule) << " round " << round << " bin " << width << "x" << height;
      }
  }
  EXPECT_GT(partial, 0);  // the bins are small enough that some lists do not fit
}

INSTANTIATE_TEST_SUITE_P(Mixes, MaxRectsRandom,
                         ::testing::Values(MixCase{Mix::Glyphs, "glyphs"}, MixCase{Mix::Large, "large"},
                                           MixCase{Mix::Mixed, "mixed"}, MixCase{Mix::Thin, "thin"},
                                           MixCase{Mix::EqualSquares, "squares"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The best-of-all-rules fill is exactly the fill of the rule that placed most area (then the
// smallest bounding box, then the earlier rule), also when the rules run on threads.
TEST(MaxRects, BestOfRulesIsTheBestSingleRule) {
  std::mt19937 rng(99);
  for (const int count : {40, 700}) {
    for (int round = 0; round < 3; ++round) {
      const std::vector<Size> cells = randomCells(rng, Mix::Mixed, count);
      // The sides are chosen so that the average list does not fit. A mixed cell covers about 127
      // pixels on average, so 40 cells need some 5,080 of 3,600 and 700 cells some 88,900 of
      // 67,600, which gives the rules room to differ in area placed.
      const int32_t side = count < 100 ? 60 : 260;
      std::vector<Spot> best;
      fillBinBest(cells, side, side, best);
      // Starting at -1 lets the first rule win even if it places no area, so expected is always
      // filled.
      int64_t bestArea = -1, bestBox = 0;
      std::vector<Spot> expected;
      for (const Rule rule : kAllRules) {
        std::vector<Spot> spots;
        fillBin(cells, side, side, rule, spots);
        // The bounding box is measured from the bin's corner at (0, 0), not from the leftmost
        // cell. Empty cells sit there and do not stretch it.
        int64_t right = 0, bottom = 0;
        for (size_t k = 0; k < cells.size(); ++k)
          if (spots[k].placed) {
            const Box b = boxOf(cells[k], spots[k]);
            right = std::max(right, b.x + b.w);
            bottom = std::max(bottom, b.y + b.h);
          }
        const int64_t area = placedArea(cells, spots);
        // Both comparisons are strict, so a full tie keeps the earlier rule and the order of
        // kAllRules matters. With areas 3400, 3500, 3500 and boxes 3600, 3600, 3540 the third rule
        // wins; had its box been 3600 too, the second would stay.
        if (area > bestArea || (area == bestArea && right * bottom < bestBox)) {
          bestArea = area;
          bestBox = right * bottom;
          expected = spots;
        }
      }
      EXPECT_TRUE(samePlaces(best, expected)) << count << " cells, round " << round;
    }
  }
}

TEST(MaxRects, SameInputSameSpots) {
  std::mt19937 rng(5);
  const std::vector<Size> cells = randomCells(rng, Mix::Mixed, 500);
  for (const Rule rule : kAllRules) {
    // Two separate lists filled from the same cells show up any state kept between calls, or any
    // choice that does not follow from the input.
    std::vector<Spot> a, b;
    fillBin(cells, 200, 200, rule, a);
    fillBin(cells, 200, 200, rule, b);
    EXPECT_TRUE(samePlaces(a, b)) << pack::maxrects::ruleName(rule);
  }
}

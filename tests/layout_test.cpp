// Size rules and pages: the sizes each rule picks in small exact cases, page limits and
// errors, the guillotine adapter against the program's own atlas sizing, and on random
// lists that every layout of every packer puts each cell once, inside its page, without
// overlap, on pages of the rule's shape.
#include "pack/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "pack/guillotine.h"
#include "pack/maxrects/maxrects.h"
#include "platform/error.h"
#include "sheet/sprite.h"
#include "support/reference_packer.h"

using pack::BinFiller;
using pack::layOut;
using pack::SizeRule;
using pack::Spot;
using Layout = pack::Packing;
using Size = pack::Cell;
using vorpak::Page;

namespace {

const BinFiller kMaxRects = pack::maxrects::fillBinBest;
const BinFiller kGuillotine = pack::fillBin;

struct Box {
  int64_t x, y, w, h;
};

Box boxOf(const Size& c, const pack::Place& s) {
  return s.turned ? Box{s.x, s.y, c.h, c.w} : Box{s.x, s.y, c.w, c.h};
}

// The cells, each free to turn or not.
std::vector<Size> turning(std::vector<Size> cells, bool allowRotate) {
  for (Size& c : cells) c.mayTurn = allowRotate;
  return cells;
}

bool isPowerOfTwo(int32_t v) { return v > 0 && std::has_single_bit(static_cast<uint32_t>(v)); }

// Every cell placed once inside its page, unturned unless allowed, no overlap on a page;
// pages no larger than the limit, every one used and (with a rule) of the rule's shape.
std::string checkLayout(const std::vector<Size>& cells, const Layout& l, std::optional<SizeRule> rule,
                        int32_t limit, bool allowRotate) {
  if (l.places.size() != cells.size()) return "wrong sizes";
  if (l.pages.empty()) return "no page";
  std::vector<std::vector<std::pair<Box, size_t>>> byPage(l.pages.size());
  std::vector<Box> extent(l.pages.size(), Box{0, 0, 0, 0});
  for (size_t k = 0; k < cells.size(); ++k) {
    const pack::Place& s = l.places[k];
    const int32_t p = s.page;
    if (p < 0 || static_cast<size_t>(p) >= l.pages.size()) return "cell " + std::to_string(k) + " on no page";
    if (s.turned && (!allowRotate || !cells[k].mayTurn)) return "cell " + std::to_string(k) + " turned";
    const Box b = boxOf(cells[k], s);
    if (b.w == 0 || b.h == 0) {
      if (p != 0 || s.x != 0 || s.y != 0)
        return "empty cell " + std::to_string(k) + " not at (0, 0) of page 0";
      continue;
    }
    if (b.x < 0 || b.y < 0 || b.x + b.w > l.pages[p].width || b.y + b.h > l.pages[p].height)
      return "cell " + std::to_string(k) + " outside page " + std::to_string(p);
    extent[p].w = std::max(extent[p].w, b.x + b.w);
    extent[p].h = std::max(extent[p].h, b.y + b.h);
    byPage[p].push_back({b, k});
  }
  for (size_t p = 0; p < l.pages.size(); ++p) {
    const Page page = l.pages[p];
    if (page.width > limit || page.height > limit) return "page " + std::to_string(p) + " above the limit";
    if (byPage[p].empty() && l.pages.size() > 1) return "page " + std::to_string(p) + " empty";
    switch (rule.value_or(SizeRule::Any)) {
      case SizeRule::SquarePot:
        if (page.width != page.height || !isPowerOfTwo(page.width))
          return "page " + std::to_string(p) + " not a square power of two";
        break;
      case SizeRule::Pot:
        if (!isPowerOfTwo(page.width) || !isPowerOfTwo(page.height))
          return "page " + std::to_string(p) + " not powers of two";
        break;
      case SizeRule::Any:
        if (rule && !byPage[p].empty() && (page.width != extent[p].w || page.height != extent[p].h))
          return "page " + std::to_string(p) + " not cut to its cells";
        break;
    }
    auto& boxes = byPage[p];
    std::sort(boxes.begin(), boxes.end(), [](const auto& a, const auto& b) { return a.first.x < b.first.x; });
    for (size_t i = 0; i < boxes.size(); ++i)
      for (size_t j = i + 1; j < boxes.size() && boxes[j].first.x < boxes[i].first.x + boxes[i].first.w; ++j)
        if (boxes[i].first.y < boxes[j].first.y + boxes[j].first.h &&
            boxes[j].first.y < boxes[i].first.y + boxes[i].first.h)
          return "cells " + std::to_string(boxes[i].second) + " and " + std::to_string(boxes[j].second) +
                 " overlap";
  }
  return "";
}

std::vector<Size> randomCells(std::mt19937& rng, int mix, int count) {
  auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<Size> cells;
  for (int k = 0; k < count; ++k) {
    switch (mix) {
      case 0: cells.push_back({uniform(2, 9), uniform(2, 9)}); break;      // glyph-like
      case 1: cells.push_back({uniform(12, 40), uniform(12, 40)}); break;  // large
      case 2: {                                                            // long and thin
        const int thin = uniform(1, 3), length = uniform(8, 40);
        cells.push_back(uniform(0, 1) ? Size{thin, length} : Size{length, thin});
        break;
      }
      default:  // mixed, with now and then an empty one
        cells.push_back(uniform(0, 30) == 0 ? Size{uniform(0, 3), 0} : Size{uniform(2, 30), uniform(2, 20)});
        break;
    }
  }
  return cells;
}

using Sides = std::vector<std::pair<int32_t, int32_t>>;

// The page sizes of a checked layout.
Sides pagesOf(const std::vector<Size>& cells, SizeRule rule, int32_t maxSize, bool allowRotate = true,
              const BinFiller& fill = kMaxRects) {
  const Layout l = layOut(turning(cells, allowRotate), rule, maxSize, fill);
  EXPECT_EQ(checkLayout(cells, l, rule, pack::sideLimit(rule, maxSize), allowRotate), "");
  Sides sides;
  for (const Page p : l.pages) sides.push_back({p.width, p.height});
  return sides;
}

}  // namespace

// Two 2048 squares need 2^23 pixels: a square power of two must double to 4096 x 4096, the
// other rules find 2^23 exactly.
TEST(Layout, RulesPickTheSmallestPage) {
  const std::vector<Size> two(2, Size{2048, 2048});
  for (const BinFiller& fill : {kMaxRects, kGuillotine}) {
    EXPECT_EQ(pagesOf(two, SizeRule::SquarePot, 0, true, fill), (Sides{{4096, 4096}}));
    EXPECT_EQ(pagesOf(two, SizeRule::Pot, 0, true, fill), (Sides{{4096, 2048}}));
    const Sides any = pagesOf(two, SizeRule::Any, 0, true, fill);
    ASSERT_EQ(any.size(), 1u);
    EXPECT_EQ(int64_t{any[0].first} * any[0].second, int64_t{1} << 23);
  }
  // A tall cell that may not turn takes the taller orientation; one that may, the wider.
  const std::vector<Size> tall{{2048, 4000}};
  EXPECT_EQ(pagesOf(tall, SizeRule::Pot, 0, false), (Sides{{2048, 4096}}));
  EXPECT_EQ(pagesOf(tall, SizeRule::Pot, 0, true), (Sides{{4096, 2048}}));
  EXPECT_EQ(pagesOf(tall, SizeRule::Any, 0, false), (Sides{{2048, 4000}}));
}

TEST(Layout, CellsOverTheLimitGoToFurtherPages) {
  // Four 64 squares fill a 128 page; the fifth gets the rule's smallest page of its own.
  const std::vector<Size> five(5, Size{64, 64});
  for (const SizeRule rule : {SizeRule::SquarePot, SizeRule::Pot, SizeRule::Any})
    EXPECT_EQ(pagesOf(five, rule, 128), (Sides{{128, 128}, {64, 64}}));
  // Two 100 squares cannot share a 128 page; each page is cut down to what it holds.
  const std::vector<Size> two(2, Size{100, 100});
  EXPECT_EQ(pagesOf(two, SizeRule::SquarePot, 128), (Sides{{128, 128}, {128, 128}}));
  EXPECT_EQ(pagesOf(two, SizeRule::Any, 128), (Sides{{100, 100}, {100, 100}}));
  const Sides shared = pagesOf(two, SizeRule::Any, 200);
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].first * shared[0].second, 20000);
  // Power-of-two rules round the limit down: 200 allows 128 pages.
  EXPECT_EQ(pagesOf(two, SizeRule::Pot, 200), (Sides{{128, 128}, {128, 128}}));
}

TEST(Layout, OversizeCellsAndBadLimitsAreErrors) {
  const std::vector<Size> cells{{10, 10}, {150, 10}, {300, 300}};
  EXPECT_EQ(pack::findOversizeCell(cells, SizeRule::Pot, 200), 1);  // limit 128
  EXPECT_EQ(pack::findOversizeCell(cells, SizeRule::Any, 200), 2);
  EXPECT_EQ(pack::findOversizeCell(cells, SizeRule::Any, 0), -1);
  try {
    layOut(cells, SizeRule::Pot, 200, kMaxRects);
    FAIL() << "no error";
  } catch (const vorpak::Error& e) {
    EXPECT_EQ(e.kind, vorpak::ErrorKind::Limit);
    EXPECT_NE(e.message.find("Cell 1 (150x10)"), std::string::npos) << e.message;
  }
  try {
    layOut(cells, SizeRule::Any, -1, kMaxRects);
    FAIL() << "no error";
  } catch (const vorpak::Error& e) {
    EXPECT_EQ(e.kind, vorpak::ErrorKind::Argument);
  }
  // A filler that places nothing would never finish the pages.
  const BinFiller nothing = [](std::span<const Size> c, int32_t, int32_t, std::vector<Spot>& out) {
    out.assign(c.size(), Spot{});
  };
  EXPECT_THROW(layOut(cells, SizeRule::Any, 0, nothing), vorpak::Error);
}

TEST(Layout, NoCellsOrOnlyEmptyOnesGiveOneTinyPage) {
  EXPECT_EQ(pagesOf({}, SizeRule::Any, 0), (Sides{{1, 1}}));
  const std::vector<Size> empty{{0, 4}, {3, 0}};
  for (const SizeRule rule : {SizeRule::SquarePot, SizeRule::Pot, SizeRule::Any})
    EXPECT_EQ(pagesOf(empty, rule, 16), (Sides{{1, 1}}));
}

// Through the adapter the guillotine packer places exactly as the program's own atlas
// sizing does, padding folded into the cells, whenever that sizing got it right at its
// first side. (After a failed side makeAtlas starts the next one with the turns the failed
// attempt left; the adapter starts every trial afresh, so those runs may differ.)
TEST(Layout, GuillotineAdapterMatchesMakeAtlas) {
  std::mt19937 rng(31);
  int compared = 0;
  for (int round = 0; round < 40; ++round) {
    const bool allowRotate = round % 2 == 0;
    const int32_t padding = round % 3;
    std::vector<vorpak::Sprite> list;
    std::vector<Size> cells;
    int64_t area = 0;
    // No empty images: the adapter leaves empty cells out, the atlas sizing packs them.
    const int count = std::uniform_int_distribution<int>(1, 150)(rng);
    for (int n = 0; n < count; ++n) {
      const Size s{std::uniform_int_distribution<int>(1, 40)(rng),
                   std::uniform_int_distribution<int>(1, 25)(rng)};
      vorpak::Sprite& a = list.emplace_back();
      a.name = std::to_string(list.size() - 1);
      a.width = s.w;
      a.height = s.h;
      a.padding = padding;
      cells.push_back({s.w + 2 * padding, s.h + 2 * padding});
      area += int64_t{cells.back().w} * cells.back().h;
    }
    const int32_t side = records::makeAtlas(list, allowRotate);
    const Layout l = layOut(turning(cells, allowRotate), SizeRule::SquarePot, 0, kGuillotine);
    ASSERT_EQ(
        checkLayout(cells, l, SizeRule::SquarePot, pack::sideLimit(SizeRule::SquarePot, 0), allowRotate), "");
    if (side != static_cast<int32_t>(pack::nextPowerOfTwo(static_cast<uint32_t>(pack::ceilSqrt(area)))))
      continue;
    ++compared;
    ASSERT_EQ(l.pages.size(), 1u);
    ASSERT_EQ(l.pages[0].width, side) << "round " << round;
    for (const vorpak::Sprite& a : list) {
      const size_t k = std::stoul(a.name);
      EXPECT_EQ(l.places[k].x, a.x) << "round " << round << " cell " << k;
      EXPECT_EQ(l.places[k].y, a.y) << "round " << round << " cell " << k;
      EXPECT_EQ(l.places[k].turned, a.rotated) << "round " << round << " cell " << k;
    }
  }
  EXPECT_GT(compared, 15);
}

// packGuillotine is all or nothing; the adapter still reports a valid partial fill.
TEST(Layout, GuillotineAdapterKeepsPartialFills) {
  std::mt19937 rng(77);
  int partial = 0;
  for (int round = 0; round < 50; ++round) {
    const std::vector<Size> cells = randomCells(rng, round % 4, 60);
    const int32_t side = std::uniform_int_distribution<int32_t>(20, 80)(rng);
    std::vector<Spot> spots;
    pack::fillBin(cells, side, side, spots);
    const auto placed = std::count_if(spots.begin(), spots.end(), [](const Spot& s) { return s.placed; });
    partial += placed > 0 && placed < static_cast<int64_t>(cells.size());
    Layout one;
    one.pages = {{side, side}};
    std::vector<Size> placedCells;
    for (size_t k = 0; k < cells.size(); ++k)
      if (spots[k].placed) {
        placedCells.push_back(cells[k]);
        one.places.push_back({spots[k].x, spots[k].y, spots[k].rotated, 0});
      }
    ASSERT_EQ(checkLayout(placedCells, one, std::nullopt, side, true), "") << "round " << round;
  }
  EXPECT_GT(partial, 10);
}

struct PackerCase {
  const char* name;
  BinFiller fill;
  friend void PrintTo(const PackerCase& c, std::ostream* os) { *os << c.name; }
};

class LayoutRandom : public ::testing::TestWithParam<PackerCase> {};

TEST_P(LayoutRandom, EveryCellOnceInsideItsPageWithoutOverlap) {
  std::mt19937 rng(2024);
  int multiPage = 0;
  for (int round = 0; round < 40; ++round) {
    const std::vector<Size> cells =
        randomCells(rng, round % 4, std::uniform_int_distribution<int>(1, 90)(rng));
    const int32_t maxSize = round % 3 == 0 ? 0 : std::uniform_int_distribution<int32_t>(64, 160)(rng);
    const bool allowRotate = round % 5 != 0;
    for (const SizeRule rule : {SizeRule::SquarePot, SizeRule::Pot, SizeRule::Any}) {
      const Layout l = layOut(turning(cells, allowRotate), rule, maxSize, GetParam().fill);
      multiPage += l.pages.size() > 1;
      ASSERT_EQ(checkLayout(cells, l, rule, pack::sideLimit(rule, maxSize), allowRotate), "")
          << "round " << round << " rule " << static_cast<int>(rule) << " limit " << maxSize;
    }
  }
  EXPECT_GT(multiPage, 5);
}

INSTANTIATE_TEST_SUITE_P(
    Packers, LayoutRandom,
    ::testing::Values(PackerCase{"guillotine", kGuillotine}, PackerCase{"maxrects", kMaxRects},
                      PackerCase{"bottomleft",
                                 [](std::span<const Size> c, int32_t w, int32_t h, std::vector<Spot>& out) {
                                   pack::maxrects::fillBin(c, w, h, pack::maxrects::Rule::BottomLeft, out);
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// Placement is the output: every position, turn and order below is checked to the pixel.
#include <gtest/gtest.h>

#include <random>

#include "pack/guillotine.h"
#include "platform/error.h"
#include "sheet/sprite.h"
#include "support/reference_packer.h"

using pack::GuillotineRect;
using records::makeAtlas;
// A constant pointer to the packing function. A using declaration for records::pack would clash
// with the namespace pack, whose name this file also needs.
constexpr auto packGuillotine = records::pack;
using vorpak::Sprite;

namespace {

// Builds an unplaced, unturned record. The cell that gets packed is larger than the image by the
// padding on both sides, so the default padding of 1 makes a 30 x 62 image a 32 x 64 cell.
Sprite image(int32_t w, int32_t h, int32_t padding = 1, std::string name = {}) {
  Sprite a;
  a.width = w;
  a.height = h;
  a.padding = padding;
  a.name = std::move(name);
  return a;
}

struct Place {
  int32_t x, y;
  bool rotated;
  bool operator==(const Place&) const = default;
};

// Keeps list order, so comparing the result checks the order of the records as well as their
// positions and turns.
std::vector<Place> places(const std::vector<Sprite>& list) {
  std::vector<Place> out;
  for (const auto& a : list) out.push_back({a.x, a.y, a.rotated});
  return out;
}

// Names each record after its index in the input (r0, r1, ...), so a sorted list still shows where
// each of several equal heights came from.
std::vector<Sprite> byHeights(const std::vector<int32_t>& heights) {
  std::vector<Sprite> list;
  for (size_t k = 0; k < heights.size(); ++k)
    list.push_back(image(1, heights[k], 0, std::string("r").append(std::to_string(k))));
  return list;
}

std::vector<std::string> names(const std::vector<Sprite>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.name);
  return out;
}

}  // namespace

// Turning swaps the two cell sides only; width and height stay those of the untouched image, so
// they must not be read as the space taken on the page.
TEST(Sprite, DefaultRecordIsAllZeroAndCellFollowsTurn) {
  const Sprite zero;
  EXPECT_FALSE(zero.placed);
  EXPECT_FALSE(zero.rotated);
  EXPECT_TRUE(zero.name.empty());
  EXPECT_EQ(zero.cellWidth(), 0);
  EXPECT_EQ(zero.cellHeight(), 0);

  Sprite a = image(30, 62);
  EXPECT_EQ(a.cellWidth(), 32);
  EXPECT_EQ(a.cellHeight(), 64);
  a.rotated = true;
  EXPECT_EQ(a.cellWidth(), 64);
  EXPECT_EQ(a.cellHeight(), 32);
  EXPECT_EQ(a.width, 30);
  EXPECT_EQ(a.height, 62);
}

// Pins the order of equal heights too, because that order decides placement. The sort is not
// stable: eight records of height 3 come out as r5, r1, r6 and so on, so putting a standard stable
// sort in its place would fail here.
TEST(Ordering, SortFollowsTheExactExchanges) {
  struct Case {
    std::vector<int32_t> heights;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{5}, {"r0"}},
      {{22, 64, 22, 40}, {"r1", "r3", "r0", "r2"}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {"r9", "r8", "r7", "r6", "r5", "r4", "r3", "r2", "r1", "r0"}},
      {{3, 3, 3, 3, 3, 3, 3, 3}, {"r5", "r1", "r6", "r4", "r0", "r3", "r2", "r7"}},
      {{5, 9, 5, 9, 5, 9, 5, 9}, {"r5", "r1", "r7", "r3", "r0", "r2", "r6", "r4"}},
  };
  for (const auto& c : cases) {
    auto list = byHeights(c.heights);
    records::sort(list);
    EXPECT_EQ(names(list), c.expected) << "list of " << c.heights.size();
  }
}

// Heights from 0 to 39 in lists of up to 500 give many ties. Here only the falling order and the
// unchanged length are checked, not which of two equal records comes first.
TEST(Ordering, SortsLargeListsTallestFirst) {
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    std::vector<int32_t> heights(1 + rng() % 500);
    for (auto& h : heights) h = static_cast<int32_t>(rng() % 40);
    auto list = byHeights(heights);
    records::sort(list);
    for (size_t k = 1; k < list.size(); ++k) ASSERT_GE(list[k - 1].height, list[k].height);
    ASSERT_EQ(list.size(), heights.size());
  }
}

// A Dual record whose a has a zero side takes b into a and becomes Single; if that rectangle is
// empty as well, the type drops to Empty. With a = {8, 0, 0, 8} and b = {0, 8, 8, 0}, a ends as
// {0, 8, 8, 0} and the type as Empty.
TEST(Guillotine, NormalizeDropsZeroSides) {
  struct Case {
    GuillotineRect in;
    GuillotineRect::Type type;
    pack::Rect a;
  };
  const std::vector<Case> cases = {
      {{GuillotineRect::Empty, {0, 0, 5, 5}, {}}, GuillotineRect::Empty, {0, 0, 5, 5}},
      {{GuillotineRect::Single, {1, 2, 0, 5}, {}}, GuillotineRect::Empty, {1, 2, 0, 5}},
      {{GuillotineRect::Single, {1, 2, 3, 4}, {}}, GuillotineRect::Single, {1, 2, 3, 4}},
      {{GuillotineRect::Dual, {8, 0, 0, 8}, {0, 4, 8, 4}}, GuillotineRect::Single, {0, 4, 8, 4}},
      {{GuillotineRect::Dual, {8, 0, 0, 8}, {0, 8, 8, 0}}, GuillotineRect::Empty, {0, 8, 8, 0}},
      // A zero b alone leaves the record Dual: only a takes cells.
      {{GuillotineRect::Dual, {4, 0, 4, 8}, {0, 8, 8, 0}}, GuillotineRect::Dual, {4, 0, 4, 8}},
  };
  for (const auto& c : cases) {
    GuillotineRect r = c.in;
    r.normalize();
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.a.x, c.a.x);
    EXPECT_EQ(r.a.y, c.a.y);
    EXPECT_EQ(r.a.w, c.a.w);
    EXPECT_EQ(r.a.h, c.a.h);
  }
}

// In the deferred cut, the first cell is 40 x 16 and the next is 64 x 12. The second needs the
// full width under the first, so it goes to (0, 16), and the 24 x 16 piece at (40, 0) stays free
// until the 22 x 14 cell takes it. In the last case a 16 x 64 cell cannot stand in the 64 x 32
// left over, so it is turned and lies at (0, 32).
TEST(Guillotine, PlacesOn64Square) {
  struct Case {
    const char* what;
    std::vector<Sprite> list;
    bool allowRotate;
    bool fits;
    std::vector<Place> expected;
  };
  const std::vector<Case> cases = {
      {"exact fit", {image(62, 62)}, true, true, {{0, 0, false}}},
      {"full-height cell leaves the strip beside it",
       {image(30, 62), image(20, 20), image(20, 20)},
       false,
       true,
       {{0, 0, false}, {32, 0, false}, {32, 22, false}}},
      {"deferred cut",
       {image(38, 14), image(62, 10), image(20, 10), image(20, 12)},
       false,
       true,
       {{0, 0, false}, {0, 16, false}, {0, 28, false}, {40, 0, false}}},
      {"turns only when needed", {image(62, 30), image(14, 62)}, true, true, {{0, 0, false}, {0, 32, true}}},
  };
  // Each case is taken by copy because packing writes positions, turns and flags into the list.
  for (auto c : cases) {
    EXPECT_EQ(packGuillotine(c.list, 64, 64, c.allowRotate), c.fits) << c.what;
    EXPECT_EQ(places(c.list), c.expected) << c.what;
    for (const auto& a : c.list) EXPECT_TRUE(a.placed) << c.what;
  }
}

// After a failure no record counts as placed, yet turns made on the way remain, and a later
// attempt starts from them.
TEST(Guillotine, FailureClearsPlacedButKeepsTurns) {
  std::vector<Sprite> noTurn = {image(62, 30), image(14, 62)};
  EXPECT_FALSE(packGuillotine(noTurn, 64, 64, false));
  for (const auto& a : noTurn) EXPECT_FALSE(a.placed);
  EXPECT_FALSE(noTurn[1].rotated);

  // The cells are 16 x 6, 6 x 14 and 16 x 16 in a 16 x 16 square. The first leaves 16 x 10, where
  // the second fits only when turned to 14 x 6; the third then has no room, so the whole attempt
  // fails with the second still turned.
  std::vector<Sprite> list = {image(14, 4), image(4, 12), image(14, 14)};
  EXPECT_FALSE(packGuillotine(list, 16, 16, true));
  for (const auto& a : list) EXPECT_FALSE(a.placed);
  EXPECT_TRUE(list[1].rotated);
}

TEST(Guillotine, EmptyListAndPrePlacedRecords) {
  std::vector<Sprite> none;
  EXPECT_TRUE(packGuillotine(none, 1, 1, true));

  // A record already marked placed is skipped: it keeps its x of 99 and takes no space, so the 64
  // x 64 cell of the other image still gets the whole square.
  std::vector<Sprite> list = {image(10, 10), image(62, 62)};
  list[0].placed = true;
  list[0].x = 99;
  EXPECT_TRUE(packGuillotine(list, 64, 64, true));
  EXPECT_EQ(list[0].x, 99);
  EXPECT_EQ(places({list[1]}), (std::vector<Place>{{0, 0, false}}));
}

// Zero gives 1, and a power of two gives itself. Above 2^31 the next power would be 2^32, which 32
// bits cannot hold, so the result is 0.
TEST(Sizing, NextPowerOfTwo) {
  const std::vector<std::pair<uint32_t, uint32_t>> cases = {
      {0, 1},          {1, 1}, {2, 2}, {3, 4}, {55, 64}, {64, 64}, {65, 128}, {0x80000000u, 0x80000000u},
      {0x80000001u, 0}};
  for (const auto& [in, out] : cases) EXPECT_EQ(pack::nextPowerOfTwo(in), out) << in;
}

// Negative input gives 0. 3016 gives 55 because 54 squared is 2916 and 55 squared is 3025. The
// last case cannot be met by a plain double root: 2^60 + 1 needs more than 53 bits, rounds to 2^60
// and would give 2^30, one too small.
TEST(Sizing, CeilSqrtIsExact) {
  const std::vector<std::pair<int64_t, int64_t>> cases = {
      {0, 0},     {-5, 0},    {1, 1},
      {2, 2},     {3016, 55}, {4096, 64},
      {4097, 65}, {4356, 66}, {(int64_t{1} << 60) + 1, (int64_t{1} << 30) + 1}};
  for (const auto& [in, out] : cases) EXPECT_EQ(pack::ceilSqrt(in), out) << in;
}

// The starting side is the root of the total cell area, rounded up to a power of two, and doubles
// while packing fails. Three cells of 32 x 64, 22 x 22 and 22 x 22 have area 3016, root 55 and
// side 64. Two 40 x 40 cells have area 3200, root 57 and side 64, but 80 pixels are needed in a
// row, so the side becomes 128.
TEST(Sizing, WorkedExamples) {
  struct Case {
    const char* what;
    std::vector<Sprite> list;
    bool allowRotate;
    int32_t side;
    std::vector<Place> expected;  // in final list order
  };
  const std::vector<Case> cases = {
      {"empty", {}, true, 1, {}},
      {"exact 64", {image(64, 64, 0)}, true, 64, {{0, 0, false}}},
      {"padding grows it past 64", {image(64, 64, 1)}, true, 128, {{0, 0, false}}},
      {"three, turning",
       {image(30, 62), image(20, 20), image(20, 20)},
       true,
       64,
       {{0, 0, true}, {0, 32, false}, {22, 32, false}}},
      {"three, no turning",
       {image(30, 62), image(20, 20), image(20, 20)},
       false,
       64,
       {{0, 0, false}, {32, 0, false}, {32, 22, false}}},
      {"doubling", {image(40, 40, 0), image(40, 40, 0)}, true, 128, {{0, 0, false}, {40, 0, false}}},
      // The failed attempt at side 4 turned b; the attempt at 8 starts from that.
      {"failed attempt keeps its turns",
       {image(1, 3, 0), image(2, 1, 0), image(5, 1, 0)},
       true,
       8,
       {{0, 0, true}, {3, 0, true}, {4, 0, true}}},
      {"square never turned", {image(7, 7, 3)}, true, 16, {{0, 0, false}}},
  };
  for (auto c : cases) {
    EXPECT_EQ(makeAtlas(c.list, c.allowRotate), c.side) << c.what;
    EXPECT_EQ(places(c.list), c.expected) << c.what;
  }
}

TEST(Sizing, RejectsCellsBeyondLimitsBeforePacking) {
  // The cell side would be 10 + 2 * 2,000,000,000 = 4,000,000,010, beyond a signed 32-bit integer,
  // so it must be refused before any cell size is computed in 32 bits.
  std::vector<Sprite> huge = {image(10, 10, 2000000000)};
  try {
    makeAtlas(huge, true);
    FAIL() << "no error";
  } catch (const vorpak::Error& e) {
    EXPECT_EQ(e.kind, vorpak::ErrorKind::Limit);
    EXPECT_NE(e.message.find("leaves the 32-bit size range"), std::string::npos) << e.message;
  }
  // A cell wider than 2^30 fits no side the atlas may have.
  std::vector<Sprite> wide = {image(10, 10, 600000000)};
  // Here the cell side is 1,200,000,010. It fits in 32 bits but passes 2^30 = 1,073,741,824, so
  // this reaches a different limit from the case above.
  EXPECT_THROW(makeAtlas(wide, true), vorpak::Error);
}

TEST(Sizing, LargeTotalGetsTrueStartingSide) {
  // 50,000 cells of 256 x 256 pass 2^31 in total area; a 32-bit sum would wrap.
  std::vector<Sprite> list(50000, image(256, 256, 0));
  // The area is 50,000 * 65,536 = 3,276,800,000, whose root rounds up to 57,244 and then to
  // 65,536. That side holds 256 cells in a row and 256 rows, enough for all of them.
  EXPECT_EQ(makeAtlas(list, true), 65536);
}

// Placement invariants over random lists: all placed, inside the square, no overlap, and a
// side that is the smallest power of two for the area or a doubling of it.
TEST(Sizing, RandomListsPackSoundly) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 2000; ++round) {
    // At least one image is drawn, so the total area and the starting side are never zero and the
    // remainder taken below is defined. The last 100 rounds allow longer lists.
    const int n = 1 + static_cast<int>(rng() % (round < 1900 ? 40 : 300));
    const int32_t padding = static_cast<int32_t>(rng() % 4);
    const bool allowRotate = rng() % 2;
    std::vector<Sprite> list;
    int64_t total = 0;
    for (int k = 0; k < n; ++k) {
      list.push_back(image(1 + rng() % 64, 1 + rng() % 64, padding));
      // The sum is taken before packing, which is sound because turning a cell does not change its
      // area.
      total += int64_t{list.back().cellWidth()} * list.back().cellHeight();
    }
    const int32_t side = makeAtlas(list, allowRotate);
    const int64_t start = pack::nextPowerOfTwo(static_cast<uint32_t>(pack::ceilSqrt(total)));
    ASSERT_GE(side, start);
    ASSERT_EQ(side % start, 0);
    ASSERT_EQ(side & (side - 1), 0);
    for (size_t i = 0; i < list.size(); ++i) {
      const Sprite& a = list[i];
      ASSERT_TRUE(a.placed);
      if (!allowRotate) {
        ASSERT_FALSE(a.rotated);
      }
      ASSERT_GE(a.x, 0);
      ASSERT_GE(a.y, 0);
      ASSERT_LE(a.x + a.cellWidth(), side);
      ASSERT_LE(a.y + a.cellHeight(), side);
      for (size_t k = 0; k < i; ++k) {
        const Sprite& b = list[k];
        // Cells that only share an edge count as apart. Whole cells are compared, so the padding
        // of one image may not reach into another either.
        const bool apart = a.x + a.cellWidth() <= b.x || b.x + b.cellWidth() <= a.x ||
                           a.y + a.cellHeight() <= b.y || b.y + b.cellHeight() <= a.y;
        ASSERT_TRUE(apart) << "round " << round << ": cells " << k << " and " << i << " overlap";
      }
    }
  }
}

// The fast packer answers each free record with one search instead of passes over every
// image; it must give the same placements, turns and order as the plain one.
TEST(Sizing, FastPackerMatchesPlainOne) {
  std::mt19937 rng(99);
  auto side = [&](int limit) { return static_cast<int32_t>(1 + rng() % static_cast<uint32_t>(limit)); };
  for (int round = 0; round < 3000; ++round) {
    const int n = static_cast<int>(rng() % (round % 10 == 0 ? 300 : 40));
    // Every seventh round lowers the padding by one, so it can be -1 and a cell can shrink to zero
    // or below. The packers must agree on such cells too.
    const int32_t padding = static_cast<int32_t>(rng() % 4) - (round % 7 == 0 ? 1 : 0);
    const bool allowRotate = rng() % 2;
    const int shape = round % 3;  // square-ish icons, mixed sprites, long thin strips
    std::vector<Sprite> list;
    for (int k = 0; k < n; ++k) {
      if (shape == 0) list.push_back(image(side(16), side(16), padding));
      if (shape == 1) list.push_back(image(side(100), side(100), padding));
      if (shape == 2)
        list.push_back(rng() % 2 ? image(side(4), side(120), padding) : image(side(120), side(4), padding));
    }
    // The copies are taken before the first run, since each packer sorts and changes the list it
    // is given.
    auto plain = list, sweep = list;
    const int32_t fastSide = makeAtlas(list, allowRotate);
    const int32_t plainSide = reference::makeAtlas(plain, allowRotate);
    ASSERT_EQ(fastSide, plainSide) << "round " << round;
    ASSERT_EQ(places(list), places(plain)) << "round " << round;
    // The one-sweep reference, which checks the fast packer on the longest lists, agrees too.
    ASSERT_EQ(reference::makeAtlasSweep(sweep, allowRotate), plainSide) << "round " << round;
    ASSERT_EQ(places(sweep), places(plain)) << "round " << round;
    // Place holds no image size, so the widths are compared as well, to catch lists whose
    // positions agree while the images behind them differ.
    for (size_t k = 0; k < list.size(); ++k) ASSERT_EQ(list[k].width, plain[k].width);

    // Lists in an order that sizing would not give take the general path.
    std::shuffle(list.begin(), list.end(), rng);
    // Placed records would be skipped, so the flag is cleared before the copies are made. The
    // turns stay, which gives all three packers the same mixed starting state.
    for (auto& a : list) a.placed = false;
    plain = list;
    sweep = list;
    // Half the side that worked makes a tight square in which packing can fail. The lower bound of
    // 1 covers a side of 1, whose half is 0.
    const int32_t tight = std::max<int32_t>(1, fastSide / 2);
    const bool fits = reference::packGuillotine(plain, tight, tight, allowRotate);
    ASSERT_EQ(packGuillotine(list, tight, tight, allowRotate), fits) << "round " << round;
    ASSERT_EQ(reference::packGuillotineSweep(sweep, tight, tight, allowRotate), fits) << "round " << round;
    ASSERT_EQ(places(sweep), places(plain)) << "round " << round;
    // Positions and turns are compared whether or not the list fitted, so what a failed attempt
    // leaves behind must match too.
    ASSERT_EQ(places(list), places(plain)) << "round " << round;
  }
}

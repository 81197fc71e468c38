// How densely and how fast each packer fills atlases under each size rule, on generated
// sprite sets (fixed seeds, padding 1 on every side, turning allowed).
//
//   vorpak_density                      every set, packer and rule: the table
//   vorpak_density SET PACKER RULE      one layout only, to time as a whole process
//       SET: mixed1k mixed10k over2048 glyphs large mixed100k
//       PACKER: guillotine maxrects     RULE: squarepot pot any
//
// Packers: "guillotine" is pack::fillBin,
// "maxrects" is pack::maxrects::fillBinBest (all five rules, the best kept). "makeAtlas" is the
// program's own sizing (guillotine, square power of two, no page limit) for comparison.
// Density is cell area (image plus padding) over the area of all pages.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pack/guillotine.h"
#include "pack/layout.h"
#include "pack/maxrects/maxrects.h"
#include "sheet/sprite.h"

namespace {

using Size = pack::Cell;

constexpr int32_t kPadding = 1;

struct Set {
  const char* name;
  std::vector<Size> images;  // image sizes, before padding
  int32_t maxSize;           // page side limit, 0 for none
};

// Many icons, a good share of mid-size sprites, some large pieces and a few long thin bars.
Size mixedSprite(std::mt19937& rng) {
  auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int kind = uniform(0, 99);
  if (kind < 60) return {uniform(8, 32), uniform(8, 32)};
  if (kind < 88) return {uniform(24, 96), uniform(24, 96)};
  if (kind < 96) return {uniform(64, 256), uniform(64, 256)};
  const int thin = uniform(4, 24), length = uniform(80, 300);
  return uniform(0, 1) ? Size{thin, length} : Size{length, thin};
}

int64_t cellArea(const std::vector<Size>& images) {
  int64_t sum = 0;
  for (const Size s : images) sum += int64_t{s.w + 2 * kPadding} * (s.h + 2 * kPadding);
  return sum;
}

std::vector<Size> mixed(int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Size> images;
  for (int k = 0; k < count; ++k) images.push_back(mixedSprite(rng));
  return images;
}

// Mixed sprites until the cells just pass 2048 x 2048: the page that holds them is twice that.
std::vector<Size> justOver2048(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Size> images;
  while (cellArea(images) <= 2048 * 2048 + 2048 * 2048 / 50) images.push_back(mixedSprite(rng));
  return images;
}

std::vector<Size> uniformSquareish(int count, int lo, int hi, uint32_t seed) {
  std::mt19937 rng(seed);
  auto uniform = [&rng](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
  std::vector<Size> images;
  for (int k = 0; k < count; ++k) images.push_back({uniform(lo, hi), uniform(lo, hi)});
  return images;
}

Set makeSet(const std::string& name) {
  if (name == "mixed1k") return {"mixed1k", mixed(1000, 1001), 0};
  if (name == "mixed10k") return {"mixed10k", mixed(10000, 1002), 0};
  if (name == "over2048") return {"over2048", justOver2048(1003), 0};
  if (name == "glyphs") return {"glyphs", uniformSquareish(5000, 6, 24, 1004), 0};
  if (name == "large") return {"large", uniformSquareish(300, 128, 512, 1005), 0};
  if (name == "mixed100k") return {"mixed100k", mixed(100000, 1006), 8192};
  return {nullptr, {}, 0};
}

std::vector<Size> cellsOf(const std::vector<Size>& images) {
  std::vector<Size> cells;
  for (const Size s : images) cells.push_back({s.w + 2 * kPadding, s.h + 2 * kPadding});
  return cells;
}

const char* ruleName(pack::SizeRule rule) {
  switch (rule) {
    case pack::SizeRule::SquarePot: return "squarepot";
    case pack::SizeRule::Pot: return "pot";
    case pack::SizeRule::Any: return "any";
  }
  return "?";
}

struct Row {
  std::string pages;  // "W x H" of page 0, and how many more
  int64_t pageArea = 0;
  size_t pageCount = 0;
  double ms = 0;
};

Row runLayout(const Set& set, bool maxrects, pack::SizeRule rule) {
  const std::vector<Size> cells = cellsOf(set.images);
  const auto start = std::chrono::steady_clock::now();
  const pack::Packing l =
      pack::layOut(cells, rule, set.maxSize,
                   maxrects ? pack::BinFiller(pack::maxrects::fillBinBest) : pack::BinFiller(pack::fillBin));
  Row row;
  row.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  for (const vorpak::Page& p : l.pages) row.pageArea += int64_t{p.width} * p.height;
  row.pageCount = l.pages.size();
  row.pages = std::to_string(l.pages[0].width) + "x" + std::to_string(l.pages[0].height);
  if (l.pages.size() > 1) row.pages += " +" + std::to_string(l.pages.size() - 1);
  return row;
}

Row runMakeAtlas(const Set& set) {
  const std::vector<Size> cells = cellsOf(set.images);
  const auto start = std::chrono::steady_clock::now();
  const int32_t side = pack::packAtlas(cells).pages.front().width;
  Row row;
  row.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  row.pageArea = int64_t{side} * side;
  row.pageCount = 1;
  row.pages = std::to_string(side) + "x" + std::to_string(side);
  return row;
}

void print(const Set& set, const char* packer, const char* rule, const Row& row) {
  const int64_t cells = cellArea(set.images);
  std::printf("%-10s %7zu %-11s %-10s %-16s %12lld %8.2f%% %10.1f\n", set.name, set.images.size(), packer,
              rule, row.pages.c_str(), static_cast<long long>(row.pageArea), 100.0 * cells / row.pageArea,
              row.ms);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const pack::SizeRule rules[] = {pack::SizeRule::SquarePot, pack::SizeRule::Pot, pack::SizeRule::Any};
  if (argc == 4) {
    const Set set = makeSet(argv[1]);
    const bool maxrects = std::strcmp(argv[2], "maxrects") == 0;
    for (const pack::SizeRule rule : rules)
      if (std::strcmp(argv[3], ruleName(rule)) == 0 && set.name) {
        print(set, argv[2], argv[3], runLayout(set, maxrects, rule));
        return 0;
      }
    std::fprintf(stderr, "usage: vorpak_density [SET PACKER RULE]\n");
    return 2;
  }
  std::printf("%-10s %7s %-11s %-10s %-16s %12s %9s %10s\n", "set", "images", "packer", "rule",
              "page 0 (+more)", "atlas area", "density", "ms");
  for (const char* name : {"mixed1k", "mixed10k", "over2048", "glyphs", "large", "mixed100k"}) {
    const Set set = makeSet(name);
    if (set.maxSize == 0) print(set, "makeAtlas", "squarepot", runMakeAtlas(set));
    for (const bool maxrects : {false, true})
      for (const pack::SizeRule rule : rules)
        print(set, maxrects ? "maxrects" : "guillotine", ruleName(rule), runLayout(set, maxrects, rule));
  }
  return 0;
}

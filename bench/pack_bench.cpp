// Sorting, sizing and packing (pack::packAtlas) on lists of cells with the size mixes
// atlases meet in practice.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "pack/guillotine.h"
#include "sheet/sprite.h"
#include "sprite_mixes.h"

namespace {

void BM_MakeAtlas(benchmark::State& state) {
  const int64_t count = state.range(0);
  const auto mix = static_cast<Mix>(state.range(1));
  const bool rotate = state.range(2) != 0;
  std::vector<pack::Cell> cells;
  for (const vorpak::Sprite& a : makeList(count, mix))
    cells.push_back({a.cellWidth(), a.cellHeight(), rotate});
  int32_t side = 0;
  for (auto _ : state) {
    const pack::Packing packing = pack::packAtlas(cells);
    side = packing.pages.front().width;
    benchmark::DoNotOptimize(packing.places.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["side"] = side;
  state.SetLabel(std::string(mix == kIcons ? "icons" : "sprites") + (rotate ? " rot" : " norot"));
}

// With repetitions, the fastest run is the one least disturbed by other work on the machine.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_MakeAtlas)
    ->ComputeStatistics("min", fastest)
    ->ArgNames({"cells", "mix", "rotate"})
    ->ArgsProduct({{1000, 10000, 100000}, {kIcons, kSprites}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Sorting, sizing and packing (guillotine::makeAtlas) on lists of cells with the size mixes
// atlases meet in practice. Every iteration packs a fresh copy, as makeAtlas turns and reorders.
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
  const std::vector<vorpak::Sprite> source = makeList(count, mix);
  int32_t side = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<vorpak::Sprite> list = source;
    state.ResumeTiming();
    side = guillotine::makeAtlas(list, rotate);
    benchmark::DoNotOptimize(list.data());
    state.PauseTiming();
    list = {};  // freeing the copy is not part of packing
    state.ResumeTiming();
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

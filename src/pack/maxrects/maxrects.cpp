/*
 * Packs cells into a bin under one given rule, or under every rule in kAllRules, keeping the trial
 * that covers the most area; both ways share makeOrder, startSpots and Bin.
 */
#include "pack/maxrects/maxrects.h"

#include <algorithm>
#include <bit>
#include <string>
#include <tuple>
#include <unordered_map>

#include "pack/maxrects/bin.h"
#include "platform/threads.h"

namespace pack::maxrects {

const char* ruleName(Rule rule) {
  switch (rule) {
    case Rule::BestShortSideFit: return "short-side";
    case Rule::BestLongSideFit: return "long-side";
    case Rule::BestAreaFit: return "area";
    case Rule::BottomLeft: return "bottom-left";
    case Rule::ContactPoint: return "contact";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

// Cells that find no room keep placed false. Bin holds order by reference, so order must outlive
// the fill.
void fillBin(std::span<const Cell> cells, int32_t width, int32_t height, Rule rule, std::vector<Spot>& out) {
  const Order order = makeOrder(cells, width, height);
  startSpots(cells, out);
  Bin(cells, order, width, height, rule).fill(out);
}

void fillBinBest(std::span<const Cell> cells, int32_t width, int32_t height, std::vector<Spot>& out) {
  const Order order = makeOrder(cells, width, height);
  // One result per rule: each job writes only its own, so no lock is needed.
  std::array<std::vector<Spot>, kAllRules.size()> trials;
  auto run = [&](size_t r) {
    startSpots(cells, trials[r]);
    Bin(cells, order, width, height, kAllRules[r]).fill(trials[r]);
  };
  // The rules share nothing but the order, so they run side by side; the choice below does
  // not depend on which finishes first. Short lists are not worth threads.
  vorpak::runJobs(trials.size(), order.cells.size() < 256 ? 1 : trials.size(), run);

  // Starting at -1 lets the first trial win even with area 0, so out is always replaced.
  int64_t bestArea = -1, bestBox = 0;
  for (std::vector<Spot>& trial : trials) {
    int64_t area = 0, right = 0, bottom = 0;
    for (size_t k = 0; k < cells.size(); ++k) {
      if (!trial[k].placed) continue;
      const int64_t w = trial[k].rotated ? cells[k].h : cells[k].w,
                    h = trial[k].rotated ? cells[k].w : cells[k].h;
      area = saturatingAdd(area, w * h);
      // Zero-sized cells count as placed but must not stretch the box.
      if (w > 0 && h > 0) {
        right = std::max(right, trial[k].x + w);
        bottom = std::max(bottom, trial[k].y + h);
      }
    }
    const int64_t box = right * bottom;
    // At equal area, a used box of 10 x 10 beats 10 x 12; a full tie keeps the earlier rule.
    if (area > bestArea || (area == bestArea && box < bestBox)) {
      bestArea = area;
      bestBox = box;
      out.swap(trial);
    }
  }
}

}  // namespace pack::maxrects

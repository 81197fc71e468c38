#include "pack/polygon.h"

#include <algorithm>
#include <climits>
#include <numeric>

#include "pack/outline.h"
#include "platform/error.h"

namespace pack {

namespace {

struct Rest {
  int32_t x = 0, y = INT32_MAX;  // INT32_MAX: none
};

// The highest place (then the leftmost) where the outline rests on the skyline within the bin,
// if one is higher than `best`; else best. Each column is checked in the order of how high it
// reaches, so a place that cannot win is given up after a few columns.
Rest restOf(const Outline& o, const std::vector<int32_t>& sky, int32_t binHeight, Rest best) {
  const auto width = static_cast<int32_t>(sky.size());
  if (o.width > width || o.height > binHeight) return best;
  // A rest this low or lower would leave the bin.
  const int32_t bound = std::min(best.y, binHeight - o.height + 1);
  int32_t found = bound;
  const int32_t* top = o.top.data();
  for (int32_t x = 0; x + o.width <= width; ++x) {
    const int32_t* column = sky.data() + x;
    int32_t y = 0;
    for (const int32_t c : o.columns) {
      y = std::max(y, column[c] - top[c]);
      if (y >= found) break;
    }
    if (y < found) {
      found = y;
      best = {x, y};
    }
  }
  return best;
}

}  // namespace

void fillBinOutlines(std::span<const Cell> cells, int32_t w, int32_t h, std::vector<Spot>& out) {
  refuseNegativeCells(cells);
  out.assign(cells.size(), Spot{});
  if (w <= 0 || h <= 0) return;
  std::vector<int32_t> order(cells.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    const Cell &ca = cells[static_cast<size_t>(a)], &cb = cells[static_cast<size_t>(b)];
    return std::pair{std::max(ca.w, ca.h), std::min(ca.w, ca.h)} >
           std::pair{std::max(cb.w, cb.h), std::min(cb.w, cb.h)};
  });
  std::vector<int32_t> sky(static_cast<size_t>(w), 0);
  for (const int32_t k : order) {
    const Cell& cell = cells[static_cast<size_t>(k)];
    vorpak::enforce(cell.shape != nullptr);
    const Outline& upright = cell.shape->upright;
    const Outline& turned = cell.shape->turned;
    vorpak::enforce(upright.width == cell.w && upright.height == cell.h);
    const Rest standing = restOf(upright, sky, h, {});
    const Rest lying = cell.mayTurn ? restOf(turned, sky, h, standing) : standing;
    const bool rotated = lying.y < standing.y || (lying.y == standing.y && lying.x < standing.x);
    const Rest at = rotated ? lying : standing;
    if (at.y == INT32_MAX) continue;  // no rest inside the bin
    const Outline& o = rotated ? turned : upright;
    for (const int32_t c : o.columns) {
      int32_t& s = sky[static_cast<size_t>(at.x + c)];
      s = std::max(s, at.y + o.bottom[static_cast<size_t>(c)] + 1);
    }
    out[static_cast<size_t>(k)] = {at.x, at.y, rotated, true};
  }
}

}  // namespace pack

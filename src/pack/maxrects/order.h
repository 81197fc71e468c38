// pack/maxrects: the MaxRects packer (maxrects.h) and its parts, kept apart from the rest of
// pack/ in namespace pack::maxrects: only maxrects.cpp includes the parts. Uses pack's
// geometry and platform; nothing above.
//
// MaxRects, part 1 of 3: the order in which cells are placed (largest first), shared by every
// rule of one bin, and the staircase that tells whether any waiting cell could use a free
// rectangle of a given size. See maxrects.h for the whole.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pack/maxrects/maxrects.h"
#include "platform/error.h"

namespace pack::maxrects {

// The cells to place, in placing order: largest first (long side, then short side, then
// list order). Cells with a zero side and cells the bin cannot hold are not in it. Shared by
// every rule of one bin.
struct Order {
  std::vector<int32_t> cells;  // indices into the caller's list
  // A cell that may turn fits a rectangle when its short side fits the short side and its
  // long side the long side; one that may not, when width and height fit as they stand. key
  // and value are those two sides, by position in the order.
  std::vector<int32_t> key, value;
  std::vector<uint8_t> turns;  // by position: the cell may turn
  std::vector<int32_t> byKey;  // positions in the order, smallest key first
};

inline Order makeOrder(std::span<const Cell> cells, int32_t width, int32_t height) {
  pack::refuseNegativeCells(cells);
  std::vector<std::pair<uint64_t, int32_t>> sorted;
  for (size_t k = 0; k < cells.size(); ++k) {
    const Cell c = cells[k];
    const bool fits = (c.w <= width && c.h <= height) || (c.mayTurn && c.h <= width && c.w <= height);
    if (c.w == 0 || c.h == 0 || !fits) continue;
    const auto longSide = static_cast<uint64_t>(std::max(c.w, c.h)),
               shortSide = static_cast<uint64_t>(std::min(c.w, c.h));
    sorted.emplace_back(~(longSide << 32 | shortSide), static_cast<int32_t>(k));
  }
  std::sort(sorted.begin(), sorted.end());
  Order order;
  for (const auto& [_, k] : sorted) {
    const Cell c = cells[k];
    order.cells.push_back(k);
    order.key.push_back(c.mayTurn ? std::min(c.w, c.h) : c.w);
    order.value.push_back(c.mayTurn ? std::max(c.w, c.h) : c.h);
    order.turns.push_back(c.mayTurn);
  }
  std::vector<std::pair<int32_t, int32_t>> byKey;
  for (size_t p = 0; p < order.cells.size(); ++p) byKey.emplace_back(order.key[p], static_cast<int32_t>(p));
  std::sort(byKey.begin(), byKey.end());
  for (const auto& [_, p] : byKey) order.byKey.push_back(p);
  return order;
}

// Tells whether any cell still waiting could use a free rectangle of a given size, so that
// slivers no waiting cell fits leave the free list for good. Built from the cells at and
// after some position of the order; one built earlier answers yes more often, never wrongly no.
// The cells that may turn and those that may not are counted apart, as they fit differently.
class Staircase {
 public:
  explicit Staircase(const Order& order) : order_(order) {}

  void rebuild(size_t from) {
    turning_.clear();
    fixed_.clear();
    for (const int32_t p : order_.byKey)
      if (static_cast<size_t>(p) >= from)
        (order_.turns[p] ? turning_ : fixed_).add(order_.key[p], order_.value[p]);
    turning_.finish();
    fixed_.finish();
  }

  // True when some waiting cell fits w x h.
  bool usable(int32_t w, int32_t h) const {
    return turning_.usable(std::min(w, h), std::max(w, h)) || fixed_.usable(w, h);
  }

 private:
  // One kind of cell: for a key limit, the least value among the cells within it.
  class Steps {
   public:
    void clear() {
      keys_.clear();
      minValue_.clear();
    }
    // Keys come smallest first.
    void add(int32_t k, int32_t v) {
      if (!keys_.empty() && keys_.back() == k) {
        minValue_.back() = std::min(minValue_.back(), v);
      } else {
        keys_.push_back(k);
        minValue_.push_back(minValue_.empty() ? v : std::min(minValue_.back(), v));
      }
    }
    void finish() {
      // Small keys, the common case, answer from a table.
      const int32_t tableSize = keys_.empty() ? 0 : std::min<int32_t>(kTable, keys_.back() + 1);
      table_.assign(static_cast<size_t>(tableSize), INT32_MAX);
      for (size_t i = 0; i < keys_.size() && keys_[i] < tableSize; ++i) table_[keys_[i]] = minValue_[i];
      for (int32_t k = 1; k < tableSize; ++k) table_[k] = std::min(table_[k], table_[k - 1]);
    }
    bool usable(int32_t k, int32_t v) const {
      if (static_cast<size_t>(k) < table_.size()) return table_[k] <= v;
      const auto at = std::upper_bound(keys_.begin(), keys_.end(), k);
      return at != keys_.begin() && minValue_[at - keys_.begin() - 1] <= v;
    }

   private:
    static constexpr int32_t kTable = 1024;
    std::vector<int32_t> keys_, minValue_;  // minValue_[i]: least value among cells with key <= keys_[i]
    std::vector<int32_t> table_;            // table_[k]: least value among cells with key <= k
  };

  const Order& order_;
  Steps turning_, fixed_;
};

}  // namespace pack::maxrects

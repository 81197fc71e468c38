#include "sheet/sprite.h"

#include <utility>

namespace vorpak {

namespace {

struct Range {
  size_t lo, hi;  // hi is one past the last record
};

constexpr size_t kInsertionLimit = 7;

void insertionSort(std::vector<Sprite>& v, size_t lo, size_t hi) {
  for (size_t k = lo + 1; k < hi; ++k)
    for (size_t p = k; p > lo && v[p - 1].compare(v[p]) > 0; --p) std::swap(v[p - 1], v[p]);
}

// Partitions [lo, hi) around a median-of-three pivot and returns the pivot's final index j
// and the start i of the part after it.
std::pair<size_t, size_t> partition(std::vector<Sprite>& v, size_t lo, size_t hi) {
  std::swap(v[lo + (hi - lo) / 2], v[lo]);
  size_t i = lo + 1;
  size_t j = hi - 1;
  if (v[i].compare(v[j]) > 0) std::swap(v[i], v[j]);
  if (v[lo].compare(v[j]) > 0) std::swap(v[lo], v[j]);
  if (v[i].compare(v[lo]) > 0) std::swap(v[i], v[lo]);
  // The median of three leaves sentinels at both ends, so the scans stay in range;
  // the bounds tests only guard against a comparison that is not a consistent order.
  for (;;) {
    do ++i;
    while (i < hi - 1 && v[i].compare(v[lo]) < 0);
    do --j;
    while (j > lo && v[j].compare(v[lo]) > 0);
    if (i > j) break;
    std::swap(v[i], v[j]);
  }
  std::swap(v[lo], v[j]);
  return {j, i};
}

}  // namespace

void sortSprites(std::vector<Sprite>& assigns) {
  std::vector<Range> postponed;
  Range current{0, assigns.size()};
  for (;;) {
    while (current.hi - current.lo > kInsertionLimit) {
      const auto [j, i] = partition(assigns, current.lo, current.hi);
      // Go on with the smaller side and postpone the larger one, which bounds the stack.
      if (j - current.lo > current.hi - i) {
        postponed.push_back({current.lo, j});
        current = {i, current.hi};
      } else {
        postponed.push_back({i, current.hi});
        current = {current.lo, j};
      }
    }
    insertionSort(assigns, current.lo, current.hi);
    if (postponed.empty()) return;
    current = postponed.back();
    postponed.pop_back();
  }
}

}  // namespace vorpak

#include "pack/polygon.h"

#include <algorithm>
#include <array>
#include <climits>
#include <numeric>
#include <utility>

#include "pack/outline.h"
#include "platform/error.h"

namespace pack {

namespace {

// How many of the waiting cells (largest first) are tried for each place: the one that rests
// highest goes there, so a smaller one may fill a gap before the next large one. On the
// benchmark's emoji 20 took 0.970 of the rectangles' page area, 16 0.980, 24 0.975.
constexpr size_t kWindow = 20;

// Unbounded fills kept, by width, for the page search's trials.
constexpr size_t kRecentWidths = 4;

struct Rest {
  int32_t x = 0, y = INT32_MAX;  // INT32_MAX: none
};

// The first free row of every column, and the lowest of them in each block of kBlock columns,
// so that a search skips a block where nothing can rest higher than what it has found.
constexpr int32_t kBlock = 16;
struct Skyline {
  std::vector<int32_t> rows, blockLowest;

  explicit Skyline(int32_t width)
      : rows(static_cast<size_t>(width), 0),
        blockLowest(static_cast<size_t>((width + kBlock - 1) / kBlock), 0) {}
  void raise(int32_t column, int32_t row) {
    int32_t& r = rows[static_cast<size_t>(column)];
    r = std::max(r, row);
  }
  // After raising columns from..to-1.
  void settle(int32_t from, int32_t to) {
    for (int32_t b = from / kBlock; b * kBlock < to; ++b) {
      const auto end = std::min<size_t>(rows.size(), static_cast<size_t>(b + 1) * kBlock);
      blockLowest[static_cast<size_t>(b)] =
          *std::min_element(rows.begin() + b * kBlock, rows.begin() + static_cast<std::ptrdiff_t>(end));
    }
  }
};

// The place (the leftmost of the highest) where the outline rests highest on the skyline (the
// first free row of every column) with its bottom at most at row `limit`, if it rests higher
// than `best`; else best. Places are taken kBlock at a time: a few probe columns spread over
// the outline, against the lowest skyline rows under them, bound how high any of the block's
// places can rest, so most blocks are given up at once. Each place left is checked column by
// column in the order of how high they reach, and given up once it cannot win.
Rest restOf(const Outline& o, const Skyline& skyline, int32_t limit, Rest best) {
  const std::vector<int32_t>& sky = skyline.rows;
  const auto width = static_cast<int32_t>(sky.size());
  if (o.width > width || o.height > limit) return best;
  const int32_t lowest = limit - o.height;  // the lowest row its top may take
  if (o.columns.empty()) return best.y > 0 ? Rest{0, 0} : best;
  const int32_t* top = o.top.data();
  // The highest-reaching column of each quarter of the box.
  constexpr int kProbes = 4;
  std::array<int32_t, kProbes> probe{};
  int probes = 0;
  for (int q = 0; q < kProbes; ++q) {
    int32_t pick = -1;
    for (int32_t c = o.width * q / kProbes; c < o.width * (q + 1) / kProbes; ++c)
      if (o.bottom[static_cast<size_t>(c)] >= 0 && (pick < 0 || top[c] < top[pick])) pick = c;
    if (pick >= 0) probe[static_cast<size_t>(probes++)] = pick;
  }
  const int32_t* blockLowest = skyline.blockLowest.data();
  for (int32_t from = 0; from + o.width <= width; from += kBlock) {
    const int32_t last = std::min(from + kBlock - 1, width - o.width);
    int32_t bound = 0;
    for (int q = 0; q < probes; ++q) {
      const int32_t c = probe[static_cast<size_t>(q)];
      bound = std::max(bound,
                       std::min(blockLowest[(from + c) / kBlock], blockLowest[(last + c) / kBlock]) - top[c]);
    }
    if (bound >= best.y) continue;
    for (int32_t x = from; x <= last; ++x) {
      const int32_t* under = sky.data() + x;
      int32_t y = 0;
      for (const int32_t c : o.columns) {
        y = std::max(y, under[c] - top[c]);
        if (y >= best.y) break;
      }
      if (y <= lowest && y < best.y) best = {x, y};
    }
  }
  return best;
}

// What is known of where one orientation of a waiting cell rests highest. The skyline only
// ever rises, so a row found once stays a lower bound; a rest found stays the cell's rest (the
// leftmost of the highest) until something is placed over its box.
struct Known {
  Rest rest;          // when exact: the rest itself
  int32_t bound = 0;  // otherwise: its row is at least this
  bool exact = false;
};

// The mean first covered row of an outline's columns: where its upper edge lies in its box.
int32_t meanTop(const Outline& o) {
  if (o.columns.empty()) return 0;
  int64_t sum = 0;
  for (const int32_t c : o.columns) sum += o.top[static_cast<size_t>(c)];
  return static_cast<int32_t>(sum / static_cast<int64_t>(o.columns.size()));
}

// Every cell placed in a bin of width w without a bottom, in the order the cells came: where
// each rests, and whether it turned.
std::vector<Spot> fillUnbounded(std::span<const Cell> cells, int32_t w) {
  std::vector<Spot> out(cells.size());
  std::vector<int32_t> waiting(cells.size());
  std::iota(waiting.begin(), waiting.end(), 0);
  const auto area = [&](int32_t k) { return cells[static_cast<size_t>(k)].shape->upright.area; };
  std::stable_sort(waiting.begin(), waiting.end(), [&](int32_t a, int32_t b) { return area(a) > area(b); });
  std::vector<std::array<Known, 2>> known(cells.size());
  std::vector<std::array<int32_t, 2>> lift(cells.size());
  for (size_t k = 0; k < cells.size(); ++k)
    lift[k] = {meanTop(cells[k].shape->upright), meanTop(cells[k].shape->turned)};
  Skyline sky(w);
  while (!waiting.empty()) {
    // The winner is the lowest score (the row its upper edge comes to on average), the first in
    // waiting order among equals. Rests still known are looked at first, so that searching the
    // others can give up early.
    const size_t window = std::min(waiting.size(), kWindow);
    int64_t bestScore = INT64_MAX;
    size_t chosen = 0;
    bool rotated = false;
    for (const bool exactPass : {true, false})
      for (size_t i = 0; i < window; ++i) {
        const auto k = static_cast<size_t>(waiting[i]);
        for (const bool turned : {false, true}) {
          if (turned && !cells[k].mayTurn) break;
          Known& known_ = known[k][turned];
          if (known_.exact != exactPass) continue;
          // Rows from this one on lose to the best so far.
          const bool earlier = i < chosen || (i == chosen && turned < rotated);
          const int64_t limit = bestScore == INT64_MAX ? INT32_MAX : bestScore + earlier - lift[k][turned];
          if ((known_.exact ? known_.rest.y : known_.bound) >= limit) continue;
          if (!known_.exact) {
            const Outline& o = turned ? cells[k].shape->turned : cells[k].shape->upright;
            const Rest r =
                restOf(o, sky, kMaxSide, Rest{0, static_cast<int32_t>(std::max<int64_t>(limit, 0))});
            if (r.y >= limit) {
              known_.bound = static_cast<int32_t>(std::max<int64_t>(limit, 0));
              continue;
            }
            known_ = {r, r.y, true};
          }
          bestScore = int64_t{known_.rest.y} + lift[k][turned], chosen = i, rotated = turned;
        }
      }
    if (bestScore == INT64_MAX) {
      // Wider than the bin in every orientation they may take.
      waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(window));
      continue;
    }
    const int32_t k = waiting[chosen];
    waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(chosen));
    const Shape& shape = *cells[static_cast<size_t>(k)].shape;
    const Outline& o = rotated ? shape.turned : shape.upright;
    const Rest at = known[static_cast<size_t>(k)][rotated].rest;
    for (const int32_t c : o.columns) sky.raise(at.x + c, at.y + o.bottom[static_cast<size_t>(c)] + 1);
    sky.settle(at.x, at.x + o.width);
    out[static_cast<size_t>(k)] = {at.x, at.y, rotated, true};
    // Rests whose boxes reach over the columns just raised may have sunk.
    const int64_t from = at.x, to = int64_t{at.x} + o.width;
    for (size_t i = 0; i < std::min(waiting.size(), kWindow); ++i) {
      const Shape& other = *cells[static_cast<size_t>(waiting[i])].shape;
      for (const bool turned : {false, true}) {
        Known& kn = known[static_cast<size_t>(waiting[i])][turned];
        const int32_t ow = turned ? other.turned.width : other.upright.width;
        if (kn.exact && kn.rest.x < to && int64_t{kn.rest.x} + ow > from) kn.exact = false;
      }
    }
  }
  return out;
}

// What the cells are, outlines included, for knowing a trial of the same cells again (the
// outlines' addresses would not do: a later run's may come at the same ones).
uint64_t cellsKey(std::span<const Cell> cells, int32_t w) {
  uint64_t key = 1469598103934665603ull ^ static_cast<uint32_t>(w);
  const auto mix = [&key](uint64_t v) { key = (key ^ v) * 1099511628211ull; };
  for (const Cell& c : cells) {
    mix(static_cast<uint32_t>(c.w));
    mix(static_cast<uint32_t>(c.h));
    mix(c.mayTurn);
    for (const Outline* o : {&c.shape->upright, &c.shape->turned}) {
      mix(static_cast<uint32_t>(o->width));
      for (size_t k = 0; k < o->top.size(); ++k)
        mix(static_cast<uint64_t>(static_cast<uint32_t>(o->top[k])) << 32 |
            static_cast<uint32_t>(o->bottom[k]));
    }
  }
  return key;
}

}  // namespace

void fillBinOutlines(std::span<const Cell> cells, int32_t w, int32_t h, std::vector<Spot>& out) {
  refuseNegativeCells(cells);
  out.assign(cells.size(), Spot{});
  if (w <= 0 || h <= 0) return;
  for (const Cell& cell : cells) {
    vorpak::enforce(cell.shape != nullptr);
    vorpak::enforce(cell.shape->upright.width == cell.w && cell.shape->upright.height == cell.h);
  }
  // The page search tries several heights of one width; they differ only in where they cut.
  struct Filled {
    uint64_t key;
    size_t count;
    std::vector<Spot> spots;
  };
  thread_local std::vector<Filled> recent;
  const uint64_t key = cellsKey(cells, w);
  auto found = std::find_if(recent.begin(), recent.end(),
                            [&](const Filled& f) { return f.key == key && f.count == cells.size(); });
  if (found == recent.end()) {
    if (recent.size() == kRecentWidths) recent.erase(recent.begin());
    recent.push_back({key, cells.size(), fillUnbounded(cells, w)});
    found = recent.end() - 1;
  }
  out = found->spots;
  for (size_t k = 0; k < cells.size(); ++k) {
    Spot& s = out[k];
    const int64_t height = s.rotated ? cells[k].w : cells[k].h;
    if (s.placed && s.y + height > h) s = Spot{};
  }
}

}  // namespace pack

#include "pack/polygon.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <climits>
#include <numeric>
#include <optional>
#include <utility>

#include "pack/outline.h"
#include "platform/error.h"
#include "platform/threads.h"

namespace pack {

namespace {

// How many of the waiting cells (largest first) are tried for each place: the one that rests
// highest goes there, so a smaller one may fill a gap before the next large one.
constexpr size_t kWindow = 16;

// From this many cells on, each step's window is searched on up to kMostThreads threads: a few
// steps' searches cost less than waking them.
constexpr size_t kThreadedFrom = 64;
constexpr size_t kMostThreads = 8;

// Unbounded fills kept, by width, for the page search's trials.
constexpr size_t kRecentWidths = 4;

struct Rest {
  int32_t x = 0, y = 0;
  int32_t score = INT32_MAX;  // the row it rests at; INT32_MAX: none
};

// The place (the leftmost of the highest) where the outline rests highest on the skyline (the
// first free row of every column) with its bottom at most at row `limit`, if it rests higher
// than `best`; else best. Each place is checked column by column in the order of how high they
// reach, so one that cannot win is given up after a few columns.
Rest restOf(const Outline& o, const std::vector<int32_t>& sky, int32_t limit, Rest best) {
  const auto width = static_cast<int32_t>(sky.size());
  if (o.width > width || o.height > limit) return best;
  const int32_t lowest = limit - o.height;  // the lowest row its top may take
  if (o.columns.empty()) return best.score > 0 ? Rest{0, 0, 0} : best;
  const int32_t* top = o.top.data();
  for (int32_t x = 0; x + o.width <= width; ++x) {
    const int32_t* under = sky.data() + x;
    int32_t y = 0;
    for (const int32_t c : o.columns) {
      y = std::max(y, under[c] - top[c]);
      if (y >= best.score) break;
    }
    if (y <= lowest && y < best.score) best = {x, y, y};
  }
  return best;
}

// The best of a share of the window's (cell, orientation) entries.
struct Found {
  Rest rest;
  size_t entry = 0;  // 2 * place in the window + turned
};

// Of the window's entries e with e % step == first, the one resting best (the first of equal
// ones) and where. Entries are (cell, orientation) pairs in the window's order.
Found bestOf(std::span<const Cell> cells, const std::vector<int32_t>& waiting, size_t window,
             const std::vector<int32_t>& sky, size_t first, size_t step) {
  Found found;
  for (size_t e = first; e < 2 * window; e += step) {
    const Cell& cell = cells[static_cast<size_t>(waiting[e / 2])];
    const bool turned = e % 2;
    if (turned && !cell.mayTurn) continue;
    const Rest r = restOf(turned ? cell.shape->turned : cell.shape->upright, sky, kMaxSide, found.rest);
    if (r.score < found.rest.score) found = {r, e};
  }
  return found;
}

// Every cell placed in a bin of width w without a bottom, in the order the cells came: where
// each rests, and whether it turned. The window's entries are searched on several threads, each
// its share; the first best entry wins, so the places are the same whatever the count.
std::vector<Spot> fillUnbounded(std::span<const Cell> cells, int32_t w) {
  std::vector<Spot> out(cells.size());
  std::vector<int32_t> waiting(cells.size());
  std::iota(waiting.begin(), waiting.end(), 0);
  const auto area = [&](int32_t k) { return cells[static_cast<size_t>(k)].shape->upright.area; };
  std::stable_sort(waiting.begin(), waiting.end(), [&](int32_t a, int32_t b) { return area(a) > area(b); });
  std::vector<int32_t> sky(static_cast<size_t>(w), 0);

  // The helpers wait at the barrier for each step's window, search their shares, and meet the
  // caller again at the barrier once done; `over` sends them home.
  const size_t wanted =
      cells.size() >= kThreadedFrom ? std::min<size_t>(vorpak::threadCount(), kMostThreads) : 1;
  std::vector<Found> shares(wanted);
  size_t window = 0;
  bool over = false;
  std::atomic<size_t> claimed{1};
  std::atomic<bool> go{false};
  std::optional<std::barrier<>> meet;
  size_t team = 1;
  const auto helper = [&] {
    const size_t t = claimed.fetch_add(1);
    go.wait(false);
    if (t >= team) return;
    for (;;) {
      meet->arrive_and_wait();
      if (over) return;
      shares[t] = bestOf(cells, waiting, window, sky, t, team);
      meet->arrive_and_wait();
    }
  };
  vorpak::Helpers helpers(wanted - 1, helper);
  team = helpers.started() + 1;
  meet.emplace(static_cast<std::ptrdiff_t>(team));
  go = true;
  go.notify_all();

  while (!waiting.empty()) {
    window = std::min(waiting.size(), kWindow);
    if (team > 1) meet->arrive_and_wait();
    shares[0] = bestOf(cells, waiting, window, sky, 0, team);
    if (team > 1) meet->arrive_and_wait();
    Found best = shares[0];
    for (size_t t = 1; t < team; ++t)
      if (shares[t].rest.score < best.rest.score ||
          (shares[t].rest.score == best.rest.score && shares[t].entry < best.entry))
        best = shares[t];
    if (best.rest.score == INT32_MAX) {
      // Wider than the bin in every orientation they may take.
      waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(window));
      continue;
    }
    const int32_t k = waiting[best.entry / 2];
    const bool rotated = best.entry % 2;
    waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(best.entry / 2));
    const Shape& shape = *cells[static_cast<size_t>(k)].shape;
    const Outline& o = rotated ? shape.turned : shape.upright;
    for (const int32_t c : o.columns) {
      int32_t& row = sky[static_cast<size_t>(best.rest.x + c)];
      row = std::max(row, best.rest.y + o.bottom[static_cast<size_t>(c)] + 1);
    }
    out[static_cast<size_t>(k)] = {best.rest.x, best.rest.y, rotated, true};
  }
  over = true;
  if (team > 1) meet->arrive_and_wait();
  return out;
}

// What the cells are, for knowing a trial of the same cells again.
uint64_t cellsKey(std::span<const Cell> cells, int32_t w) {
  uint64_t key = 1469598103934665603ull ^ static_cast<uint32_t>(w);
  for (const Cell& c : cells)
    for (const uint64_t v : {uint64_t(uint32_t(c.w)), uint64_t(uint32_t(c.h)), uint64_t(c.mayTurn),
                             uint64_t(reinterpret_cast<uintptr_t>(c.shape))})
      key = (key ^ v) * 1099511628211ull;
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

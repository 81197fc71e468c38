#include "pack/layout.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "pack/geometry.h"
#include "pack/outline.h"
#include "platform/error.h"

namespace pack {

namespace {

// The power-of-two side for v, at most the largest page side.
int32_t powerOfTwoAtLeast(int64_t v) {
  return static_cast<int32_t>(nextPowerOfTwo(static_cast<uint32_t>(std::clamp<int64_t>(v, 0, kMaxSide))));
}

std::string sizeText(int64_t w, int64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// What a list of cells needs from any page that holds them all.
struct Needs {
  int64_t area = 0;
  int32_t minWidth = 1, minHeight = 1;  // each side at least this
  int32_t longest = 1;                  // the longest cell side
};

Needs needsOf(std::span<const Cell> cells) {
  Needs n;
  for (const Cell c : cells) {
    // An outline covers less than its box: the columns' spans are what no packing can share.
    n.area = saturatingAdd(
        n.area, c.shape ? std::min(c.shape->upright.area, c.shape->turned.area) : int64_t{c.w} * c.h);
    n.longest = std::max({n.longest, c.w, c.h});
    if (c.mayTurn) {
      n.minWidth = std::max(n.minWidth, std::min(c.w, c.h));
      n.minHeight = std::max(n.minHeight, std::min(c.w, c.h));
    } else {
      n.minWidth = std::max(n.minWidth, c.w);
      n.minHeight = std::max(n.minHeight, c.h);
    }
  }
  return n;
}

// A page size cannot hold all cells when it is too small in area or a cell fits it in no
// allowed orientation.
bool couldHold(const Needs& n, std::span<const Cell> cells, int64_t w, int64_t h) {
  if (w * h < n.area || w < n.minWidth || h < n.minHeight) return false;
  for (const Cell c : cells)
    if (c.mayTurn && !(c.w <= w && c.h <= h) && !(c.h <= w && c.w <= h)) return false;
  return true;
}

// One filler call on a trial size and what came of it.
struct Trial {
  int32_t width = 0, height = 0;
  std::vector<Spot> spots;
  bool complete = false;
  int64_t usedWidth = 0, usedHeight = 0;  // extent of the placed cells
  int64_t placed = 0;
};

class PagePacker {
 public:
  PagePacker(std::span<const Cell> cells, SizeRule rule, int32_t limit, const BinFiller& fill)
      : cells_(cells), rule_(rule), limit_(limit), fill_(fill), needs_(needsOf(cells)) {}

  // The page for these cells: all of them on the rule's smallest page when one page of at
  // most limit x limit holds them, otherwise as many as the filler fits on the largest page.
  // The page is cut down to what its cells use, under the rule.
  Trial pack() {
    const int64_t pageArea = int64_t{limit_} * limit_;
    Trial* found = nullptr;
    if (needs_.area <= pageArea) {
      switch (rule_) {
        case SizeRule::SquarePot: found = searchSquare(); break;
        case SizeRule::Pot: found = searchPot(limit_); break;
        case SizeRule::Any: found = searchAnyOrPot(); break;
      }
    }
    Trial page = found ? std::move(*found) : std::move(attempt(limit_, limit_));
    shrink(page);
    return page;
  }

 private:
  Trial& attempt(int32_t w, int32_t h) {
    auto [at, fresh] = trials_.try_emplace({w, h});
    Trial& t = at->second;
    if (!fresh) return t;
    t.width = w;
    t.height = h;
    fill_(cells_, w, h, t.spots);
    vorpak::enforce(t.spots.size() == cells_.size());
    t.complete = true;
    for (size_t k = 0; k < cells_.size(); ++k) {
      const Spot& s = t.spots[k];
      if (!s.placed) {
        t.complete = false;
        continue;
      }
      ++t.placed;
      const int64_t cw = s.rotated ? cells_[k].h : cells_[k].w, ch = s.rotated ? cells_[k].w : cells_[k].h;
      t.usedWidth = std::max(t.usedWidth, s.x + cw);
      t.usedHeight = std::max(t.usedHeight, s.y + ch);
      vorpak::enforce(s.x >= 0 && s.y >= 0);  // a filler keeps its cells in the bin
    }
    vorpak::enforce(t.usedWidth <= w && t.usedHeight <= h);
    return t;
  }

  Trial* searchSquare() {
    const int64_t root = ceilSqrt(needs_.area);
    for (int64_t side = powerOfTwoAtLeast(std::max<int64_t>(root, needs_.longest)); side <= limit_;
         side *= 2) {
      Trial& t = attempt(static_cast<int32_t>(side), static_cast<int32_t>(side));
      if (t.complete) return &t;
    }
    return nullptr;
  }

  // Power-of-two sizes by rising area; within an area squarer shapes first, the wider
  // orientation before the taller. When every size of one shape fails, the longer shapes
  // of that area are skipped: a filler that cannot fill a squarer page of an area seldom
  // fills a longer one, and each trial is a whole packing.
  Trial* searchPot(int32_t limit) {
    int logArea = 0;
    while ((int64_t{1} << logArea) < needs_.area) ++logArea;
    const int logLimit = std::countr_zero(std::bit_floor(static_cast<uint32_t>(limit)));
    for (; logArea <= 2 * logLimit; ++logArea) {
      for (int skew = logArea % 2; skew <= logArea; skew += 2) {  // log2 of the long side over the short one
        const int logLong = (logArea + skew) / 2, logShort = (logArea - skew) / 2;
        if (logLong > logLimit) break;
        bool tried = false;
        for (const bool wide : {true, false}) {
          if (!wide && skew == 0) break;
          const int64_t w = int64_t{1} << (wide ? logLong : logShort),
                        h = int64_t{1} << (wide ? logShort : logLong);
          if (!couldHold(needs_, cells_, w, h)) continue;
          tried = true;
          Trial& t = attempt(static_cast<int32_t>(w), static_cast<int32_t>(h));
          if (t.complete) return &t;
        }
        if (tried) break;
      }
    }
    return nullptr;
  }

  // The smaller of what the free search and the power-of-two search find, cut to the extent
  // used: the free search tries few sizes, and a filler may fail all of them where a
  // power-of-two page, cut down, is smaller. A limit that the unlimited result stays within
  // changes nothing: the free search's trial sizes would otherwise depend on it.
  Trial* searchAnyOrPot() {
    if (limit_ < kMaxSide) {
      const int32_t limit = limit_;
      limit_ = kMaxSide;
      Trial* unlimited = searchAnyOrPot();
      limit_ = limit;
      if (unlimited && unlimited->usedWidth <= limit && unlimited->usedHeight <= limit) return unlimited;
    }
    Trial* any = searchAny();
    Trial* pot = searchPot(limit_);
    if (!any) return pot;
    if (!pot) return any;
    return pot->usedWidth * pot->usedHeight < any->usedWidth * any->usedHeight ? pot : any;
  }

  // Two widths around the square root of the cell area (and the longest side, when a cell
  // forces a wider page), each packed into a page a little taller than a perfect packing
  // needs; the one using the smaller area then has its height narrowed by bisection. Each
  // trial is a whole packing, so there are few: two to five, more only when a tall page
  // turns out too short and is doubled.
  Trial* searchAny() {
    const double root = std::sqrt(static_cast<double>(needs_.area));
    std::vector<int64_t> widths;
    for (const double f : {0.95, 1.1})
      widths.push_back(std::clamp<int64_t>(std::llround(root * f), needs_.minWidth, limit_));
    if (needs_.longest <= limit_ && needs_.longest > root) widths.push_back(needs_.longest);
    std::sort(widths.begin(), widths.end());
    widths.erase(std::unique(widths.begin(), widths.end()), widths.end());

    Trial* best = nullptr;
    for (const int64_t w : widths) {
      int64_t h =
          std::clamp<int64_t>((needs_.area + w - 1) / w * 23 / 20 + needs_.longest, needs_.minHeight, limit_);
      for (;;) {
        Trial& t = attempt(static_cast<int32_t>(w), static_cast<int32_t>(h));
        if (t.complete) {
          if (!best || t.usedWidth * t.usedHeight < best->usedWidth * best->usedHeight) best = &t;
          break;
        }
        if (h >= limit_) break;
        h = std::min<int64_t>(limit_, h * 2);
      }
    }
    if (!best) return nullptr;

    // Heights below area / width cannot work; stop within one percent.
    const auto w = static_cast<int32_t>(best->usedWidth);
    int64_t low = std::max<int64_t>(needs_.minHeight, (needs_.area + w - 1) / w), high = best->usedHeight;
    for (int step = 0; step < 3 && high - low > std::max<int64_t>(1, high / 100); ++step) {
      const int64_t middle = low + (high - low) / 2;
      Trial& t = attempt(w, static_cast<int32_t>(middle));
      if (t.complete) {
        if (t.usedWidth * t.usedHeight < best->usedWidth * best->usedHeight) best = &t;
        high = t.usedHeight;
      } else {
        low = middle + 1;
      }
    }
    return best;
  }

  // Cuts a page to the rule's smallest size holding the extent its cells use.
  void shrink(Trial& t) const {
    const int64_t w = std::max<int64_t>(1, t.usedWidth), h = std::max<int64_t>(1, t.usedHeight);
    switch (rule_) {
      case SizeRule::SquarePot: t.width = t.height = powerOfTwoAtLeast(std::max(w, h)); break;
      case SizeRule::Pot:
        t.width = powerOfTwoAtLeast(w);
        t.height = powerOfTwoAtLeast(h);
        break;
      case SizeRule::Any:
        t.width = static_cast<int32_t>(w);
        t.height = static_cast<int32_t>(h);
        break;
    }
  }

  std::span<const Cell> cells_;
  SizeRule rule_;
  int32_t limit_;  // changed only for the while of one unlimited search
  const BinFiller& fill_;
  Needs needs_;
  std::map<std::pair<int32_t, int32_t>, Trial> trials_;  // stable addresses
};

}  // namespace

int32_t sideLimit(SizeRule rule, int32_t maxSize) {
  const int32_t limit = maxSize == 0 ? kMaxSide : std::min(maxSize, kMaxSide);
  if (rule == SizeRule::Any) return limit;
  return static_cast<int32_t>(std::bit_floor(static_cast<uint32_t>(limit)));
}

int64_t findOversizeCell(std::span<const Cell> cells, SizeRule rule, int32_t maxSize) {
  // Pages are at most limit x limit, so turning a cell never helps it fit.
  const int32_t limit = sideLimit(rule, maxSize);
  for (size_t k = 0; k < cells.size(); ++k)
    if (std::max(cells[k].w, cells[k].h) > limit) return static_cast<int64_t>(k);
  return -1;
}

Packing layOut(std::span<const Cell> cells, SizeRule rule, int32_t maxSize, const BinFiller& fill) {
  // The command line never passes a negative limit; other callers are held to the contract.
  if (maxSize < 0)
    vorpak::raise(vorpak::ErrorKind::Argument,
                  "The page size limit " + std::to_string(maxSize) + " is negative");
  const int32_t limit = sideLimit(rule, maxSize);
  refuseNegativeCells(cells);
  if (const int64_t k = findOversizeCell(cells, rule, maxSize); k >= 0)
    vorpak::raise(vorpak::ErrorKind::Limit,
                  "Cell " + std::to_string(k) + " (" + sizeText(cells[k].w, cells[k].h) +
                      ") is larger than the largest page (" + sizeText(limit, limit) + ")");

  Packing out;
  out.places.assign(cells.size(), Place{});
  out.order.resize(cells.size());
  std::vector<int32_t> waiting;
  for (size_t k = 0; k < cells.size(); ++k) {
    out.order[k] = static_cast<int32_t>(k);
    if (cells[k].w > 0 && cells[k].h > 0) waiting.push_back(static_cast<int32_t>(k));
  }
  if (waiting.empty()) out.pages.push_back({1, 1});

  std::vector<Cell> sizes;
  while (!waiting.empty()) {
    sizes.clear();
    for (const int32_t k : waiting) sizes.push_back(cells[k]);
    Trial page = PagePacker(sizes, rule, limit, fill).pack();
    if (page.placed == 0)
      vorpak::raise(vorpak::ErrorKind::Limit, "No cell of " + std::to_string(waiting.size()) +
                                                  " went onto an empty page of " + sizeText(limit, limit));
    const auto pageIndex = static_cast<int32_t>(out.pages.size());
    out.pages.push_back({page.width, page.height});
    std::vector<int32_t> left;
    for (size_t i = 0; i < waiting.size(); ++i) {
      const Spot& spot = page.spots[i];
      if (!spot.placed) {
        left.push_back(waiting[i]);
        continue;
      }
      out.places[waiting[i]] = {spot.x, spot.y, spot.rotated, pageIndex};
    }
    waiting.swap(left);
  }
  return out;
}

}  // namespace pack

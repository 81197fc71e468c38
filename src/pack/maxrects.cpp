#include "pack/maxrects.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "platform/error.h"

namespace maxrects {

const char* ruleName(Rule rule) {
  switch (rule) {
    case Rule::BestShortSideFit: return "short-side";
    case Rule::BestLongSideFit: return "long-side";
    case Rule::BestAreaFit: return "area";
    case Rule::BottomLeft: return "bottom-left";
    case Rule::ContactPoint: return "contact";
  }
  return "?";
}

namespace {

// Free rectangles and cells always lie inside the bin, so x + w never passes the bin's
// 32-bit width; the 64-bit edges of pack::Rect keep the comparisons safe anyway.
using pack::Rect;
using pack::saturatingAdd;

bool overlaps(const Rect& a, const Rect& b) {
  return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

// A query area with 64-bit edges [x0, x1) x [y0, y1), which may reach a pixel outside the bin.
struct Box {
  int64_t x0, y0, x1, y1;
};

bool overlaps(const Rect& r, const Box& b) {
  return r.x < b.x1 && b.x0 < r.right() && r.y < b.y1 && b.y0 < r.bottom();
}

bool contains(const Rect& outer, const Rect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() &&
         inner.bottom() <= outer.bottom();
}

// The cells to place, in placing order: largest first (long side, then short side, then
// list order). Cells with a zero side and cells the bin cannot hold are not in it. Shared by
// every rule of one bin.
struct Order {
  std::vector<int32_t> cells;  // indices into the caller's list
  // With turning a cell fits a rectangle when its short side fits the short side and its
  // long side the long side; without, width and height must fit as they stand. key and
  // value are those two sides, by position in the order.
  std::vector<int32_t> key, value;
  std::vector<int32_t> byKey;  // positions in the order, smallest key first
};

Order makeOrder(std::span<const Size> cells, int32_t width, int32_t height, bool allowRotate) {
  pack::refuseNegativeCells(cells);
  std::vector<std::pair<uint64_t, int32_t>> sorted;
  for (size_t k = 0; k < cells.size(); ++k) {
    const Size c = cells[k];
    const bool fits = (c.w <= width && c.h <= height) || (allowRotate && c.h <= width && c.w <= height);
    if (c.w == 0 || c.h == 0 || !fits) continue;
    const auto longSide = static_cast<uint64_t>(std::max(c.w, c.h)),
               shortSide = static_cast<uint64_t>(std::min(c.w, c.h));
    sorted.emplace_back(~(longSide << 32 | shortSide), static_cast<int32_t>(k));
  }
  std::sort(sorted.begin(), sorted.end());
  Order order;
  for (const auto& [_, k] : sorted) {
    const Size c = cells[k];
    order.cells.push_back(k);
    order.key.push_back(allowRotate ? std::min(c.w, c.h) : c.w);
    order.value.push_back(allowRotate ? std::max(c.w, c.h) : c.h);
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
class Staircase {
 public:
  Staircase(const Order& order, bool allowRotate) : order_(order), allowRotate_(allowRotate) {}

  void rebuild(size_t from) {
    keys_.clear();
    minValue_.clear();
    for (const int32_t p : order_.byKey) {
      if (static_cast<size_t>(p) < from) continue;
      const int32_t k = order_.key[p], v = order_.value[p];
      if (!keys_.empty() && keys_.back() == k) {
        minValue_.back() = std::min(minValue_.back(), v);
      } else {
        keys_.push_back(k);
        minValue_.push_back(minValue_.empty() ? v : std::min(minValue_.back(), v));
      }
    }
    // Small keys, the common case, answer from a table.
    const int32_t tableSize = keys_.empty() ? 0 : std::min<int32_t>(kTable, keys_.back() + 1);
    table_.assign(static_cast<size_t>(tableSize), INT32_MAX);
    for (size_t i = 0; i < keys_.size() && keys_[i] < tableSize; ++i) table_[keys_[i]] = minValue_[i];
    for (int32_t k = 1; k < tableSize; ++k) table_[k] = std::min(table_[k], table_[k - 1]);
  }

  // True when some waiting cell fits w x h.
  bool usable(int32_t w, int32_t h) const {
    const int32_t k = allowRotate_ ? std::min(w, h) : w, v = allowRotate_ ? std::max(w, h) : h;
    if (static_cast<size_t>(k) < table_.size()) return table_[k] <= v;
    const auto at = std::upper_bound(keys_.begin(), keys_.end(), k);
    return at != keys_.begin() && minValue_[at - keys_.begin() - 1] <= v;
  }

 private:
  static constexpr int32_t kTable = 1024;
  const Order& order_;
  bool allowRotate_;
  std::vector<int32_t> keys_, minValue_;  // minValue_[i]: least value among cells with key <= keys_[i]
  std::vector<int32_t> table_;            // table_[k]: least value among cells with key <= k
};

// Size classes: exact below 32, then eight per doubling, so a class's sizes differ by at
// most an eighth. 2^31 - 1 falls in class 239.
constexpr int kClasses = 256;
constexpr int kMaskWords = kClasses / 64;
using Mask = uint64_t[kMaskWords];

int sizeClass(int32_t v) {
  if (v < 32) return v;
  const int e = 31 - std::countl_zero(static_cast<uint32_t>(v));
  return 32 + 8 * (e - 5) + ((v >> (e - 3)) & 7);
}

int64_t classLow(int c) {
  if (c < 32) return c;
  const int e = 5 + (c - 32) / 8, m = (c - 32) % 8;
  return int64_t{8 + m} << (e - 3);
}

// Walks the set bits i >= from of a mask, rising; next() gives -1 at the end.
class Bits {
 public:
  Bits(const Mask& m, int from) : m_(m), word_(from >> 6) {
    bits_ = word_ < kMaskWords ? m[word_] & (~uint64_t{0} << (from & 63)) : 0;
  }
  int next() {
    while (bits_ == 0) {
      if (++word_ >= kMaskWords) return -1;
      bits_ = m_[word_];
    }
    const int i = word_ * 64 + std::countr_zero(bits_);
    bits_ &= bits_ - 1;
    return i;
  }

 private:
  const Mask& m_;
  int word_;
  uint64_t bits_;
};

// Which free rectangles meet a given area. A rectangle at most two buckets wide and high is
// listed in every grid bucket it meets; a longer one in every row band (or column band)
// its short way crosses, so long strips cost a few entries instead of hundreds. Ids are not
// reused and removal is lazy: a dead id is dropped from a list when a query next reads it.
class PositionIndex {
 public:
  PositionIndex(int32_t width, int32_t height, int shift, const std::vector<Rect>& rects)
      : shift_(shift),
        cols_(static_cast<int32_t>(((int64_t{width} - 1) >> shift) + 1)),
        rows_(static_cast<int32_t>(((int64_t{height} - 1) >> shift) + 1)),
        grid_(static_cast<size_t>(cols_) * rows_),
        rowBands_(rows_),
        colBands_(cols_),
        rects_(rects) {}

  void insert(int32_t id, const Rect& r) {
    while (mark_.size() <= static_cast<size_t>(id)) mark_.push_back(0);
    const int32_t bx0 = col(r.x), bx1 = col(r.right() - 1), by0 = row(r.y), by1 = row(r.bottom() - 1);
    if (bx1 - bx0 < 2 && by1 - by0 < 2) {
      for (int32_t by = by0; by <= by1; ++by)
        for (int32_t bx = bx0; bx <= bx1; ++bx) grid_[static_cast<size_t>(by) * cols_ + bx].push_back(id);
    } else if (by1 - by0 <= bx1 - bx0) {
      for (int32_t by = by0; by <= by1; ++by) rowBands_[by].push_back(id);
    } else {
      for (int32_t bx = bx0; bx <= bx1; ++bx) colBands_[bx].push_back(id);
    }
  }

  void remove(int32_t id) { mark_[id] = kDead; }

  // Calls visit(id) once for every live rectangle overlapping q.
  template <class Visit>
  void forOverlapping(const Box& q, Visit&& visit) {
    if (++epoch_ == kDead) {  // after four billion queries: start the marks again
      for (uint32_t& m : mark_)
        if (m != kDead) m = 0;
      epoch_ = 1;
    }
    auto scan = [&](std::vector<int32_t>& list) {
      size_t keep = 0;
      for (const int32_t id : list) {
        uint32_t& m = mark_[id];
        if (m == kDead) continue;
        list[keep++] = id;
        if (m == epoch_) continue;
        m = epoch_;
        if (overlaps(rects_[id], q)) visit(id);
      }
      list.resize(keep);
    };
    const int32_t bx0 = col(q.x0), bx1 = col(q.x1 - 1), by0 = row(q.y0), by1 = row(q.y1 - 1);
    for (int32_t by = by0; by <= by1; ++by)
      for (int32_t bx = bx0; bx <= bx1; ++bx) scan(grid_[static_cast<size_t>(by) * cols_ + bx]);
    for (int32_t by = by0; by <= by1; ++by) scan(rowBands_[by]);
    for (int32_t bx = bx0; bx <= bx1; ++bx) scan(colBands_[bx]);
  }

 private:
  static constexpr uint32_t kDead = UINT32_MAX;

  int32_t col(int64_t x) const {
    return static_cast<int32_t>(std::clamp<int64_t>(x >> shift_, 0, cols_ - 1));
  }
  int32_t row(int64_t y) const {
    return static_cast<int32_t>(std::clamp<int64_t>(y >> shift_, 0, rows_ - 1));
  }

  int shift_;
  int32_t cols_, rows_;
  std::vector<std::vector<int32_t>> grid_, rowBands_, colBands_;
  const std::vector<Rect>& rects_;
  std::vector<uint32_t> mark_;  // per id: kDead, or the last query that saw it
  uint32_t epoch_ = 0;
};

// The edges of the placed cells, for the contact rule: for every vertical line the y-spans
// of the cells whose left (or right) edge lies on it, for every horizontal line the x-spans
// of the cells whose top (or bottom) edge lies on it. Cells do not overlap, so the spans on
// one line are disjoint and sorted by start, their ends too. Free rectangles keep the ids
// of the lines their sides lie on, so lookups skip the hash.
class ContactEdges {
 public:
  enum Side { LeftEdges, RightEdges, TopEdges, BottomEdges };

  void add(const Rect& r) {
    insert(line(LeftEdges, r.x), r.y, r.bottom());
    insert(line(RightEdges, r.right()), r.y, r.bottom());
    insert(line(TopEdges, r.y), r.x, r.right());
    insert(line(BottomEdges, r.bottom()), r.x, r.right());
  }

  // The id of a line's span list, made empty if new.
  int32_t line(Side side, int64_t at) {
    const auto [it, fresh] = lines_[side].try_emplace(at, static_cast<int32_t>(spans_.size()));
    if (fresh) spans_.emplace_back();
    return it->second;
  }

  // The blocked run along a line from start (at most len long), and the offset from start
  // where blocking next begins after it (len if not before start + len).
  std::pair<int64_t, int64_t> runFrom(int32_t id, int64_t start, int64_t len) const {
    const std::vector<Span>& spans = spans_[id];
    const int64_t end = start + len;
    auto it =
        std::partition_point(spans.begin(), spans.end(), [start](const Span& s) { return s.end <= start; });
    int64_t reach = start;  // blocked without a break from start up to here
    while (it != spans.end() && it->start <= reach && reach < end) reach = (it++)->end;
    reach = std::min(reach, end);
    const int64_t resume = it != spans.end() && it->start < end ? it->start : end;
    return {reach - start, std::max(reach, resume) - start};
  }

  // Length of [lo, hi) covered by the spans of a line.
  int64_t touching(int32_t id, int64_t lo, int64_t hi) const {
    const std::vector<Span>& spans = spans_[id];
    int64_t sum = 0;
    for (auto it =
             std::partition_point(spans.begin(), spans.end(), [lo](const Span& s) { return s.end <= lo; });
         it != spans.end() && it->start < hi; ++it)
      sum += std::min(it->end, hi) - std::max(it->start, lo);
    return sum;
  }

 private:
  struct Span {
    int64_t start, end;
  };

  void insert(int32_t id, int64_t start, int64_t end) {
    std::vector<Span>& spans = spans_[id];
    spans.insert(
        std::partition_point(spans.begin(), spans.end(), [start](const Span& s) { return s.start < start; }),
        {start, end});
  }

  std::unordered_map<int64_t, int32_t> lines_[4];
  std::vector<std::vector<Span>> spans_;
};

// A bucket about as long as an average cell keeps few entries per bucket; the grid is held
// to about 2^16 buckets so that huge bins stay cheap to set up.
int bucketShift(std::span<const Size> cells, int32_t width, int32_t height) {
  int64_t sum = 0, count = 0;
  for (const Size& c : cells)
    if (c.w > 0 && c.h > 0 && std::min(c.w, c.h) <= std::min(width, height)) {
      sum += std::max(c.w, c.h);
      ++count;
    }
  const int64_t typical = count ? sum / count : 64;
  int shift = 3;
  while (shift < 30 && (int64_t{1} << shift) < typical) ++shift;
  while (shift < 30 &&
         ((int64_t{width} >> shift) + 1) * ((int64_t{height} >> shift) + 1) > (int64_t{1} << 16))
    ++shift;
  return shift;
}

// Free rectangles by size class: one list per (height class, width class), with bit masks of
// the non-empty lists by row and by column, so a search walks only the classes that can
// hold a cell, tightest first.
class SizeIndex {
 public:
  // With byPosition each list is kept in (y, x) order, topmost first.
  SizeIndex(const std::vector<Rect>& rects, bool byPosition)
      : rects_(rects), byPosition_(byPosition), heads_(static_cast<size_t>(kClasses) * kClasses, -1) {}

  void insert(int32_t id, const Rect& r) {
    while (links_.size() <= static_cast<size_t>(id)) links_.emplace_back();
    const int cy = sizeClass(r.h), cx = sizeClass(r.w);
    const int32_t cell = cy * kClasses + cx;
    int32_t prev = -1, next = heads_[cell];
    if (byPosition_)
      while (next >= 0 && (rects_[next].y < r.y || (rects_[next].y == r.y && rects_[next].x < r.x))) {
        prev = next;
        next = links_[next].next;
      }
    links_[id] = {next, prev, cell};
    if (next >= 0) links_[next].prev = id;
    if (prev >= 0)
      links_[prev].next = id;
    else
      heads_[cell] = id;
    setBit(byRow_[cy], cx);
    setBit(byCol_[cx], cy);
    setBit(rows_, cy);
    setBit(cols_, cx);
  }

  void remove(int32_t id) {
    const Link& link = links_[id];
    if (link.prev >= 0)
      links_[link.prev].next = link.next;
    else
      heads_[link.cell] = link.next;
    if (link.next >= 0) links_[link.next].prev = link.prev;
    if (heads_[link.cell] >= 0) return;
    const int cy = link.cell / kClasses, cx = link.cell % kClasses;
    clearBit(byRow_[cy], cx);
    clearBit(byCol_[cx], cy);
    if (empty(byRow_[cy])) clearBit(rows_, cy);
    if (empty(byCol_[cx])) clearBit(cols_, cx);
  }

  // The non-empty classes: rows (height classes), columns (width classes), the columns of
  // row cy, the rows of column cx.
  const Mask& rows() const { return rows_; }
  const Mask& cols() const { return cols_; }
  const Mask& colsOf(int cy) const { return byRow_[cy]; }
  const Mask& rowsOf(int cx) const { return byCol_[cx]; }

  int32_t head(int cy, int cx) const { return heads_[static_cast<size_t>(cy) * kClasses + cx]; }
  int32_t cellOf(int32_t id) const { return links_[id].cell; }
  int32_t next(int32_t id) const { return links_[id].next; }

 private:
  struct Link {
    int32_t next = -1, prev = -1, cell = -1;
  };

  static void setBit(Mask& m, int i) { m[i >> 6] |= uint64_t{1} << (i & 63); }
  static void clearBit(Mask& m, int i) { m[i >> 6] &= ~(uint64_t{1} << (i & 63)); }
  static bool empty(const Mask& m) {
    for (const uint64_t word : m)
      if (word) return false;
    return true;
  }

  const std::vector<Rect>& rects_;
  bool byPosition_;
  std::vector<int32_t> heads_;
  std::vector<Link> links_;
  Mask rows_ = {}, cols_ = {};
  Mask byRow_[kClasses] = {}, byCol_[kClasses] = {};
};

class Bin {
 public:
  Bin(std::span<const Size> cells, const Order& order, int32_t width, int32_t height, bool allowRotate,
      Rule rule)
      : cells_(cells),
        order_(order),
        width_(width),
        height_(height),
        allowRotate_(allowRotate),
        rule_(rule) {}

  // Leaves the spots of the ordered cells in out (the others as they are).
  void fill(std::vector<Spot>& out) {
    const std::vector<int32_t>& order = order_.cells;
    if (order.empty()) return;
    const int shift = bucketShift(cells_, width_, height_);
    PositionIndex position(width_, height_, shift, rects_);
    position_ = &position;
    SizeIndex sizes(rects_, rule_ == Rule::BottomLeft);
    sizes_ = &sizes;
    ContactEdges edges;
    edges_ = &edges;
    if (rule_ == Rule::ContactPoint)
      cellContact_.assign(static_cast<size_t>(kClasses) * kClasses, CellContact{});
    Staircase staircase(order_, allowRotate_);
    staircase_ = &staircase;

    staircase.rebuild(0);
    size_t builtAt = 0;
    addFree({0, 0, width_, height_});
    for (size_t k = 0; k < order.size() && aliveCount_ > 0; ++k) {
      // Waiting cells only leave: now and then recount what they need and drop what none fits.
      if (k - builtAt >= std::max<size_t>(256, (order.size() - builtAt) / 8)) {
        staircase.rebuild(k);
        builtAt = k;
        dropUnusable();
      }
      const Size c = cells_[order[k]];
      Best best;
      if (fitsBin(c.w, c.h)) searchBySize(c.w, c.h, false, best);
      if (allowRotate_ && c.w != c.h && fitsBin(c.h, c.w)) searchBySize(c.h, c.w, true, best);
      if (!best.found) continue;
      out[order[k]] = {best.spot.x, best.spot.y, best.rotated, true};
      if (rule_ == Rule::ContactPoint) edges.add(best.spot);  // before place(): the new pieces touch it
      place(best.spot);
      if (rule_ == Rule::ContactPoint && k % 32 == 31) recountContact();
    }
  }

 private:
  // For the contact rule, one side of a free rectangle, read from its top or left end: the
  // line of placed edges it lies on, how far it is blocked without a break from that end,
  // and where blocking begins again after the first gap (the side's length if it does not).
  // Up to that point the blocked length is known without looking at the line.
  struct SideRun {
    int32_t line = -1;  // -1: the bin's border, blocked all along
    int64_t run = 0, resume = 0;
  };
  struct Sides {
    SideRun top, left, right, bottom;
  };

  struct Best {
    bool found = false;
    int64_t primary = 0, secondary = 0;  // lower is better
    Rect spot;
    bool rotated = false;
  };

  bool fitsBin(int32_t w, int32_t h) const { return w <= width_ && h <= height_; }

  // The least primary score a free rectangle of at least lowW x lowH can give a w x h cell
  // under the size rules. Along a row of classes (rising width) it never falls.
  int64_t bound(int64_t lowW, int64_t lowH, int32_t w, int32_t h) const {
    switch (rule_) {
      case Rule::BestShortSideFit: return std::min(lowW - w, lowH - h);
      case Rule::BestLongSideFit: return std::max(lowW - w, lowH - h);
      case Rule::BestAreaFit: return lowW * lowH - int64_t{w} * h;
      default: return INT64_MIN;
    }
  }

  // Walks the size classes that can hold w x h, tightest heights first and within a height
  // class tightest widths first, leaving out classes that cannot beat the best so far. For
  // the short-side rule a height class with too much to spare can still win by a tight
  // width, so those rows are finished afterwards column by column, tight widths only. For
  // the contact rule only the first row and column of classes can hold a rectangle the
  // cell fills exactly; the others score at most w + h.
  void searchBySize(int32_t w, int32_t h, bool rotated, Best& best) {
    const int rowStart = sizeClass(h), colStart = sizeClass(w);
    const bool sizeRule = rule_ != Rule::ContactPoint && rule_ != Rule::BottomLeft;
    int rowsLeft = -1;  // first row the row walk stopped at
    Bits rows(sizes_->rows(), rowStart);
    for (int cy; (cy = rows.next()) >= 0;) {
      const int64_t lowH = std::max<int64_t>(classLow(cy), h);
      if (sizeRule && best.found && rowBound(lowH, w, h) > best.primary) {
        rowsLeft = cy;
        break;
      }
      if (rule_ == Rule::ContactPoint && best.found &&
          contactBound(rowContact_[cy], w, h) + h + (cy == rowStart ? w : 0) <= -best.primary)
        continue;
      Bits cols(sizes_->colsOf(cy), colStart);
      for (int cx; (cx = cols.next()) >= 0;) {
        if (best.found) {
          if (sizeRule && bound(std::max<int64_t>(classLow(cx), w), lowH, w, h) > best.primary) break;
          if (rule_ == Rule::ContactPoint && cy != rowStart && cx != colStart &&
              -best.primary >= int64_t{w} + h)
            break;
          if (rule_ == Rule::ContactPoint && contactBound(cellContact_[cy * kClasses + cx], w, h) +
                                                     (cx == colStart ? h : 0) + (cy == rowStart ? w : 0) <=
                                                 -best.primary)
            continue;
        }
        scanClass(cy, cx, w, h, rotated, best);
      }
    }
    if (rule_ != Rule::BestShortSideFit || rowsLeft < 0) return;
    Bits cols(sizes_->cols(), colStart);
    for (int cx; (cx = cols.next()) >= 0;) {
      if (std::max<int64_t>(classLow(cx), w) - w > best.primary) break;
      Bits rowsOfCol(sizes_->rowsOf(cx), rowsLeft);
      for (int cy; (cy = rowsOfCol.next()) >= 0;) scanClass(cy, cx, w, h, rotated, best);
    }
  }

  // The least bound anywhere in a row of classes whose heights start at lowH; for the
  // short-side rule, the least among the row's loose widths (a tight width is looked at later).
  int64_t rowBound(int64_t lowH, int32_t w, int32_t h) const {
    if (rule_ == Rule::BestAreaFit) return int64_t{w} * lowH - int64_t{w} * h;
    return lowH - h;
  }

  void scanClass(int cy, int cx, int32_t w, int32_t h, bool rotated, Best& best) {
    if (rule_ == Rule::ContactPoint) {
      // Read them all anyway, so set the class's contact summary to what its rectangles are now.
      CellContact& summary = cellContact_[static_cast<size_t>(cy) * kClasses + cx];
      summary = {};
      for (int32_t id = sizes_->head(cy, cx); id >= 0; id = sizes_->next(id)) {
        summarize(summary, sides_[id]);
        const Rect& f = rects_[id];
        if (f.w >= w && f.h >= h) consider(id, w, h, rotated, best);
      }
      return;
    }
    for (int32_t id = sizes_->head(cy, cx); id >= 0; id = sizes_->next(id)) {
      const Rect& f = rects_[id];
      if (rule_ == Rule::BottomLeft) {
        // Topmost first: the first that fits is the list's best, and once the list is past
        // the best so far nothing later in it can win.
        if (best.found &&
            (int64_t{f.y} + h > best.primary || (int64_t{f.y} + h == best.primary && f.x >= best.secondary)))
          return;
        if (f.w >= w && f.h >= h) {
          consider(id, w, h, rotated, best);
          return;
        }
        continue;
      }
      if (f.w >= w && f.h >= h) consider(id, w, h, rotated, best);
    }
  }

  void consider(int32_t id, int32_t w, int32_t h, bool rotated, Best& best) {
    const Rect& f = rects_[id];
    const int64_t leftW = int64_t{f.w} - w, leftH = int64_t{f.h} - h;
    int64_t primary = 0, secondary = 0;
    switch (rule_) {
      case Rule::BestShortSideFit:
        primary = std::min(leftW, leftH);
        secondary = std::max(leftW, leftH);
        break;
      case Rule::BestLongSideFit:
        primary = std::max(leftW, leftH);
        secondary = std::min(leftW, leftH);
        break;
      case Rule::BestAreaFit:
        primary = int64_t{f.w} * f.h - int64_t{w} * h;
        secondary = std::min(leftW, leftH);
        break;
      case Rule::BottomLeft:
        primary = int64_t{f.y} + h;
        secondary = f.x;
        break;
      case Rule::ContactPoint: {
        const int64_t contact = contactAbove(id, w, h, best.found ? -best.primary : -1);
        if (contact < 0) return;
        primary = -contact;
        break;
      }
    }
    if (best.found && (primary > best.primary || (primary == best.primary && secondary >= best.secondary)))
      return;
    best = {true, primary, secondary, {f.x, f.y, w, h}, rotated};
  }

  // The contact length of a w x h cell in the top-left corner of free rectangle id, or -1
  // when it cannot exceed floor. The right edge touches nothing unless the cell fills the
  // rectangle's width (the rectangle's own free pixels lie beyond it), the bottom edge
  // likewise.
  int64_t contactAbove(int32_t id, int32_t w, int32_t h, int64_t floor) const {
    const Rect& f = rects_[id];
    const bool fullW = f.w == w, fullH = f.h == h;
    if (int64_t{w} + h + (fullW ? h : 0) + (fullH ? w : 0) <= floor) return -1;
    const Sides& sides = sides_[id];
    const int64_t top = blocked(sides.top, f.x, w), left = blocked(sides.left, f.y, h);
    int64_t sum = top + left;
    if (sum + (fullW ? h : 0) + (fullH ? w : 0) <= floor) return -1;
    if (fullW) sum += blocked(sides.right, f.y, h);
    if (fullH) sum += blocked(sides.bottom, f.x, w);
    return sum > floor ? sum : -1;
  }

  // How much of [from, from + len) along a side is blocked, len not above the side's length.
  int64_t blocked(const SideRun& side, int64_t from, int64_t len) const {
    if (len <= side.resume) return std::min(len, side.run);
    return edges_->touching(side.line, from, from + len);
  }

  SideRun sideRun(ContactEdges::Side edges, int64_t line, int64_t from, int64_t len, bool border) {
    if (border) return {-1, len, len};
    SideRun side;
    side.line = edges_->line(edges, line);
    std::tie(side.run, side.resume) = edges_->runFrom(side.line, from, len);
    return side;
  }

  Sides sidesOf(const Rect& r) {
    return {sideRun(ContactEdges::BottomEdges, r.y, r.x, r.w, r.y == 0),
            sideRun(ContactEdges::RightEdges, r.x, r.y, r.h, r.x == 0),
            sideRun(ContactEdges::LeftEdges, r.right(), r.y, r.h, r.right() == width_),
            sideRun(ContactEdges::TopEdges, r.bottom(), r.x, r.w, r.bottom() == height_)};
  }

  // For the contact rule, per size class and per row of classes: the longest blocked run
  // from the corner along the top and left sides of its rectangles, and the nearest point
  // where blocking begins again. Between recounts it is only ever loosened, so it stays an
  // upper bound for the rectangles it covers.
  struct CellContact {
    int64_t topRun = 0, topResume = INT64_MAX, leftRun = 0, leftResume = INT64_MAX;
  };

  static void summarize(CellContact& c, const Sides& s) {
    c.topRun = std::max(c.topRun, s.top.run);
    c.topResume = std::min(c.topResume, s.top.resume);
    c.leftRun = std::max(c.leftRun, s.left.run);
    c.leftResume = std::min(c.leftResume, s.left.resume);
  }

  static void summarize(CellContact& c, const CellContact& part) {
    c.topRun = std::max(c.topRun, part.topRun);
    c.topResume = std::min(c.topResume, part.topResume);
    c.leftRun = std::max(c.leftRun, part.leftRun);
    c.leftResume = std::min(c.leftResume, part.leftResume);
  }

  void loosen(int32_t id) {
    const int32_t cell = sizes_->cellOf(id);
    summarize(cellContact_[cell], sides_[id]);
    summarize(rowContact_[cell / kClasses], sides_[id]);
  }

  // Recounts every summary from the live rectangles: removed ones and old runs leave them loose.
  void recountContact() {
    Bits rows(sizes_->rows(), 0);
    for (int cy; (cy = rows.next()) >= 0;) {
      CellContact& row = rowContact_[cy];
      row = {};
      Bits cols(sizes_->colsOf(cy), 0);
      for (int cx; (cx = cols.next()) >= 0;) {
        CellContact& cell = cellContact_[static_cast<size_t>(cy) * kClasses + cx];
        cell = {};
        for (int32_t id = sizes_->head(cy, cx); id >= 0; id = sizes_->next(id)) summarize(cell, sides_[id]);
        summarize(row, cell);
      }
    }
  }

  // The most a w x h cell can touch along its top and left edges in the rectangles c covers.
  static int64_t contactBound(const CellContact& c, int32_t w, int32_t h) {
    return (w <= c.topResume ? std::min<int64_t>(w, c.topRun) : w) +
           (h <= c.leftResume ? std::min<int64_t>(h, c.leftRun) : h);
  }

  // A new cell blocks part of the sides of the free rectangles that border it.
  void touchRing(const Rect& node) {
    for (const int32_t id : ring_) {
      const Rect& g = rects_[id];
      Sides& sides = sides_[id];
      const bool alongX = std::min(g.right(), node.right()) > std::max(g.x, node.x);
      const bool alongY = std::min(g.bottom(), node.bottom()) > std::max(g.y, node.y);
      if (alongX && g.y == node.bottom())
        std::tie(sides.top.run, sides.top.resume) = edges_->runFrom(sides.top.line, g.x, g.w);
      if (alongX && g.bottom() == node.y)
        std::tie(sides.bottom.run, sides.bottom.resume) = edges_->runFrom(sides.bottom.line, g.x, g.w);
      if (alongY && g.x == node.right())
        std::tie(sides.left.run, sides.left.resume) = edges_->runFrom(sides.left.line, g.y, g.h);
      if (alongY && g.right() == node.x)
        std::tie(sides.right.run, sides.right.resume) = edges_->runFrom(sides.right.line, g.y, g.h);
      loosen(id);
    }
  }

  // Cuts every free rectangle the node overlaps into the up to four maximal pieces around
  // it, then drops the pieces another free rectangle holds. A piece can only lie in another
  // piece or in a free rectangle the node did not touch; an untouched rectangle never lies
  // in a piece, since the piece lies in a rectangle that held it before. An untouched
  // rectangle holding a piece borders the node along a side (the piece does), so one query
  // on the node grown by a pixel finds both kinds.
  void place(const Rect& node) {
    hits_.clear();
    ring_.clear();
    const Box grown{int64_t{node.x} - 1, int64_t{node.y} - 1, node.right() + 1, node.bottom() + 1};
    position_->forOverlapping(grown, [&](int32_t id) {
      const Rect& r = rects_[id];
      if (overlaps(r, node))
        hits_.push_back(id);
      else if (r.right() == node.x || r.x == node.right() || r.bottom() == node.y || r.y == node.bottom())
        ring_.push_back(id);  // shares a side's line with the node, not just a corner
    });
    if (rule_ == Rule::ContactPoint) touchRing(node);
    pieces_.clear();
    for (const int32_t id : hits_) {
      const Rect f = rects_[id];
      removeFree(id);
      if (node.x > f.x) addPiece({f.x, f.y, static_cast<int32_t>(node.x - f.x), f.h});
      if (node.right() < f.right())
        addPiece(
            {static_cast<int32_t>(node.right()), f.y, static_cast<int32_t>(f.right() - node.right()), f.h});
      if (node.y > f.y) addPiece({f.x, f.y, f.w, static_cast<int32_t>(node.y - f.y)});
      if (node.bottom() < f.bottom())
        addPiece({f.x, static_cast<int32_t>(node.bottom()), f.w,
                  static_cast<int32_t>(f.bottom() - node.bottom())});
    }
    for (size_t i = 0; i < pieces_.size(); ++i) {
      if (pieces_[i].w == 0) continue;
      for (size_t j = i + 1; j < pieces_.size(); ++j) {
        if (pieces_[j].w == 0) continue;
        if (contains(pieces_[i], pieces_[j])) {
          pieces_[j].w = 0;
        } else if (contains(pieces_[j], pieces_[i])) {
          pieces_[i].w = 0;
          break;
        }
      }
    }
    for (const Rect& piece : pieces_) {
      if (piece.w == 0) continue;
      bool held = false;
      for (const int32_t id : ring_)
        if (contains(rects_[id], piece)) {
          held = true;
          break;
        }
      if (!held) addFree(piece);
    }
  }

  void addPiece(const Rect& r) {
    if (staircase_->usable(r.w, r.h)) pieces_.push_back(r);
  }

  void addFree(const Rect& r) {
    if (r.w <= 0 || r.h <= 0) return;
    const auto id = static_cast<int32_t>(rects_.size());
    rects_.push_back(r);
    alive_.push_back(1);
    position_->insert(id, r);
    sizes_->insert(id, r);
    if (rule_ == Rule::ContactPoint) {
      sides_.push_back(sidesOf(r));
      loosen(id);
    }
    ++aliveCount_;
  }

  void removeFree(int32_t id) {
    sizes_->remove(id);
    position_->remove(id);
    alive_[id] = 0;
    --aliveCount_;
  }

  void dropUnusable() {
    for (size_t id = 0; id < rects_.size(); ++id)
      if (alive_[id] && !staircase_->usable(rects_[id].w, rects_[id].h)) removeFree(static_cast<int32_t>(id));
  }

  std::span<const Size> cells_;
  const Order& order_;
  int32_t width_, height_;
  bool allowRotate_;
  Rule rule_;

  // Every free rectangle ever made, by id; alive_ tells which still are.
  std::vector<Rect> rects_;
  std::vector<uint8_t> alive_;
  int64_t aliveCount_ = 0;
  std::vector<Sides> sides_;  // for the contact rule, by id
  std::vector<CellContact> cellContact_;
  CellContact rowContact_[kClasses];

  PositionIndex* position_ = nullptr;
  SizeIndex* sizes_ = nullptr;
  ContactEdges* edges_ = nullptr;
  Staircase* staircase_ = nullptr;
  std::vector<int32_t> hits_, ring_;
  std::vector<Rect> pieces_;
};

// Zero-sized cells are placed, others wait for the bin.
void startSpots(std::span<const Size> cells, std::vector<Spot>& out) {
  out.assign(cells.size(), Spot{});
  for (size_t k = 0; k < cells.size(); ++k)
    if (cells[k].w == 0 || cells[k].h == 0) out[k].placed = true;
}

}  // namespace

void fillBin(std::span<const Size> cells, int32_t width, int32_t height, bool allowRotate, Rule rule,
             std::vector<Spot>& out) {
  const Order order = makeOrder(cells, width, height, allowRotate);
  startSpots(cells, out);
  Bin(cells, order, width, height, allowRotate, rule).fill(out);
}

void fillBinBest(std::span<const Size> cells, int32_t width, int32_t height, bool allowRotate,
                 std::vector<Spot>& out) {
  const Order order = makeOrder(cells, width, height, allowRotate);
  std::array<std::vector<Spot>, kAllRules.size()> trials;
  auto run = [&](size_t r) {
    startSpots(cells, trials[r]);
    Bin(cells, order, width, height, allowRotate, kAllRules[r]).fill(trials[r]);
  };
  // The rules share nothing but the order, so they run side by side; the choice below does
  // not depend on which finishes first. Short lists are not worth threads, and when no
  // thread can be had the rule runs here instead.
  std::array<std::exception_ptr, kAllRules.size()> failures;
  auto guarded = [&](size_t r) {
    try {
      run(r);
    } catch (...) {
      failures[r] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  std::vector<size_t> here{0};
  threads.reserve(trials.size());  // nothing may throw once a thread runs, but the thread start
  here.reserve(trials.size());
  for (size_t r = 1; r < trials.size(); ++r) {
    if (order.cells.size() < 256) {
      here.push_back(r);
      continue;
    }
    try {
      threads.emplace_back(guarded, r);
    } catch (const std::system_error&) {
      here.push_back(r);
    }
  }
  for (const size_t r : here) guarded(r);
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);

  int64_t bestArea = -1, bestBox = 0;
  for (std::vector<Spot>& trial : trials) {
    int64_t area = 0, right = 0, bottom = 0;
    for (size_t k = 0; k < cells.size(); ++k) {
      if (!trial[k].placed) continue;
      const int64_t w = trial[k].rotated ? cells[k].h : cells[k].w,
                    h = trial[k].rotated ? cells[k].w : cells[k].h;
      area = saturatingAdd(area, w * h);
      if (w > 0 && h > 0) {
        right = std::max(right, trial[k].x + w);
        bottom = std::max(bottom, trial[k].y + h);
      }
    }
    const int64_t box = right * bottom;
    if (area > bestArea || (area == bestArea && box < bestBox)) {
      bestArea = area;
      bestBox = box;
      out.swap(trial);
    }
  }
}

}  // namespace maxrects

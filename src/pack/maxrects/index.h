// MaxRects, part 2 of 3: where the free rectangles are kept. Rectangle tests, size classes,
// the index by size class (the search skips classes that cannot beat the best so far), the
// index by position (splitting and pruning touch only what meets a placed cell), and the
// placed cells' edges for the contact rule. See maxrects.h for the whole.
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

namespace pack::maxrects {

// Free rectangles and cells always lie inside the bin, so x + w never passes the bin's
// 32-bit width; the 64-bit edges of pack::Rect keep the comparisons safe anyway.
using pack::Rect;
using pack::saturatingAdd;

inline bool overlaps(const Rect& a, const Rect& b) {
  return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

// A query area with 64-bit edges [x0, x1) x [y0, y1), which may reach a pixel outside the bin.
struct Box {
  int64_t x0, y0, x1, y1;
};

inline bool overlaps(const Rect& r, const Box& b) {
  return r.x < b.x1 && b.x0 < r.right() && r.y < b.y1 && b.y0 < r.bottom();
}

inline bool contains(const Rect& outer, const Rect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() &&
         inner.bottom() <= outer.bottom();
}

// Size classes: exact below 32, then eight per doubling, so a class's sizes differ by at
// most an eighth. 2^31 - 1 falls in class 239.
inline constexpr int kClasses = 256;
inline constexpr int kMaskWords = kClasses / 64;
using Mask = uint64_t[kMaskWords];

inline int sizeClass(int32_t v) {
  if (v < 32) return v;
  const int e = 31 - std::countl_zero(static_cast<uint32_t>(v));
  return 32 + 8 * (e - 5) + ((v >> (e - 3)) & 7);
}

inline int64_t classLow(int c) {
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
inline int bucketShift(std::span<const Cell> cells, int32_t width, int32_t height) {
  int64_t sum = 0, count = 0;
  for (const Cell& c : cells)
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

}  // namespace pack::maxrects

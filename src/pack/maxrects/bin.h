// MaxRects, part 3 of 3: one bin filled under one rule: each cell in order goes to the spot
// its rule scores best, and the free rectangles it meets are split and pruned. See maxrects.h
// for the whole.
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

#include "pack/maxrects/index.h"
#include "pack/maxrects/order.h"

namespace pack::maxrects {

class Bin {
 public:
  Bin(std::span<const Cell> cells, const Order& order, int32_t width, int32_t height, Rule rule)
      : cells_(cells), order_(order), width_(width), height_(height), rule_(rule) {}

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
    Staircase staircase(order_);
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
      const Cell c = cells_[order[k]];
      Best best;
      if (fitsBin(c.w, c.h)) searchBySize(c.w, c.h, false, best);
      if (c.mayTurn && c.w != c.h && fitsBin(c.h, c.w)) searchBySize(c.h, c.w, true, best);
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

  std::span<const Cell> cells_;
  const Order& order_;
  int32_t width_, height_;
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
inline void startSpots(std::span<const Cell> cells, std::vector<Spot>& out) {
  out.assign(cells.size(), Spot{});
  for (size_t k = 0; k < cells.size(); ++k)
    if (cells[k].w == 0 || cells[k].h == 0) out[k].placed = true;
}

}  // namespace pack::maxrects

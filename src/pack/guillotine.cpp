#include "pack/guillotine.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "platform/error.h"

namespace pack {

using vorpak::add32;
using vorpak::sub32;

void GuillotineRect::normalize() {
  for (;;) {
    if (type == Single && (a.w == 0 || a.h == 0)) type = Empty;
    if (type != Dual) return;
    if (a.w != 0 && a.h != 0) return;
    a = b;
    type = Single;
  }
}

namespace {

// One cell during a pass: its sides as it stands now, whether it may turn, whether it stands
// turned from the cell given, and where it went.
struct Piece {
  int32_t w = 0, h = 0;
  bool mayTurn = false;
  bool turned = false;
  bool placed = false;
  int32_t x = 0, y = 0;
};

std::vector<Piece> piecesOf(std::span<const Cell> cells) {
  std::vector<Piece> pieces;
  pieces.reserve(cells.size());
  for (const Cell& c : cells) pieces.push_back({c.w, c.h, c.mayTurn, false, false, 0, 0});
  return pieces;
}

// Putting a cell into the top-left corner of r leaves the strip to its right (a)
// and the strip below it (b); which cut separates them is decided later.
GuillotineRect split(const Rect& r, int32_t cw, int32_t ch) {
  GuillotineRect n;
  n.type = GuillotineRect::Dual;
  n.a = {add32(r.x, cw), r.y, sub32(r.w, cw), r.h};
  n.b = {r.x, add32(r.y, ch), r.w, sub32(r.h, ch)};
  return n;
}

GuillotineRect single(const Rect& r) {
  GuillotineRect n;
  n.type = GuillotineRect::Single;
  n.a = r;
  return n;
}

void appendUnlessEmpty(std::vector<GuillotineRect>& work, GuillotineRect n) {
  n.normalize();
  if (n.type != GuillotineRect::Empty) work.push_back(n);
}

enum class Fit { None, A, ATurned, B, BTurned };

Fit tryFit(const GuillotineRect& r, const Piece& piece) {
  const int32_t cw = piece.w, ch = piece.h;
  if (r.a.fits(cw, ch)) return Fit::A;
  if (piece.mayTurn && r.a.fits(ch, cw)) return Fit::ATurned;
  if (r.type != GuillotineRect::Dual) return Fit::None;
  if (r.b.fits(cw, ch)) return Fit::B;
  if (piece.mayTurn && r.b.fits(ch, cw)) return Fit::BTurned;
  return Fit::None;
}

// Puts the piece into work[i] and appends what is left of the free space. Takes the
// list and an index, not a reference to the record, because appending may move it.
void place(std::vector<GuillotineRect>& work, size_t i, Piece& piece, Fit fit) {
  const GuillotineRect r = work[i];
  work[i].type = GuillotineRect::Empty;
  if (fit == Fit::ATurned || fit == Fit::BTurned) {
    piece.turned = !piece.turned;
    std::swap(piece.w, piece.h);
  }
  const int32_t cw = piece.w, ch = piece.h;
  piece.placed = true;

  if (r.type == GuillotineRect::Single) {
    piece.x = r.a.x;
    piece.y = r.a.y;
    appendUnlessEmpty(work, split(r.a, cw, ch));
    return;
  }
  // In a Dual record b.w - a.w is the width and a.h - b.h the height of the cell that made
  // it: taking one strip cuts the other back to the side of that earlier cell.
  if (fit == Fit::A || fit == Fit::ATurned) {
    piece.x = r.a.x;
    piece.y = r.a.y;
    appendUnlessEmpty(work, split(r.a, cw, ch));
    appendUnlessEmpty(work, single({r.b.x, r.b.y, sub32(r.b.w, r.a.w), r.b.h}));
  } else {
    piece.x = r.b.x;
    piece.y = r.b.y;
    appendUnlessEmpty(work, split(r.b, cw, ch));
    appendUnlessEmpty(work, single({r.a.x, r.a.y, r.a.w, sub32(r.a.h, r.b.h)}));
  }
}

// The waiting pieces of one kind: those that may turn, or those that may not. The fit of a
// piece is a pair (key, value) tested against a free rectangle as key <= kLimit and value <=
// vLimit. A piece that may turn fits, turned or not, exactly when its short side fits the
// rectangle's short side and its long side the long side; one that may not must fit as it
// stands. Atlas sizing sorts the list so that the key never rises along each lane: the pieces
// with a small enough key are then a suffix, and a min-tree over the values finds the first
// one that fits in logarithmic time. Lanes in any other order are scanned.
class Lane {
 public:
  Lane(const std::vector<Piece>& pieces, bool turning) : pieces_(pieces), turning_(turning) {}

  void add(size_t k) {
    members_.push_back(k);
    keys_.push_back(keyOf(pieces_[k]));
  }

  // Call once every member is added.
  void build() {
    sorted_ = std::is_sorted(keys_.begin(), keys_.end(), std::greater<>());
    if (!sorted_ || members_.empty()) return;
    leaves_ = 1;
    while (leaves_ < members_.size()) leaves_ *= 2;
    tree_.assign(2 * leaves_, kGone);
    for (size_t m = 0; m < members_.size(); ++m) tree_[leaves_ + m] = valueOf(pieces_[members_[m]]);
    for (size_t n = leaves_ - 1; n > 0; --n) tree_[n] = std::min(tree_[2 * n], tree_[2 * n + 1]);
  }

  // The list index of the first waiting member that fits r in some try, or npos.
  size_t firstFitting(const Rect& r) const {
    const int32_t keyLimit = turning_ ? std::min(r.w, r.h) : r.h;
    const int32_t valueLimit = turning_ ? std::max(r.w, r.h) : r.w;
    if (!sorted_) {
      for (size_t m = 0; m < members_.size(); ++m)
        if (!pieces_[members_[m]].placed && keys_[m] <= keyLimit &&
            valueOf(pieces_[members_[m]]) <= valueLimit)
          return members_[m];
      return npos;
    }
    // Keys fall along the lane, so those within the limit start at the first such one.
    const auto from =
        std::lower_bound(keys_.begin(), keys_.end(), keyLimit, std::greater<>()) - keys_.begin();
    const size_t m = leftmostAtMost(static_cast<size_t>(from), valueLimit);
    return m == npos ? npos : members_[m];
  }

  // m: the member's place in this lane.
  void remove(size_t m) {
    if (!sorted_) return;
    size_t n = leaves_ + m;
    tree_[n] = kGone;
    for (n /= 2; n > 0; n /= 2) tree_[n] = std::min(tree_[2 * n], tree_[2 * n + 1]);
  }

  static constexpr size_t npos = SIZE_MAX;

 private:
  static constexpr int64_t kGone = INT64_MAX;

  int32_t keyOf(const Piece& p) const { return turning_ ? std::min(p.w, p.h) : p.h; }
  int32_t valueOf(const Piece& p) const { return turning_ ? std::max(p.w, p.h) : p.w; }

  // Leftmost leaf at or after from whose value is at most limit.
  size_t leftmostAtMost(size_t from, int64_t limit) const {
    if (from >= members_.size()) return npos;
    size_t n = leaves_ + from;
    for (;;) {
      if (tree_[n] <= limit) {
        while (n < leaves_) n = tree_[2 * n] <= limit ? 2 * n : 2 * n + 1;
        return n - leaves_;
      }
      while (n & 1) n /= 2;  // climb while a right child: its right neighbours are covered above
      if (n == 0) return npos;
      ++n;
    }
  }

  const std::vector<Piece>& pieces_;
  bool turning_;
  std::vector<size_t> members_;  // list indices, in list order
  std::vector<int32_t> keys_;
  bool sorted_ = false;
  size_t leaves_ = 0;
  std::vector<int64_t> tree_;  // min-tree over the values of the waiting members
};

// Which waiting piece a free record takes: the first in list order that fits it in any try,
// the earlier of what the two lanes find. Pieces only ever leave the waiting set, so a
// record that finds none now never will.
class WaitingPieces {
 public:
  explicit WaitingPieces(const std::vector<Piece>& pieces)
      : fixed_(pieces, false), turning_(pieces, true), placeInLane_(pieces.size()) {
    for (size_t k = 0; k < pieces.size(); ++k) {
      Lane& lane = pieces[k].mayTurn ? turning_ : fixed_;
      placeInLane_[k] = (pieces[k].mayTurn ? turningCount_ : fixedCount_)++;
      lane.add(k);
    }
    fixed_.build();
    turning_.build();
  }

  size_t firstFitting(const GuillotineRect& r) const {
    size_t best = std::min(fixed_.firstFitting(r.a), turning_.firstFitting(r.a));
    if (r.type == GuillotineRect::Dual)
      best = std::min({best, fixed_.firstFitting(r.b), turning_.firstFitting(r.b)});
    return best;
  }

  void remove(size_t k, bool mayTurn) { (mayTurn ? turning_ : fixed_).remove(placeInLane_[k]); }

  static constexpr size_t npos = Lane::npos;

 private:
  Lane fixed_, turning_;
  std::vector<size_t> placeInLane_;
  size_t fixedCount_ = 0, turningCount_ = 0;
};

// Passes over the work list, each offering every free record the first waiting piece that
// fits it, come down to one sweep in index order: a record that finds no piece in its first
// pass finds none later, and records appended in a pass are reached after the others. True
// when every piece is placed; the pieces keep what the pass made of them either way.
bool fillPass(std::vector<Piece>& pieces, int32_t width, int32_t height) {
  for (Piece& p : pieces) p.placed = false;
  std::vector<GuillotineRect> work{single({0, 0, width, height})};
  work.reserve(1 + 2 * pieces.size());
  WaitingPieces waiting(pieces);
  for (size_t i = 0; i < work.size(); ++i) {
    if (work[i].type == GuillotineRect::Empty) continue;
    const size_t k = waiting.firstFitting(work[i]);
    if (k == WaitingPieces::npos) continue;
    place(work, i, pieces[k], tryFit(work[i], pieces[k]));
    waiting.remove(k, pieces[k].mayTurn);
  }
  return std::all_of(pieces.begin(), pieces.end(), [](const Piece& p) { return p.placed; });
}

// Tall pieces that may turn are laid on their side.
void layFlat(std::vector<Piece>& pieces) {
  for (Piece& p : pieces)
    if (p.mayTurn && p.h > p.w) {
      std::swap(p.w, p.h);
      p.turned = true;
    }
}

// The pieces in tallest-first order; to[k] is where cell k went.
std::vector<Piece> ordered(const std::vector<Piece>& pieces, const std::vector<int32_t>& order) {
  std::vector<Piece> out;
  out.reserve(order.size());
  for (const int32_t k : order) out.push_back(pieces[static_cast<size_t>(k)]);
  return out;
}

std::vector<Cell> standing(const std::vector<Piece>& pieces) {
  std::vector<Cell> cells;
  cells.reserve(pieces.size());
  for (const Piece& p : pieces) cells.push_back({p.w, p.h, p.mayTurn});
  return cells;
}

// The quicksort of tallestFirst, on cell indices; a goes before b when compare(a, b) < 0.
struct Range {
  size_t lo, hi;  // hi is one past the last index
};

constexpr size_t kInsertionLimit = 7;

class HeightSort {
 public:
  HeightSort(std::span<const Cell> cells, std::vector<int32_t>& v) : cells_(cells), v_(v) {}

  void run() {
    std::vector<Range> postponed;
    Range current{0, v_.size()};
    for (;;) {
      while (current.hi - current.lo > kInsertionLimit) {
        const auto [j, i] = partition(current.lo, current.hi);
        // Go on with the smaller side and postpone the larger one, which bounds the stack.
        if (j - current.lo > current.hi - i) {
          postponed.push_back({current.lo, j});
          current = {i, current.hi};
        } else {
          postponed.push_back({i, current.hi});
          current = {current.lo, j};
        }
      }
      insertionSort(current.lo, current.hi);
      if (postponed.empty()) return;
      current = postponed.back();
      postponed.pop_back();
    }
  }

 private:
  // Negative when a goes first: taller cells come first.
  int32_t compare(size_t a, size_t b) const {
    return sub32(cells_[static_cast<size_t>(v_[b])].h, cells_[static_cast<size_t>(v_[a])].h);
  }

  void insertionSort(size_t lo, size_t hi) {
    for (size_t k = lo + 1; k < hi; ++k)
      for (size_t p = k; p > lo && compare(p - 1, p) > 0; --p) std::swap(v_[p - 1], v_[p]);
  }

  // Partitions [lo, hi) around a median-of-three pivot and returns the pivot's final index j
  // and the start i of the part after it.
  std::pair<size_t, size_t> partition(size_t lo, size_t hi) {
    std::swap(v_[lo + (hi - lo) / 2], v_[lo]);
    size_t i = lo + 1;
    size_t j = hi - 1;
    if (compare(i, j) > 0) std::swap(v_[i], v_[j]);
    if (compare(lo, j) > 0) std::swap(v_[lo], v_[j]);
    if (compare(i, lo) > 0) std::swap(v_[i], v_[lo]);
    // The median of three leaves sentinels at both ends, so the scans stay in range;
    // the bounds tests only guard against a comparison that is not a consistent order.
    for (;;) {
      do ++i;
      while (i < hi - 1 && compare(i, lo) < 0);
      do --j;
      while (j > lo && compare(j, lo) > 0);
      if (i > j) break;
      std::swap(v_[i], v_[j]);
    }
    std::swap(v_[lo], v_[j]);
    return {j, i};
  }

  std::span<const Cell> cells_;
  std::vector<int32_t>& v_;
};

[[noreturn]] void raiseNoSide(int64_t total) {
  vorpak::raise(vorpak::ErrorKind::Limit, "No atlas side up to " + std::to_string(kMaxSide) +
                                              " holds the images (total cell area " + std::to_string(total) +
                                              ")");
}

}  // namespace

std::vector<int32_t> tallestFirst(std::span<const Cell> cells) {
  std::vector<int32_t> order(cells.size());
  for (size_t k = 0; k < cells.size(); ++k) order[k] = static_cast<int32_t>(k);
  HeightSort(cells, order).run();
  return order;
}

bool fillInOrder(std::span<const Cell> cells, int32_t width, int32_t height, std::vector<Spot>& out) {
  std::vector<Piece> pieces = piecesOf(cells);
  const bool all = fillPass(pieces, width, height);
  out.clear();
  for (const Piece& p : pieces) out.push_back({p.x, p.y, p.turned, p.placed});
  return all;
}

void fillBin(std::span<const Cell> cells, int32_t width, int32_t height, std::vector<Spot>& out) {
  refuseNegativeCells(cells);
  out.assign(cells.size(), Spot{});
  std::vector<Piece> pieces;
  std::vector<int32_t> from;  // the cell of each piece
  for (size_t k = 0; k < cells.size(); ++k) {
    if (cells[k].w == 0 || cells[k].h == 0) {
      out[k].placed = true;  // takes no space
      continue;
    }
    pieces.push_back({cells[k].w, cells[k].h, cells[k].mayTurn, false, false, 0, 0});
    from.push_back(static_cast<int32_t>(k));
  }
  layFlat(pieces);
  const std::vector<int32_t> order = tallestFirst(standing(pieces));
  std::vector<Piece> list = ordered(pieces, order);
  fillPass(list, width, height);
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].placed)
      out[static_cast<size_t>(from[static_cast<size_t>(order[i])])] = {list[i].x, list[i].y, list[i].turned,
                                                                       true};
}

Packing packAtlas(std::span<const Cell> cells) {
  // The total is kept wide, and saturates, so that any number of cells gets the true
  // starting side instead of one from a wrapped sum.
  int64_t total = 0;
  for (const Cell& c : cells) {
    const int64_t area = int64_t{c.w} * c.h;
    if (__builtin_add_overflow(total, area, &total)) total = area > 0 ? INT64_MAX : INT64_MIN;
  }
  std::vector<Piece> pieces = piecesOf(cells);
  layFlat(pieces);
  Packing packing;
  packing.order = tallestFirst(standing(pieces));
  std::vector<Piece> list = ordered(pieces, packing.order);

  const int64_t root = ceilSqrt(total);
  if (root > kMaxSide) raiseNoSide(total);
  int64_t side = nextPowerOfTwo(static_cast<uint32_t>(root));
  while (!fillPass(list, static_cast<int32_t>(side), static_cast<int32_t>(side))) {
    if (side >= kMaxSide) raiseNoSide(total);
    side *= 2;
  }
  packing.pages = {{static_cast<int32_t>(side), static_cast<int32_t>(side)}};
  packing.places.resize(cells.size());
  for (size_t i = 0; i < list.size(); ++i)
    packing.places[static_cast<size_t>(packing.order[i])] = {list[i].x, list[i].y, list[i].turned, 0};
  return packing;
}

}  // namespace pack

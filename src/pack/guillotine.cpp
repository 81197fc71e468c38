#include "pack/guillotine.h"

#include <algorithm>
#include <functional>
#include <string>

#include "platform/error.h"

namespace guillotine {

using vorpak::add32;
using vorpak::Sprite;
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

Fit tryFit(const GuillotineRect& r, const Sprite& image, bool allowRotate) {
  const int32_t cw = image.cellWidth(), ch = image.cellHeight();
  if (r.a.fits(cw, ch)) return Fit::A;
  if (allowRotate && r.a.fits(ch, cw)) return Fit::ATurned;
  if (r.type != GuillotineRect::Dual) return Fit::None;
  if (r.b.fits(cw, ch)) return Fit::B;
  if (allowRotate && r.b.fits(ch, cw)) return Fit::BTurned;
  return Fit::None;
}

// Puts the image into work[i] and appends what is left of the free space. Takes the
// list and an index, not a reference to the record, because appending may move it.
void place(std::vector<GuillotineRect>& work, size_t i, Sprite& image, Fit fit) {
  const GuillotineRect r = work[i];
  work[i].type = GuillotineRect::Empty;
  if (fit == Fit::ATurned || fit == Fit::BTurned) image.rotated = !image.rotated;
  const int32_t cw = image.cellWidth(), ch = image.cellHeight();
  image.placed = true;

  if (r.type == GuillotineRect::Single) {
    image.x = r.a.x;
    image.y = r.a.y;
    appendUnlessEmpty(work, split(r.a, cw, ch));
    return;
  }
  // In a Dual record b.w - a.w is the width and a.h - b.h the height of the cell that made
  // it: taking one strip cuts the other back to the side of that earlier cell.
  if (fit == Fit::A || fit == Fit::ATurned) {
    image.x = r.a.x;
    image.y = r.a.y;
    appendUnlessEmpty(work, split(r.a, cw, ch));
    appendUnlessEmpty(work, single({r.b.x, r.b.y, sub32(r.b.w, r.a.w), r.b.h}));
  } else {
    image.x = r.b.x;
    image.y = r.b.y;
    appendUnlessEmpty(work, split(r.b, cw, ch));
    appendUnlessEmpty(work, single({r.a.x, r.a.y, r.a.w, sub32(r.a.h, r.b.h)}));
  }
}

}  // namespace

namespace {

// Which waiting image a free record takes: the first in list order that fits it in any try.
// Images only ever leave the waiting set, so a record that finds none now never will.
//
// The fit of an image is a pair (key, value) tested against the record as key <= kLimit and
// value <= vLimit. With turns allowed the image fits, turned or not, exactly when its short
// side fits the record's short side and its long side the long side; without turns the cell
// must fit as it stands. Atlas sizing sorts the list so that the key never rises along it:
// the images with a small enough key are then a suffix, and a min-tree over the values finds
// the first one that fits in logarithmic time. Lists in any other order are scanned.
class WaitingImages {
 public:
  WaitingImages(const std::vector<Sprite>& assigns, bool allowRotate)
      : assigns_(assigns), allowRotate_(allowRotate), keys_(assigns.size()) {
    for (size_t k = 0; k < assigns.size(); ++k) keys_[k] = keyOf(assigns[k]);
    sorted_ = std::is_sorted(keys_.begin(), keys_.end(), std::greater<>());
    if (!sorted_) return;
    leaves_ = 1;
    while (leaves_ < assigns.size()) leaves_ *= 2;
    tree_.assign(2 * leaves_, kGone);
    for (size_t k = 0; k < assigns.size(); ++k)
      if (!assigns[k].placed) tree_[leaves_ + k] = valueOf(assigns[k]);
    for (size_t n = leaves_ - 1; n > 0; --n) tree_[n] = std::min(tree_[2 * n], tree_[2 * n + 1]);
  }

  // The first waiting image that fits r in some try, or npos.
  size_t firstFitting(const GuillotineRect& r) const {
    size_t best = firstFitting(r.a);
    if (r.type == GuillotineRect::Dual) best = std::min(best, firstFitting(r.b));
    return best;
  }

  void remove(size_t k) {
    if (!sorted_) return;
    size_t n = leaves_ + k;
    tree_[n] = kGone;
    for (n /= 2; n > 0; n /= 2) tree_[n] = std::min(tree_[2 * n], tree_[2 * n + 1]);
  }

  static constexpr size_t npos = SIZE_MAX;

 private:
  static constexpr int64_t kGone = INT64_MAX;

  int32_t keyOf(const Sprite& a) const {
    return allowRotate_ ? std::min(a.cellWidth(), a.cellHeight()) : a.cellHeight();
  }
  int32_t valueOf(const Sprite& a) const {
    return allowRotate_ ? std::max(a.cellWidth(), a.cellHeight()) : a.cellWidth();
  }

  size_t firstFitting(const Rect& r) const {
    const int32_t keyLimit = allowRotate_ ? std::min(r.w, r.h) : r.h;
    const int32_t valueLimit = allowRotate_ ? std::max(r.w, r.h) : r.w;
    if (!sorted_) {
      for (size_t k = 0; k < assigns_.size(); ++k)
        if (!assigns_[k].placed && keys_[k] <= keyLimit && valueOf(assigns_[k]) <= valueLimit) return k;
      return npos;
    }
    // Keys fall along the list, so those within the limit start at the first such one.
    const auto from =
        std::lower_bound(keys_.begin(), keys_.end(), keyLimit, std::greater<>()) - keys_.begin();
    return leftmostAtMost(static_cast<size_t>(from), valueLimit);
  }

  // Leftmost leaf at or after from whose value is at most limit.
  size_t leftmostAtMost(size_t from, int64_t limit) const {
    if (from >= assigns_.size()) return npos;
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

  const std::vector<Sprite>& assigns_;
  bool allowRotate_;
  std::vector<int32_t> keys_;
  bool sorted_ = false;
  size_t leaves_ = 0;
  std::vector<int64_t> tree_;  // min-tree over the values of the waiting images
};

}  // namespace

// Passes over the work list, each offering every free record the first waiting image that
// fits it, come down to one sweep in index order: a record that finds no image in its first
// pass finds none later, and records appended in a pass are reached after the others.
bool packGuillotine(std::vector<Sprite>& assigns, int32_t width, int32_t height, bool allowRotate) {
  std::vector<GuillotineRect> work{single({0, 0, width, height})};
  work.reserve(1 + 2 * assigns.size());
  WaitingImages waiting(assigns, allowRotate);
  for (size_t i = 0; i < work.size(); ++i) {
    if (work[i].type == GuillotineRect::Empty) continue;
    const size_t k = waiting.firstFitting(work[i]);
    if (k == WaitingImages::npos) continue;
    place(work, i, assigns[k], tryFit(work[i], assigns[k], allowRotate));
    waiting.remove(k);
  }
  for (const Sprite& image : assigns)
    if (!image.placed) {
      for (Sprite& each : assigns) each.placed = false;
      return false;
    }
  return true;
}

namespace {

using pack::kMaxSide;

[[noreturn]] void raiseNoSide(int64_t total) {
  vorpak::raise(vorpak::ErrorKind::Limit, "No atlas side up to " + std::to_string(kMaxSide) +
                                              " holds the images (total cell area " + std::to_string(total) +
                                              ")");
}

}  // namespace

int32_t makeAtlas(std::vector<Sprite>& assigns, bool allowRotate) {
  // The total is kept wide, and saturates, so that any number of images gets the true
  // starting side instead of one from a wrapped sum.
  int64_t total = 0;
  for (Sprite& image : assigns) {
    pack::checkedCell(image, true);
    if (allowRotate && image.cellHeight() > image.cellWidth()) image.rotated = !image.rotated;
    const int64_t area = image.cellArea();
    if (__builtin_add_overflow(total, area, &total)) total = area > 0 ? INT64_MAX : INT64_MIN;
  }
  vorpak::sortSprites(assigns);

  const int64_t root = pack::ceilSqrt(total);
  if (root > kMaxSide) raiseNoSide(total);
  int64_t side = pack::nextPowerOfTwo(static_cast<uint32_t>(root));
  while (!packGuillotine(assigns, static_cast<int32_t>(side), static_cast<int32_t>(side), allowRotate)) {
    if (side >= kMaxSide) raiseNoSide(total);
    side *= 2;
  }
  return static_cast<int32_t>(side);
}

}  // namespace guillotine

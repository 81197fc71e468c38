/*
 * Cuts one free rectangle into smaller ones as sprites take their corners, the free pieces waiting
 * in a work list that is read by index and grows at its end. Both packers here share startWork,
 * offer and finish and differ in when an appended piece gets its turn; sizeAtlas runs either at
 * doubling sizes. The functions in records convert the same sprites to the product packer's cells
 * and write its answers back. Results travel in each sprite's x, y, rotated and placed; a failed
 * attempt clears placed alone, so turns made in it stay.
 */
#include "support/reference_packer.h"

#include <algorithm>
#include <cmath>

#include "pack/guillotine.h"

namespace reference {

using pack::GuillotineRect;
using pack::Rect;
using vorpak::Sprite;

namespace {

// What is left of r once a cw x ch cell takes its top left corner: a is the full-height strip to
// the right, b the full-width strip below, and they share the lower right corner. A 4 x 3 cell in
// a 10 x 8 r at (0, 0) gives a = {4, 0, 6, 8} and b = {0, 3, 10, 5}. Callers test the type
// afterwards, since nothing may be left.
GuillotineRect splitOf(const Rect& r, int32_t cw, int32_t ch) {
  GuillotineRect n;
  n.type = GuillotineRect::Dual;
  n.a = {r.x + cw, r.y, r.w - cw, r.h};
  n.b = {r.x, r.y + ch, r.w, r.h - ch};
  n.normalize();
  return n;
}

GuillotineRect singleOf(const Rect& r) {
  GuillotineRect n;
  n.type = GuillotineRect::Single;
  n.a = r;
  n.normalize();
  return n;
}

bool accepts(const Rect& r, int32_t cw, int32_t ch) { return r.w >= cw && r.h >= ch; }

// Offers record i to one image: the four tries in order (a, a turned, then for a Dual record
// b, b turned); on success places it, empties record i and appends what is left.
bool offer(std::vector<GuillotineRect>& work, size_t i, Sprite& image, bool allowRotate) {
  // A copy, because record i is marked Empty below while its old type is still needed, and
  // push_back may move the list's storage.
  const GuillotineRect r = work[i];
  const int32_t cw = image.cellWidth(), ch = image.cellHeight();
  int found = -1;
  const bool tries[4] = {accepts(r.a, cw, ch), allowRotate && accepts(r.a, ch, cw),
                         r.type == GuillotineRect::Dual && accepts(r.b, cw, ch),
                         r.type == GuillotineRect::Dual && allowRotate && accepts(r.b, ch, cw)};
  for (int t = 0; t < 4 && found < 0; ++t)
    if (tries[t]) found = t;
  if (found < 0) return false;
  if (found == 1 || found == 3) image.rotated = !image.rotated;
  // Read again after the turn, so the split uses the cell as it will lie.
  const int32_t fw = image.cellWidth(), fh = image.cellHeight();
  image.placed = true;
  work[i].type = GuillotineRect::Empty;
  if (r.type == GuillotineRect::Single) {
    image.x = r.a.x;
    image.y = r.a.y;
    const GuillotineRect n1 = splitOf(r.a, fw, fh);
    if (n1.type != GuillotineRect::Empty) work.push_back(n1);
    return true;
  }
  GuillotineRect n1, n2;
  if (found < 2) {
    image.x = r.a.x;
    image.y = r.a.y;
    n1 = splitOf(r.a, fw, fh);
    // The unused rectangle gives up the shared corner. With a = {4, 0, 6, 8} and b = {0, 3, 10,
    // 5}, taking a leaves b 10 - 6 = 4 wide, and taking b leaves a 8 - 5 = 3 high.
    n2 = singleOf({r.b.x, r.b.y, r.b.w - r.a.w, r.b.h});
  } else {
    image.x = r.b.x;
    image.y = r.b.y;
    n1 = splitOf(r.b, fw, fh);
    n2 = singleOf({r.a.x, r.a.y, r.a.w, r.a.h - r.b.h});
  }
  // The split of the used rectangle goes in before the other remainder; records are offered in
  // index order, so swapping the two would change later placements.
  if (n1.type != GuillotineRect::Empty) work.push_back(n1);
  if (n2.type != GuillotineRect::Empty) work.push_back(n2);
  return true;
}

std::vector<GuillotineRect> startWork(int32_t width, int32_t height) {
  std::vector<GuillotineRect> work(1);
  work[0].type = GuillotineRect::Single;
  work[0].a = {0, 0, width, height};
  return work;
}

// All or nothing: one unplaced sprite clears placed on the whole list, ready for another attempt.
// An empty list counts as success.
bool finish(std::vector<Sprite>& assigns) {
  bool all = true;
  for (const Sprite& image : assigns) all = all && image.placed;
  if (!all)
    for (Sprite& image : assigns) image.placed = false;
  return all;
}

template <class Pack>
int32_t sizeAtlas(std::vector<Sprite>& assigns, bool allowRotate, Pack pack) {
  int64_t total = 0;
  for (Sprite& image : assigns) {
    if (allowRotate && image.cellHeight() > image.cellWidth()) image.rotated = !image.rotated;
    // Widened before multiplying, so large cells cannot overflow 32 bits.
    total += int64_t{image.cellWidth()} * image.cellHeight();
  }
  // Sorted after the turns above, which change the cell heights the order depends on.
  records::sort(assigns);
  // Cells of negative padding may have a negative area: the root of none, as the packer takes it.
  int32_t side = static_cast<int32_t>(pack::nextPowerOfTwo(
      static_cast<uint32_t>(std::ceil(std::sqrt(static_cast<double>(std::max<int64_t>(total, 0)))))));
  while (!pack(assigns, side, side, allowRotate)) side *= 2;
  return side;
}

}  // namespace

bool packGuillotine(std::vector<Sprite>& assigns, int32_t width, int32_t height, bool allowRotate) {
  std::vector<GuillotineRect> work = startWork(width, height);
  for (;;) {
    int placedInPass = 0;
    // Fixed for the pass: records appended during it wait for the next one.
    const size_t n = work.size();
    for (size_t i = 0; i < n; ++i)
      for (Sprite& image : assigns) {
        if (image.placed) continue;
        // Tested for each image, since offer empties the record as soon as one image takes it.
        if (work[i].type == GuillotineRect::Empty) continue;
        if (offer(work, i, image, allowRotate)) ++placedInPass;
      }
    if (placedInPass == 0) break;
  }
  return finish(assigns);
}

bool packGuillotineSweep(std::vector<Sprite>& assigns, int32_t width, int32_t height, bool allowRotate) {
  std::vector<GuillotineRect> work = startWork(width, height);
  // The size is read afresh each time, so appended records are reached in this same sweep.
  for (size_t i = 0; i < work.size(); ++i) {
    if (work[i].type == GuillotineRect::Empty) continue;
    for (Sprite& image : assigns)
      if (!image.placed && offer(work, i, image, allowRotate)) break;
  }
  return finish(assigns);
}

int32_t makeAtlasSweep(std::vector<Sprite>& assigns, bool allowRotate) {
  return sizeAtlas(assigns, allowRotate, packGuillotineSweep);
}

int32_t makeAtlas(std::vector<Sprite>& assigns, bool allowRotate) {
  return sizeAtlas(assigns, allowRotate, packGuillotine);
}

}  // namespace reference

namespace records {

using vorpak::Sprite;

namespace {

std::vector<pack::Cell> cellsOf(const std::vector<Sprite>& assigns, bool allowRotate) {
  std::vector<pack::Cell> cells;
  for (const Sprite& a : assigns) cells.push_back({a.cellWidth(), a.cellHeight(), allowRotate});
  return cells;
}

void reorder(std::vector<Sprite>& assigns, const std::vector<int32_t>& order) {
  std::vector<Sprite> listed;
  for (const int32_t k : order) listed.push_back(assigns[static_cast<size_t>(k)]);
  assigns = std::move(listed);
}

}  // namespace

void sort(std::vector<Sprite>& assigns) { reorder(assigns, pack::tallestFirst(cellsOf(assigns, false))); }

bool pack(std::vector<Sprite>& assigns, int32_t width, int32_t height, bool allowRotate) {
  // Maps the packer's cell i back to its record, as placed records are left out of cells.
  std::vector<size_t> waiting;
  for (size_t k = 0; k < assigns.size(); ++k)
    if (!assigns[k].placed) waiting.push_back(k);
  std::vector<pack::Cell> cells;
  for (const size_t k : waiting)
    cells.push_back({assigns[k].cellWidth(), assigns[k].cellHeight(), allowRotate});
  std::vector<pack::Spot> spots;
  const bool all = pack::fillInOrder(cells, width, height, spots);
  for (size_t i = 0; i < waiting.size(); ++i) {
    if (!spots[i].placed) continue;  // the attempt never reached it: left as it was
    Sprite& a = assigns[waiting[i]];
    a.x = spots[i].x;
    a.y = spots[i].y;
    // A turn is relative to the cell as handed over, so turning an already rotated record sets it
    // upright again.
    a.rotated = a.rotated != spots[i].rotated;
    a.placed = true;
  }
  if (!all)
    for (Sprite& a : assigns) a.placed = false;
  return all;
}

int32_t makeAtlas(std::vector<Sprite>& assigns, bool allowRotate) {
  for (const Sprite& a : assigns) pack::checkedCell(a, true);  // as the pack stage checks them
  const pack::Packing packing = pack::packAtlas(cellsOf(assigns, allowRotate));
  for (size_t k = 0; k < assigns.size(); ++k) {
    const pack::Place& place = packing.places[k];
    assigns[k].x = place.x;
    assigns[k].y = place.y;
    assigns[k].rotated = assigns[k].rotated != place.turned;
    assigns[k].placed = true;
  }
  // Last, because places is indexed by the order the cells were given in.
  reorder(assigns, packing.order);
  return packing.pages.front().width;
}

}  // namespace records

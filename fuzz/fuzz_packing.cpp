// The fast packer against the plain reference: every placement, turn and order must match,
// and the placements must make sense on their own.
//
// Input: one flag byte, then for direct packing two 16-bit area sides, then records of
// seven bytes (width, height, padding, flags). Sizes stay small so the reference is quick.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pack/guillotine.h"
#include "platform/error.h"
#include "sheet/sprite.h"
#include "support/reference_packer.h"

using vorpak::Sprite;

namespace {

constexpr size_t kMaxRecords = 64;
constexpr int32_t kMaxSide = 300;

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool more(size_t n) const { return size - pos >= n; }
  uint8_t byte() { return pos < size ? data[pos++] : 0; }
  uint16_t word() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
};

[[noreturn]] void fail(const char* what, size_t k) {
  std::fprintf(stderr, "fuzz_packing: %s (record %zu)\n", what, k);
  __builtin_trap();
}

void requireSame(const std::vector<Sprite>& fast, const std::vector<Sprite>& plain) {
  for (size_t k = 0; k < fast.size(); ++k) {
    const Sprite& f = fast[k];
    const Sprite& p = plain[k];
    if (f.name != p.name) fail("order differs", k);
    if (f.placed != p.placed) fail("placed differs", k);
    if (f.x != p.x || f.y != p.y) fail("position differs", k);
    if (f.rotated != p.rotated) fail("turn differs", k);
  }
}

// Placed cells lie inside width x height and do not overlap; zero-area cells overlap nothing.
void requireDisjointInside(const std::vector<Sprite>& list, const std::vector<bool>& check, int64_t width,
                           int64_t height) {
  for (size_t k = 0; k < list.size(); ++k) {
    if (!check[k]) continue;
    const Sprite& a = list[k];
    if (!a.placed) fail("not placed", k);
    const int64_t w = a.cellWidth(), h = a.cellHeight();
    if (a.x < 0 || a.y < 0 || a.x + w > width || a.y + h > height) fail("cell outside the area", k);
    for (size_t m = 0; m < k; ++m) {
      if (!check[m]) continue;
      const Sprite& b = list[m];
      const int64_t bw = b.cellWidth(), bh = b.cellHeight();
      if (a.x < b.x + bw && b.x < a.x + w && a.y < b.y + bh && b.y < a.y + h) fail("cells overlap", k);
    }
  }
}

int64_t totalArea(const std::vector<Sprite>& list) {
  int64_t total = 0;
  for (const Sprite& a : list) total += int64_t{a.cellWidth()} * a.cellHeight();
  return total;
}

// Atlas sizing through the reference packer. Its own makeAtlas takes the root of the total
// area in floating point, which has no meaning for a negative total (negative paddings);
// there the side starts at 1, as the product's exact root gives.
int32_t referenceAtlas(std::vector<Sprite>& list, bool allowRotate) {
  std::vector<Sprite> probe = list;
  for (Sprite& a : probe)
    if (allowRotate && a.cellHeight() > a.cellWidth()) a.rotated = !a.rotated;
  if (totalArea(probe) >= 0) return reference::makeAtlas(list, allowRotate);
  list = probe;
  records::sort(list);
  int32_t side = 1;
  while (!reference::packGuillotine(list, side, side, allowRotate)) {
    if (side >= (1 << 24)) fail("reference found no side", 0);
    side *= 2;
  }
  return side;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  const uint8_t flags = in.byte();
  const bool allowRotate = flags & 1;
  const bool direct = flags & 2;   // packGuillotine on the list as decoded
  const bool presort = flags & 4;  // direct: sort first, so the fast search path is taken
  int32_t areaW = 0, areaH = 0;
  if (direct) {
    // A little below zero as well: the packer must cope with an area nothing fits.
    areaW = static_cast<int32_t>(in.word() % 1032) - 8;
    areaH = static_cast<int32_t>(in.word() % 1032) - 8;
  }

  std::vector<Sprite> list;
  bool anyNegativePadding = false;
  while (in.more(1) && list.size() < kMaxRecords) {
    Sprite a;
    a.width = in.word() % (kMaxSide + 1);
    a.height = in.word() % (kMaxSide + 1);
    a.padding = static_cast<int32_t>(in.byte() % 12) - 3;
    const uint8_t bits = in.byte();
    a.rotated = bits & 1;
    a.placed = direct && (bits & 6) == 6;  // records already placed are to be left alone
    in.byte();                             // spare, keeps records aligned for the mutator
    a.name = std::to_string(list.size());
    anyNegativePadding = anyNegativePadding || a.padding < 0;
    list.push_back(std::move(a));
  }

  if (!direct) {
    std::vector<Sprite> fast = list, plain = list;
    int32_t side = 0;
    try {
      side = records::makeAtlas(fast, allowRotate);
    } catch (const vorpak::Error& e) {
      // Cells this small always fit some side far below the limit.
      std::fprintf(stderr, "fuzz_packing: makeAtlas refused: %s\n", e.what());
      __builtin_trap();
    }
    const int32_t plainSide = referenceAtlas(plain, allowRotate);
    if (side != plainSide) fail("side differs", 0);
    requireSame(fast, plain);
    if (side <= 0 || (side & (side - 1)) != 0) fail("side is not a power of two", 0);
    for (size_t k = 0; k < fast.size(); ++k)
      if (!fast[k].placed) fail("not placed", k);
    if (!anyNegativePadding) requireDisjointInside(fast, std::vector<bool>(fast.size(), true), side, side);
    return 0;
  }

  if (presort) records::sort(list);
  std::vector<bool> fresh(list.size());
  for (size_t k = 0; k < list.size(); ++k) fresh[k] = !list[k].placed;
  std::vector<Sprite> fast = list, plain = list;
  const bool fastAll = records::pack(fast, areaW, areaH, allowRotate);
  const bool plainAll = reference::packGuillotine(plain, areaW, areaH, allowRotate);
  if (fastAll != plainAll) fail("packGuillotine result differs", 0);
  requireSame(fast, plain);
  if (!fastAll)
    for (size_t k = 0; k < fast.size(); ++k)
      if (fast[k].placed) fail("placed left set after a failed pack", k);
  if (fastAll && !anyNegativePadding && areaW >= 0 && areaH >= 0)
    requireDisjointInside(fast, fresh, areaW, areaH);
  return 0;
}

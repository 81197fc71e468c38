/*
 * Finds images with equal pixels through a hash table, takes the repeats out of the sheet before
 * packing and merges them back with their original's position afterwards. setAliasesAside has to
 * run first: the aliasOf values it writes and the records it moves to sheet.aliases are what
 * restoreAliases reads. Facts, pixels, companions and page entries are addressed by a record's
 * index, not by its place in sheet.images, so the records may be reordered in between.
 */
#include "prepare/alias.h"

#include <functional>
#include <string_view>
#include <unordered_map>

#include "platform/error.h"

namespace prepare {

namespace {

// A caller hashing several layers passes the result so far as seed, so the final value depends on
// the order of the layers.
size_t pixelHash(const vorpak::Pixels& image, size_t seed = 0) {
  const std::string_view bytes(reinterpret_cast<const char*>(image.rgba.data()), image.rgba.size());
  // The width tells apart images whose bytes agree but whose rows break differently.
  return (std::hash<std::string_view>{}(bytes) ^ (static_cast<size_t>(image.width) * 0x9E3779B97F4A7C15u)) +
         seed * 31;
}

bool samePixels(const vorpak::Pixels& a, const vorpak::Pixels& b) {
  return a.width == b.width && a.height == b.height && a.rgba == b.rgba;
}

}  // namespace

std::vector<int32_t> findDuplicates(const std::vector<vorpak::Pixels>& images,
                                    const std::vector<std::vector<vorpak::Pixels>>& companions) {
  // Images alike only when their companions are alike too.
  const auto hashOf = [&](size_t k) {
    size_t hash = pixelHash(images[k]);
    for (const std::vector<vorpak::Pixels>& layer : companions) hash = pixelHash(layer[k], hash);
    return hash;
  };
  const auto same = [&](size_t a, size_t b) {
    if (!samePixels(images[a], images[b])) return false;
    for (const std::vector<vorpak::Pixels>& layer : companions)
      if (!samePixels(layer[a], layer[b])) return false;
    return true;
  };
  std::vector<int32_t> firstOf(images.size(), -1);
  // Hash -> the first images with that hash; more than one only on a collision.
  std::unordered_map<size_t, std::vector<int32_t>> seen;
  seen.reserve(images.size());
  for (size_t k = 0; k < images.size(); ++k) {
    std::vector<int32_t>& candidates = seen[hashOf(k)];
    for (const int32_t earlier : candidates)
      if (same(static_cast<size_t>(earlier), k)) {
        firstOf[k] = earlier;
        break;
      }
    // Only the first of a kind becomes a candidate, so an answer never leads to another alias:
    // pixels A, B, A, A give -1, -1, 0, 0.
    if (firstOf[k] < 0) candidates.push_back(static_cast<int32_t>(k));
  }
  return firstOf;
}

void setAliasesAside(vorpak::SpriteSheet& sheet) {
  const std::vector<int32_t> firstOf = findDuplicates(sheet.pixels, sheet.companions);
  std::vector<vorpak::Sprite> kept;
  kept.reserve(sheet.images.size());
  for (vorpak::Sprite& image : sheet.images) {
    const auto index = static_cast<size_t>(image.index);
    if (firstOf[index] < 0) {
      kept.push_back(std::move(image));
      continue;
    }
    sheet.facts[index].aliasOf = firstOf[index];
    // The slots are emptied, not erased, since erasing would shift the index of every later image.
    sheet.pixels[index] = {};
    for (std::vector<vorpak::Pixels>& layer : sheet.companions) layer[index] = {};
    sheet.aliases.push_back(std::move(image));
  }
  sheet.images = std::move(kept);
}

void restoreAliases(vorpak::SpriteSheet& sheet) {
  if (sheet.aliases.empty()) return;
  std::unordered_map<int32_t, std::vector<vorpak::Sprite*>> byOriginal;
  // The map holds pointers into sheet.aliases, so that vector must not grow or shrink until the
  // loop below is done.
  for (vorpak::Sprite& alias : sheet.aliases)
    byOriginal[sheet.facts[static_cast<size_t>(alias.index)].aliasOf].push_back(&alias);
  std::vector<vorpak::Sprite> all;
  all.reserve(sheet.images.size() + sheet.aliases.size());
  size_t restored = 0;
  for (vorpak::Sprite& image : sheet.images) {
    // Copied before the move, since the aliases still need its index, position and page.
    const vorpak::Sprite original = image;
    all.push_back(std::move(image));
    const auto found = byOriginal.find(original.index);
    if (found == byOriginal.end()) continue;
    for (vorpak::Sprite* alias : found->second) {
      alias->x = original.x;
      alias->y = original.y;
      alias->rotated = original.rotated;
      alias->placed = original.placed;
      // An index beyond the end of pageIndex gets no page entry.
      if (static_cast<size_t>(alias->index) < sheet.pageIndex.size())
        sheet.pageIndex[static_cast<size_t>(alias->index)] = sheet.pageOf(original);
      all.push_back(std::move(*alias));
      ++restored;
    }
  }
  // Every alias points at a record that was packed.
  vorpak::enforce(restored == sheet.aliases.size());
  sheet.images = std::move(all);
  sheet.aliases.clear();
}

}  // namespace prepare

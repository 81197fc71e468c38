#include "prepare/prepare.h"

#include <map>

#include "platform/error.h"
#include "prepare/alias.h"
#include "prepare/animations.h"
#include "prepare/extrude.h"
#include "prepare/ninepatch.h"
#include "prepare/premultiply.h"
#include "prepare/scale.h"
#include "prepare/trim.h"

namespace prepare {

namespace {

// What cannot be seen in a name when it is printed: spaces at its ends, control characters.
std::string invisible(const std::string& name) {
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return " (it holds a control character)";
  if (!name.empty() && (name.front() == ' ' || name.back() == ' '))
    return name.front() == ' ' ? " (it begins with a space)" : " (it ends in a space)";
  return {};
}

// Nine-patch marks cut off, pivots given out, animation frames named; by load index.
void recordMeta(vorpak::SpriteSheet& sheet, const vorpak::PrepareOptions& options,
                const std::vector<vorpak::NamedPivot>& pivots) {
  sheet.meta.assign(sheet.pixels.size(), {});
  if (options.ninePatch) {
    for (vorpak::Sprite& image : sheet.images) {
      if (!isNinePatchName(image.name)) continue;
      const auto index = static_cast<size_t>(image.index);
      NinePatch patch = readNinePatch(sheet.pixels[index], image.name,
                                      options.animations ? frameClaimNote(image.name) : "");
      sheet.meta[index].nineSlice = patch.slice;
      image.width = patch.pixels.width;
      image.height = patch.pixels.height;
      image.name = ninePatchImageName(image.name);
      sheet.pixels[index] = std::move(patch.pixels);
    }
    // button.9.png is written as button.png: a real button.png beside it cannot be told apart.
    std::map<std::string, const vorpak::Sprite*> names;
    for (const vorpak::Sprite& image : sheet.images)
      if (const auto [at, fresh] = names.emplace(image.name, &image); !fresh)
        vorpak::raise(vorpak::ErrorKind::Argument, "Two images are named `" + image.name +
                                                       "' once nine-patch names drop their .9; rename one");
  }
  std::map<std::string, size_t> byName;
  for (const vorpak::Sprite& image : sheet.images)
    byName.emplace(image.name, static_cast<size_t>(image.index));
  if (options.pivot)
    for (vorpak::ImageMeta& meta : sheet.meta) meta.pivot = options.pivot;
  for (const vorpak::NamedPivot& line : pivots) {
    const auto found = byName.find(line.name);
    if (found == byName.end())
      vorpak::raise(vorpak::ErrorKind::Argument,
                    "Pivot file `" + options.pivotsFile + "' line " + std::to_string(line.line) + ": " +
                        "no image is named `" + line.name + "'" + invisible(line.name));
    sheet.meta[found->second].pivot = line.pivot;
  }
  if (options.animations) {
    std::vector<std::string> names;
    for (const vorpak::Sprite& image : sheet.images) names.push_back(image.name);
    for (const Animation& animation : findAnimations(names))
      for (const size_t k : animation.frames) {
        vorpak::ImageMeta& meta = sheet.meta[static_cast<size_t>(sheet.images[k].index)];
        meta.animation = animation.name;
        meta.frame = frameNameOf(names[k]).frame;
      }
  }
}

// Every image resampled by the set's factor, after the marks are off (resampled, a one-pixel
// mark would no longer be one opaque black pixel) and before anything is measured.
void scaleImages(vorpak::SpriteSheet& sheet) {
  for (vorpak::Sprite& image : sheet.images) {
    const auto index = static_cast<size_t>(image.index);
    vorpak::Pixels& p = sheet.pixels[index];
    if (index < sheet.meta.size() && sheet.meta[index].nineSlice)
      sheet.meta[index].nineSlice = scaleNineSlice(*sheet.meta[index].nineSlice, p.width, p.height,
                                                   sheet.scale, ninePatchFileName(image.name));
    p = scalePixels(p, sheet.scale);
    image.width = p.width;
    image.height = p.height;
  }
}

}  // namespace

void prepareImages(vorpak::SpriteSheet& sheet, const vorpak::PrepareOptions& options,
                   const std::vector<vorpak::NamedPivot>& pivots) {
  if (options.ninePatch || options.animations || options.pivot || !pivots.empty())
    recordMeta(sheet, options, pivots);
  if (sheet.scale != kScaleUnit) scaleImages(sheet);
  if (options.trimAlpha || options.alias) {
    sheet.facts.clear();
    for (const vorpak::Pixels& p : sheet.pixels) sheet.facts.push_back({p.width, p.height, 0, 0, false});
  }
  if (options.trimAlpha) trimImages(sheet, *options.trimAlpha);
  if (options.premultiply) {
    for (vorpak::Pixels& p : sheet.pixels) premultiplyPixels(p);
    sheet.premultiplied = true;
  }
  // After trim and premultiply: images alike in what is stored share a cell.
  if (options.alias) setAliasesAside(sheet);
  if (options.extrude > 0) {
    for (const vorpak::Sprite& image : sheet.images) {
      vorpak::Pixels& p = sheet.pixels[static_cast<size_t>(image.index)];
      p = extrudePixels(p, options.extrude);
    }
    sheet.extrude = options.extrude;
  }
}

}  // namespace prepare

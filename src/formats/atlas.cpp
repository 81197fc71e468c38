// The text atlas that libGDX's TextureAtlas and the Spine runtimes read (<stem>.atlas), in
// the long-standing layout both accept: a page block, then one block per image.
//
//   <stem>_atlas.png            (<stem>_atlas_<k>.png: one block per page, a blank line between)
//   size: W, H
//   format: RGBA8888
//   filter: Linear, Linear
//   repeat: none
//   pma: true                   only when colours are premultiplied (readers before the
//                               field map, such as older libGDX, do not know this line)
//   <name without .png/.bmp>
//     rotate: true|false        true: stored turned a quarter anticlockwise
//     xy: X, Y                  the image's top-left pixel in the atlas
//     size: W, H                the kept region, unturned
//     orig: W, H                the original image
//     offset: X, Y              the kept region's place in the original, from its bottom-left
//     index: -1
//
// With --nine-patch a nine-slice region has `split: L, R, T, B` and `pad: L, R, T, B` after
// `size` (where readers of the fixed order look for them): pixels from the left, right, top
// and bottom edge, as libGDX's createPatch and spine-core take them. With --animations an
// animation frame's region is named by its animation with `index: N` its frame number, as
// libGDX's packer writes it (findRegions gives the frames in order); every page is in the one
// file, so an animation may span pages. Pivots have no field here.
//
// Regions come in byte order of names. The format has no escapes: a name with a line break,
// a colon, other control characters or spaces at either end cannot be written, nor one that
// is not UTF-8.
#include <algorithm>
#include <string>
#include <vector>

#include "formats/escape.h"
#include "formats/format.h"

namespace formats {

namespace {

struct Region {
  std::string name;
  const vorpak::Sprite* image;
};

// A page's regions in byte order of image names; animation frames under their animation's name,
// placed by it, in frame order.
std::vector<Region> regions(const vorpak::SpriteSheet& sheet, int32_t page) {
  std::vector<std::pair<std::pair<std::string, int32_t>, const vorpak::Sprite*>> keyed;
  for (const vorpak::Sprite* image : byName(sheet, page)) {
    const vorpak::ImageMeta meta = sheet.metaOf(*image);
    keyed.push_back(meta.animation.empty() ? std::pair{std::pair{image->name, -1}, image}
                                           : std::pair{std::pair{meta.animation, meta.frame}, image});
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Region> out;
  for (const auto& [key, image] : keyed)
    out.push_back({key.second < 0 ? vorpak::withoutExtension(image->name) : key.first, image});
  return out;
}

std::string pair(int64_t a, int64_t b) { return std::to_string(a) + ", " + std::to_string(b); }

std::string atlasText(const AtlasData& data) {
  std::string text;
  for (int32_t k = 0; k < static_cast<int32_t>(data.sheet.pages.size()); ++k) {
    const vorpak::Page& page = data.side(k);
    // A blank line starts each further page.
    if (k > 0) text += "\n";
    text += data.pictures[static_cast<size_t>(k)] + "\n";
    text += "size: " + pair(page.width, page.height) + "\n";
    text += "format: RGBA8888\nfilter: Linear, Linear\nrepeat: none\n";
    if (data.pma()) text += "pma: true\n";
    for (const Region& region : regions(data.sheet, k)) {
      const vorpak::Sprite* image = region.image;
      const vorpak::SpriteOrigin facts = data.sheet.factsOf(*image);
      const vorpak::ImageMeta meta = data.sheet.metaOf(*image);
      // The offset counts up from the original's bottom edge, as these readers expect.
      const int64_t offsetY = int64_t{facts.sourceHeight} - facts.offsetY - image->height;
      text += region.name + "\n";
      text += std::string("  rotate: ") + (image->rotated ? "true" : "false") + "\n";
      text += "  xy: " + pair(imageLeft(*image), imageTop(*image)) + "\n";
      text += "  size: " + pair(image->width, image->height) + "\n";
      if (const auto& s = meta.nineSlice) {
        text += "  split: " + pair(s->left, s->right) + ", " + pair(s->top, s->bottom) + "\n";
        text += "  pad: " + pair(s->padLeft, s->padRight) + ", " + pair(s->padTop, s->padBottom) + "\n";
      }
      text += "  orig: " + pair(facts.sourceWidth, facts.sourceHeight) + "\n";
      text += "  offset: " + pair(facts.offsetX, offsetY) + "\n";
      text += "  index: " + std::to_string(meta.animation.empty() ? -1 : meta.frame) + "\n";
    }
  }
  return text;
}

std::vector<DataFile> atlasFiles(const AtlasData& data) {
  return {
      textFile("ATLAS", data.destination.file(data.variant + ".atlas"), [&data] { return atlasText(data); })};
}

std::string lineFault(const std::string& name) {
  // Readers decode the file as UTF-8, as every other text format is read.
  if (std::string fault = utf8Fault(name); !fault.empty()) return fault;
  const std::string region = vorpak::withoutExtension(name);
  for (const char c : region)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ':')
      return "holds a line break, a colon or another control character";
  if (region.empty() || region.front() == ' ' || region.back() == ' ') return "begins or ends with a space";
  return {};
}

// A page line is the picture's file name; readers take a line with a colon for a page field
// (spine-core then loses every region) and trim spaces at its ends.
std::string pageLineFault(const std::string& fileName) {
  if (std::string fault = utf8Fault(fileName); !fault.empty()) return fault;
  for (const char c : fileName)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ':')
      return "holds a line break, a colon or another control character";
  if (fileName.front() == ' ') return "begins with a space";
  return {};
}

}  // namespace

extern const Format atlasFormat{.name = "atlas",
                                .files = atlasFiles,
                                .turn = vorpak::Turn::Anticlockwise,
                                .nameFault = lineFault,
                                .frameName = vorpak::withoutExtension,
                                .recordsTrim = true,
                                .pictureFault = pageLineFault,
                                // libGDX's desktop backend decodes pages with stb_image: no WebP
                                // or AVIF.
                                .pngPagesOnly = true,
                                .carriesAnimations = true,
                                .carriesNineSlices = true,
                                .gpuReaders = true};

}  // namespace formats

/*
 * Sorts a scan into images and their companion files, then loads the companions' pixels.
 * findCompanions first tells the two kinds apart by how each name ends and only then pairs them,
 * so a companion may come before or after its image in the scan. loadCompanions builds on that
 * pairing: place k means the same image in files.images, files.files[s] and sheet.pixels, and an
 * empty path marks a place to fill with a colour.
 */
#include "input/companions.h"

#include <map>
#include <utility>

#include "platform/error.h"

namespace input {

namespace {

// The name without its extension (".png", ".bmp": isImageName holds for every scanned file).
std::string stemOf(const std::string& name) { return name.substr(0, name.size() - 4); }

std::string sizeText(const vorpak::Pixels& p) {
  return std::to_string(p.width) + "x" + std::to_string(p.height);
}

}  // namespace

CompanionFiles findCompanions(const std::vector<ImageFile>& scanned,
                              const std::vector<vorpak::Companion>& companions) {
  CompanionFiles out;
  out.files.resize(companions.size());
  // (image stem, suffix) -> its companion's place in scanned.
  std::map<std::pair<std::string, size_t>, size_t> found;
  for (size_t k = 0; k < scanned.size(); ++k) {
    const std::string stem = stemOf(scanned[k].name);
    bool companion = false;
    for (size_t s = 0; s < companions.size() && !companion; ++s) {
      const std::string& suffix = companions[s].suffix;
      // A name that is nothing but the suffix stays an image, as no image stem would be left: with
      // suffix "_n", "wall_n" belongs to "wall", but "_n" is an image.
      if (stem.size() <= suffix.size() ||
          stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      // The first suffix that matches wins, so their order matters: with "_n" listed before
      // "_big_n", "wall_big_n" goes to "wall_big", not to "wall".
      companion = true;
      // emplace keeps the entry already there, so on a clash `at` still leads to the earlier file
      // and the message can name both.
      const auto [at, fresh] = found.emplace(std::pair{stem.substr(0, stem.size() - suffix.size()), s}, k);
      if (!fresh)
        vorpak::raise(vorpak::ErrorKind::Image,
                      "Two companions `" + scanned[at->second].path + "' and `" + scanned[k].path +
                          "' are given for one image (--companion " + suffix + "); remove one");
    }
    if (!companion) out.images.push_back(scanned[k]);
  }
  // A copy, because found must stay whole: wall.png and wall.bmp share the stem "wall", and both
  // take the same companion.
  std::map<std::pair<std::string, size_t>, size_t> unclaimed = found;
  for (const ImageFile& image : out.images) {
    const std::string stem = stemOf(image.name);
    for (size_t s = 0; s < companions.size(); ++s) {
      const auto at = found.find({stem, s});
      if (at != found.end()) {
        out.files[s].push_back(scanned[at->second]);
        unclaimed.erase(at->first);
        continue;
      }
      if (!companions[s].fill)
        vorpak::raise(vorpak::ErrorKind::Image,
                      "Image `" + image.path + "' has no companion `" + stemOf(image.path) +
                          companions[s].suffix + ".png' (or .bmp) for --companion " + companions[s].suffix +
                          "; add it, or give "
                          "--companion-fill " +
                          companions[s].suffix + "=R,G,B,A for images without one");
      // The empty entry keeps files[s] in step with images.
      out.files[s].push_back({});
    }
  }
  // The map's order picks the orphan reported: lowest stem first, not first scanned.
  if (!unclaimed.empty()) {
    const ImageFile& orphan = scanned[unclaimed.begin()->second];
    vorpak::raise(vorpak::ErrorKind::Image, "Companion `" + orphan.path + "' (--companion " +
                                                companions[unclaimed.begin()->first.second].suffix +
                                                ") has no image `" + unclaimed.begin()->first.first +
                                                ".png' or .bmp beside it");
  }
  return out;
}

void loadCompanions(vorpak::SpriteSheet& sheet, const CompanionFiles& files,
                    const std::vector<vorpak::Companion>& companions) {
  sheet.companions.assign(companions.size(), {});
  for (size_t s = 0; s < companions.size(); ++s) {
    std::vector<ImageFile> present;
    for (const ImageFile& file : files.files[s])
      if (!file.path.empty()) present.push_back(file);
    vorpak::SpriteSheet loaded = loadImages(present, 0);
    std::vector<vorpak::Pixels>& layer = sheet.companions[s];
    layer.resize(sheet.pixels.size());
    // k walks the images, next only the files really loaded: with a, none, c, image 2 takes
    // loaded.pixels[1].
    for (size_t k = 0, next = 0; k < files.files[s].size(); ++k) {
      const vorpak::Pixels& image = sheet.pixels[k];
      if (files.files[s][k].path.empty()) {
        // Needs the same companions list findCompanions had, which leaves a path empty only where
        // fill is set.
        const std::array<uint8_t, 4> colour = *companions[s].fill;
        layer[k] = {image.width, image.height, {}};
        layer[k].rgba.resize(4 * static_cast<size_t>(image.width) * image.height);
        for (size_t p = 0; p < layer[k].rgba.size(); p += 4)
          std::copy(colour.begin(), colour.end(), &layer[k].rgba[p]);
        continue;
      }
      layer[k] = std::move(loaded.pixels[next++]);
      if (layer[k].width != image.width || layer[k].height != image.height)
        vorpak::raise(vorpak::ErrorKind::Image, "Companion `" + files.files[s][k].path + "' is " +
                                                    sizeText(layer[k]) + " but its image `" +
                                                    files.images[k].path + "' is " + sizeText(image) +
                                                    "; a companion has its image's size");
    }
  }
}

}  // namespace input

#include "pack/pack.h"

#include "pack/guillotine.h"
#include "pack/layout.h"
#include "pack/maxrects.h"
#include "platform/error.h"

namespace stages {

namespace {

// Cells as the layout sees them: unturned, padding included, checked to be 32-bit sizes.
std::vector<pack::Size> cellsOf(std::vector<vorpak::Sprite>& images) {
  std::vector<pack::Size> cells;
  cells.reserve(images.size());
  for (vorpak::Sprite& image : images) {
    image.rotated = false;
    cells.push_back(pack::checkedCell(image, false));
  }
  return cells;
}

// Sizes pages under the options' rule and limit with any bin filler, and puts the records
// where the layout says.
std::vector<vorpak::Page> packInPages(vorpak::SpriteSheet& sheet, const vorpak::Options& options,
                                      layout::SizeRule packerDefault, const layout::BinFiller& fill) {
  std::vector<vorpak::Sprite>& images = sheet.images;
  const std::vector<pack::Size> cells = cellsOf(images);
  const layout::SizeRule rule = options.sizeRule.value_or(packerDefault);
  if (const int64_t k = layout::findOversizeCell(cells, rule, options.maxSize); k >= 0) {
    const vorpak::Sprite& image = images[static_cast<size_t>(k)];
    vorpak::raise(vorpak::ErrorKind::Limit,
                  "Image " + image.name + " (" + std::to_string(image.width) + "x" +
                      std::to_string(image.height) + ", padding " + std::to_string(image.padding) +
                      ") does not fit a page of at most " +
                      std::to_string(layout::sideLimit(rule, options.maxSize)) + " pixels a side" +
                      (options.noRotate ? "" : " in either orientation"));
  }
  sheet.pageSideLimit = layout::sideLimit(rule, options.maxSize);
  const layout::Layout placed = layout::layOut(cells, rule, options.maxSize, !options.noRotate, fill);
  sheet.pageIndex.assign(images.size() + sheet.aliases.size(), 0);
  for (size_t k = 0; k < images.size(); ++k) {
    const layout::Spot& spot = placed.spots[k];
    images[k].x = spot.x;
    images[k].y = spot.y;
    images[k].rotated = spot.rotated;
    images[k].placed = spot.placed;
    sheet.pageIndex[static_cast<size_t>(images[k].index)] = placed.pageOf[k];
  }
  return placed.pages;
}

std::vector<vorpak::Page> packGuillotine(vorpak::SpriteSheet& sheet, const vorpak::Options& options) {
  // The plain run: one power-of-two square, sized by doubling.
  if (options.sizeRule.value_or(vorpak::SizeRule::SquarePot) == vorpak::SizeRule::SquarePot &&
      options.maxSize == 0) {
    const int32_t side = guillotine::makeAtlas(sheet.images, !options.noRotate);
    return {{side, side}};
  }
  return packInPages(sheet, options, layout::SizeRule::SquarePot, layout::fillGuillotine);
}

std::vector<vorpak::Page> packMaxRects(vorpak::SpriteSheet& sheet, const vorpak::Options& options) {
  return packInPages(sheet, options, layout::SizeRule::Pot, maxrects::fillBinBest);
}

}  // namespace

const std::vector<SizeRuleName>& sizeRuleNames() {
  static const std::vector<SizeRuleName> all = {
      {"square-pot", vorpak::SizeRule::SquarePot},
      {"pot", vorpak::SizeRule::Pot},
      {"any", vorpak::SizeRule::Any},
  };
  return all;
}

const std::vector<Packer>& packers() {
  static const std::vector<Packer> all = {
      {"guillotine", vorpak::PackerKind::Guillotine, packGuillotine},
      {"maxrects", vorpak::PackerKind::MaxRects, packMaxRects},
  };
  return all;
}

void packImages(vorpak::SpriteSheet& sheet, const vorpak::Options& options) {
  for (const Packer& packer : packers())
    if (packer.kind == options.packer) {
      sheet.pages = packer.pack(sheet, options);
      return;
    }
  vorpak::enforce(false);  // every kind has its row
}

double pageDensity(const vorpak::SpriteSheet& sheet, int32_t page) {
  int64_t covered = 0;
  for (const vorpak::Sprite& a : sheet.images) {
    vorpak::enforce(a.placed);
    if (sheet.pageOf(a) == page) covered += a.cellArea();
  }
  const vorpak::Page& p = sheet.pages[static_cast<size_t>(page)];
  return static_cast<double>(covered) / (static_cast<double>(p.width) * p.height) * 100.0;
}

}  // namespace stages

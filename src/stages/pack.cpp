/*
 * Places a sheet's records through the first entry of a fixed packer table, which yields one
 * square page, and measures how densely placed cells fill a page.
 */
#include "stages/pack.h"

#include "guillotinemap/guillotinemap.h"
#include "vorpak/error.h"

namespace stages {

namespace {

std::vector<vorpak::Page> packGuillotineSquare(std::vector<vorpak::Assign>& images,
                                               const vorpak::Options& options) {
  const int32_t side = guillotinemap::makeAtlas(images, !options.noRotate);
  return {{side, side}};
}

}  // namespace

const std::vector<Packer>& packers() {
  static const std::vector<Packer> all = {
      {"guillotine", packGuillotineSquare},
  };
  return all;
}

void packImages(vorpak::Sheet& sheet, const vorpak::Options& options) {
  sheet.pages = packers().front().pack(sheet.images, options);
}

// Cells count with their padding, and each record must already be placed: one 50 by 50 cell on a
// 100 by 100 page gives 25.0.
double pageDensity(const std::vector<vorpak::Assign>& images, const vorpak::Page& page) {
  int64_t covered = 0;
  for (const vorpak::Assign& a : images) {
    vorpak::enforce(a.placed);
    covered += a.cellArea();
  }
  return static_cast<double>(covered) / (static_cast<double>(page.width) * page.height) * 100.0;
}

}  // namespace stages

// pack: see geometry.h for what this folder holds and may use.
//
// The pack stage: places every record's cell on a page, through one of the packers.
//
// A packer takes the records (cells = image plus padding on every side), may reorder them and
// turn cells a quarter (Sprite::rotated) when the options allow it, sets every record's x, y
// and placed, and returns the pages it filled. The guillotine packer into one power-of-two
// square is the plain run's.
#pragma once

#include <string_view>
#include <vector>

#include "options/options.h"
#include "sheet/sheet.h"

namespace stages {

struct Packer {
  std::string_view name;  // as --packer names it
  vorpak::PackerKind kind;
  // Places sheet.images (and sets sheet.pageIndex when it fills more than one page).
  std::vector<vorpak::Page> (*pack)(vorpak::SpriteSheet& sheet, const vorpak::Options& options);
};

// Every packer a run can choose, the plain run's first.
const std::vector<Packer>& packers();

// The page side rules by the names --size gives them.
struct SizeRuleName {
  std::string_view name;
  vorpak::SizeRule rule;
};
const std::vector<SizeRuleName>& sizeRuleNames();

// Packs the sheet with the packer the options choose and records its pages, and the largest
// page side the packer was held to (sheet.pageSideLimit).
void packImages(vorpak::SpriteSheet& sheet, const vorpak::Options& options);

// Percentage of the page that the cells on it cover; every record must be placed.
double pageDensity(const vorpak::SpriteSheet& sheet, int32_t page);

}  // namespace stages

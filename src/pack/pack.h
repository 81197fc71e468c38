// pack: see geometry.h for what this folder holds and may use.
//
// The pack stage: places every record's cell on a page, through one of the packers.
//
// The stage hands the packer the records' cells (image plus padding on every side, unturned;
// free to turn unless -n is given or the image is a nine-slice), and puts each record where the
// packer's place says, listing the records in the order the packer took them. The guillotine
// packer into one power-of-two square is the plain run's.
#pragma once

#include <string_view>
#include <vector>

#include "options/options.h"
#include "pack/layout.h"
#include "sheet/sheet.h"

namespace pack {

struct Packer {
  std::string_view name;  // as --packer names it
  vorpak::PackerKind kind;
  vorpak::SizeRule sizeRule;  // its page rule when --size is not given
  BinFiller fill;             // fills one trial page
};

// Every packer a run can choose, the plain run's first.
const std::vector<Packer>& packers();

// The page side rules by the names --size gives them.
struct SizeRuleName {
  std::string_view name;
  vorpak::SizeRule rule;
};
const std::vector<SizeRuleName>& sizeRuleNames();

// Packs the sheet with the packer the options choose and records its pages, each record's page
// (sheet.pageIndex), and the largest page side the packer was held to (sheet.pageSideLimit; 0
// for the plain run's doubling square). turn: how the pictures store a turned image, which the
// polygon packer's turned outlines follow; it then sets sheet.clipToMeshes.
void packImages(vorpak::SpriteSheet& sheet, const vorpak::PackOptions& options,
                vorpak::Turn turn = vorpak::Turn::Anticlockwise);

// Percentage of the page that the cells on it cover; every record must be placed.
double pageDensity(const vorpak::SpriteSheet& sheet, int32_t page);

}  // namespace pack

#include "pack/pack.h"

#include "pack/guillotine.h"
#include "pack/layout.h"
#include "pack/maxrects/maxrects.h"
#include "pack/outline.h"
#include "pack/polygon.h"
#include "platform/error.h"

namespace pack {

namespace {

// The records' cells, unturned. A nine-slice never turns: engines stretch it along the
// picture's axes. The plain run lets a negative padding shrink a cell below zero (its images
// then overlap); the page layouts refuse such cells.
std::vector<Cell> cellsOf(const vorpak::SpriteSheet& sheet, const vorpak::PackOptions& options,
                          bool negativeAllowed) {
  std::vector<Cell> cells;
  cells.reserve(sheet.images.size());
  for (const vorpak::Sprite& image : sheet.images) {
    vorpak::Sprite unturned = image;
    unturned.rotated = false;
    Cell cell = checkedCell(unturned, negativeAllowed);
    cell.mayTurn = !options.noRotate && !sheet.metaOf(image).nineSlice;
    cells.push_back(cell);
  }
  return cells;
}

// Each record's outline, by the record's place in the sheet: its mesh's pixels (or, without a
// mesh, its rectangle) grown by the padding, turned as the pictures store turned images.
std::vector<Shape> shapesOf(const vorpak::SpriteSheet& sheet, vorpak::Turn turn) {
  std::vector<Shape> shapes;
  shapes.reserve(sheet.images.size());
  for (const vorpak::Sprite& image : sheet.images) {
    if (image.padding < 0)
      vorpak::raise(vorpak::ErrorKind::Argument,
                    "The polygon packer needs a padding of 0 or more, not " + std::to_string(image.padding));
    const auto index = static_cast<size_t>(image.index);
    shapes.push_back(index < sheet.meshes.size() ? shapeOf(mesh::coverageOf(sheet.meshes[index]), image.width,
                                                           image.height, image.padding, turn)
                                                 : rectangleShape(image.width, image.height, image.padding));
  }
  return shapes;
}

// The cells as outlines' boxes, and the records' cells put where the packer put their boxes.
Packing packOutlines(vorpak::SpriteSheet& sheet, std::vector<Cell>& cells, const vorpak::PackOptions& options,
                     vorpak::SizeRule rule, const BinFiller& fill, vorpak::Turn turn);

// Pages under the options' rule and limit, with the packer's bin filler.
Packing packInPages(vorpak::SpriteSheet& sheet, const std::vector<Cell>& cells,
                    const vorpak::PackOptions& options, vorpak::SizeRule rule, const BinFiller& fill) {
  if (const int64_t k = findOversizeCell(cells, rule, options.maxSize); k >= 0) {
    const vorpak::Sprite& image = sheet.images[static_cast<size_t>(k)];
    vorpak::raise(vorpak::ErrorKind::Limit,
                  "Image " + image.name + " (" + std::to_string(image.width) + "x" +
                      std::to_string(image.height) + ", padding " + std::to_string(image.padding) +
                      ") does not fit a page of at most " + std::to_string(sideLimit(rule, options.maxSize)) +
                      " pixels a side" +
                      (cells[static_cast<size_t>(k)].mayTurn ? " in either orientation" : ""));
  }
  sheet.pageSideLimit = sideLimit(rule, options.maxSize);
  return layOut(cells, rule, options.maxSize, fill);
}

// Puts every record where the packer placed its cell and lists the records in the packer's order.
void applyPacking(vorpak::SpriteSheet& sheet, const std::vector<Cell>& cells, Packing packing) {
  std::vector<vorpak::Sprite> listed;
  listed.reserve(sheet.images.size());
  sheet.pageIndex.assign(sheet.images.size() + sheet.aliases.size(), 0);
  for (const int32_t k : packing.order) {
    const Place& place = packing.places[static_cast<size_t>(k)];
    vorpak::enforce(!place.turned || cells[static_cast<size_t>(k)].mayTurn);
    vorpak::Sprite& image = listed.emplace_back(std::move(sheet.images[static_cast<size_t>(k)]));
    image.x = place.x;
    image.y = place.y;
    image.rotated = place.turned;
    image.placed = true;
    sheet.pageIndex[static_cast<size_t>(image.index)] = place.page;
  }
  vorpak::enforce(listed.size() == sheet.images.size());
  sheet.images = std::move(listed);
  sheet.pages = std::move(packing.pages);
}

Packing packOutlines(vorpak::SpriteSheet& sheet, std::vector<Cell>& cells, const vorpak::PackOptions& options,
                     vorpak::SizeRule rule, const BinFiller& fill, vorpak::Turn turn) {
  // Overlapping rectangles have no edges of their own to align.
  if (options.align > 1)
    vorpak::raise(vorpak::ErrorKind::Argument, "The polygon packer cannot align cells (--align)");
  const std::vector<Shape> shapes = shapesOf(sheet, turn);
  for (size_t k = 0; k < cells.size(); ++k) {
    cells[k].w = shapes[k].upright.width;
    cells[k].h = shapes[k].upright.height;
    cells[k].shape = &shapes[k];
  }
  Packing packing = packInPages(sheet, cells, options, rule, fill);
  for (size_t k = 0; k < cells.size(); ++k) {
    Place& place = packing.places[k];
    const Outline& o = place.turned ? shapes[k].turned : shapes[k].upright;
    place.x += o.cellX;
    place.y += o.cellY;
    cells[k].shape = nullptr;
  }
  sheet.clipToMeshes = true;
  return packing;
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
      {"guillotine", vorpak::PackerKind::Guillotine, vorpak::SizeRule::SquarePot, fillBin},
      {"maxrects", vorpak::PackerKind::MaxRects, vorpak::SizeRule::Pot, maxrects::fillBinBest},
      {"polygon", vorpak::PackerKind::Polygon, vorpak::SizeRule::Pot, fillBinOutlines},
  };
  return all;
}

void packImages(vorpak::SpriteSheet& sheet, const vorpak::PackOptions& options, vorpak::Turn turn) {
  // Cells rounded up to multiples of align: the packers place cells only at sums of cell sides,
  // so each starts on a multiple too (checked below).
  for (vorpak::Sprite& image : sheet.images) image.align = options.align;
  for (const Packer& packer : packers())
    if (packer.kind == options.packer) {
      const vorpak::SizeRule rule = options.sizeRule.value_or(packer.sizeRule);
      // The plain run: one power-of-two square, sized by doubling.
      const bool plain = packer.kind == vorpak::PackerKind::Guillotine &&
                         rule == vorpak::SizeRule::SquarePot && options.maxSize == 0;
      std::vector<Cell> cells = cellsOf(sheet, options, plain);
      applyPacking(sheet, cells,
                   plain ? packAtlas(cells)
                   : packer.kind == vorpak::PackerKind::Polygon
                       ? packOutlines(sheet, cells, options, rule, packer.fill, turn)
                       : packInPages(sheet, cells, options, rule, packer.fill));
      for (const vorpak::Sprite& image : sheet.images)
        vorpak::enforce(image.x % options.align == 0 && image.y % options.align == 0);
      return;
    }
  vorpak::enforce(false);  // every kind has its row
}

double pageDensity(const vorpak::SpriteSheet& sheet, int32_t page) {
  int64_t covered = 0;
  for (const vorpak::Sprite& a : sheet.images) {
    vorpak::enforce(a.placed);
    // The cells as padding makes them: the room alignment adds is given up, not covered.
    if (sheet.pageOf(a) == page)
      covered += int64_t{vorpak::add32(2 * a.padding, a.width)} * vorpak::add32(2 * a.padding, a.height);
  }
  const vorpak::Page& p = sheet.pages[static_cast<size_t>(page)];
  return static_cast<double>(covered) / (static_cast<double>(p.width) * p.height) * 100.0;
}

}  // namespace pack

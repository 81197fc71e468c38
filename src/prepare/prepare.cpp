#include "prepare/prepare.h"

#include "prepare/alias.h"
#include "prepare/extrude.h"
#include "prepare/premultiply.h"
#include "prepare/trim.h"

namespace stages {

void prepareImages(vorpak::SpriteSheet& sheet, const vorpak::Options& options) {
  if (options.trimAlpha || options.alias) {
    sheet.facts.clear();
    for (const vorpak::Pixels& p : sheet.pixels) sheet.facts.push_back({p.width, p.height, 0, 0, false});
  }
  if (options.trimAlpha) prepare::trimImages(sheet, *options.trimAlpha);
  if (options.premultiply) {
    for (vorpak::Pixels& p : sheet.pixels) prepare::premultiplyPixels(p);
    sheet.premultiplied = true;
  }
  // After trim and premultiply: images alike in what is stored share a cell.
  if (options.alias) prepare::setAliasesAside(sheet);
  if (options.extrude > 0) {
    for (const vorpak::Sprite& image : sheet.images) {
      vorpak::Pixels& p = sheet.pixels[static_cast<size_t>(image.index)];
      p = prepare::extrudePixels(p, options.extrude);
    }
    sheet.extrude = options.extrude;
  }
}

void restoreAliases(vorpak::SpriteSheet& sheet) { prepare::restoreAliases(sheet); }

}  // namespace stages

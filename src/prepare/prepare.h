// prepare: the opt-in preparation steps, one file each (trim.h, alias.h, premultiply.h,
// extrude.h, scale.h; ninepatch.h and animations.h for what the data files say about an image),
// and the stage that runs them in order (this header). Uses platform, options,
// image and sheet.
//
// The prepare stage: changes to the images between loading and packing (none are asked for
// in a plain run). Each step takes the sheet's records and pixels and gives them back changed,
// and this stage alone decides their order: a step sees exactly what the ones before it left.
#pragma once

#include <vector>

#include "options/options.h"
#include "sheet/sheet.h"

namespace prepare {

// The steps the options ask for, in this order:
//  1. marks: nine-patch marks read on the pixels as loaded and cut off (--nine-patch), pivots
//     from --pivot and the pivot file's lines (read by the run, see input/pivots.h), animation
//     frames (--animations), all kept in sheet.meta;
//  2. scale: every image resampled by sheet.scale, the factor of this set of files (--scale;
//     the run sets it on its copy of the loaded sheet): records take the new sizes, nine-slice
//     borders are scaled as the sides are, pivots stay the same fractions;
//  3. trim: records take the trimmed sizes, facts say where they came from (measured on the
//     scaled pixels);
//  4. premultiply;
//  5. alias: repeated images (as stored after trim and premultiply) leave sheet.images for
//     sheet.aliases;
//  6. extrude: pixels grow by options.extrude on every side; sheet.extrude says so, record
//     sizes stay the images' own.
// facts cover every image once trim or alias ran. Bleeding and alignment work on the drawn
// page, not here (output/cells.h). After packing, restoreAliases (alias.h) puts the aliases
// set aside back at their originals' places.
void prepareImages(vorpak::SpriteSheet& sheet, const vorpak::PrepareOptions& options,
                   const std::vector<vorpak::NamedPivot>& pivots = {});

}  // namespace prepare

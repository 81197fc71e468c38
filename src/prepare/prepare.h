// prepare: the opt-in preparation steps, one file each (trim.h, alias.h, premultiply.h,
// extrude.h, scale.h; ninepatch.h and animations.h for what the data files say about an image),
// and the stage that runs them in order (this header). Uses platform, options,
// image and sheet.
//
// The prepare stage: changes to the images between loading and packing (none are asked for
// in a plain run). Each step takes the sheet's records and pixels and gives them back changed.
#pragma once

#include <vector>

#include "options/options.h"
#include "sheet/sheet.h"

namespace stages {

// The steps the options ask for, in this order: trim (records take the trimmed sizes, facts
// say where they came from), premultiply, alias (repeated images leave sheet.images for
// sheet.aliases), extrude (pixels grow by options.extrude on every side; sheet.extrude says so,
// record sizes stay the images' own). facts cover every image once trim or alias ran.
// First, when asked: nine-patch marks cut off (--nine-patch), pivots from --pivot and from the
// pivot file's lines (read by the run, see input/pivots.h), animation frames (--animations),
// all kept in sheet.meta.
void prepareImages(vorpak::SpriteSheet& sheet, const vorpak::Options& options,
                   const std::vector<vorpak::NamedPivot>& pivots = {});

// After packing, before the data files are written: the aliases set aside by prepareImages
// come back into sheet.images at their originals' places. Nothing to do without --alias.
void restoreAliases(vorpak::SpriteSheet& sheet);

// Resamples every image by the factor (millionths, see scale.h) before anything else: records
// take the new sizes, sheet.scale the factor. Runs before prepareImages, so trims and every later
// fact are measured on the scaled pixels.
void scaleImages(vorpak::SpriteSheet& sheet, int64_t millionths);

}  // namespace stages

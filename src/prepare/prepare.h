// prepare: the opt-in preparation steps, one file each (trim.h, alias.h, premultiply.h,
// extrude.h, scale.h; ninepatch.h and animations.h for what the data files say about an image;
// companions.h for what the steps do to each image's companions), meshes.h, and the stage that
// runs them in order from one table (this header). Uses platform, options, image, mesh and sheet.
//
// The prepare stage: changes to the images between loading and packing (none are asked for
// in a plain run). Each step takes the sheet's records and pixels and gives them back changed,
// and this stage alone decides their order: a step sees exactly what the ones before it left.
// The table also tells the run whether the layout can come from the files' headers.
#pragma once

#include <string_view>
#include <vector>

#include "options/options.h"
#include "sheet/sheet.h"

namespace prepare {

// What the steps are asked to do for one set of files: the options' own group, the pivot
// file's lines (read by the run, see input/pivots.h), the set's factor (sheet.scale) and the
// GPU formats of the pages, whose checks read every image before any page is drawn.
struct StepInput {
  const vorpak::PrepareOptions& options;
  const std::vector<vorpak::NamedPivot>& pivots;
  int64_t scale;
  const std::vector<vorpak::GpuFormat>& gpuFormats;
};

// One step of the table. A step that needs the images' pixels before the layout (it measures
// them, or a check reads them before drawing) makes the run decode every image first. Any
// other step says what it changes in the records (onRecords) from the sizes alone, and does
// its pixel work image by image (onImage) as each image comes, after the layout: the run then
// takes the layout from the files' headers and decodes each image straight into its page.
// A new step that reads pixels must say so here, or it would be handed images without them.
struct PrepareStep {
  std::string_view name;
  bool (*chosen)(const StepInput& input);
  bool needsPixels;
  // The records' part (or the whole step when it needs pixels); nullptr when there is none.
  void (*onRecords)(vorpak::SpriteSheet& sheet, const StepInput& input);
  // The work on one image's pixels, after onRecords; nullptr when onRecords is all of it.
  void (*onImage)(vorpak::Pixels& pixels, const StepInput& input);
  // onImage is done to the image's companions (--companion) too; the steps that cut call
  // prepare/companions.h, and --premultiply, which would bend a companion's values, is refused.
  bool companionsToo = false;
};

// The steps in the order they run:
//  1. nine-patch: marks read on the pixels as loaded and cut off (--nine-patch);
//  2. pivots: from --pivot and the pivot file's lines; 3. animations: frames named
//     (--animations); all three kept in sheet.meta;
//  4. scale: every image resampled by sheet.scale, the factor of this set of files (--scale;
//     the run sets it on its copy of the loaded sheet): records take the new sizes, nine-slice
//     borders are scaled as the sides are, pivots stay the same fractions;
//  5. trim: records take the trimmed sizes, facts say where they came from (measured on the
//     scaled pixels);
//  6. premultiply;
//  7. alias: repeated images (as stored after trim and premultiply) leave sheet.images for
//     sheet.aliases;
//  8. mesh: each stored image's outline as triangles (--mesh), in sheet.meshes;
//  9. extrude: pixels grow by options.extrude on every side; sheet.extrude says so, record
//     sizes stay the images' own;
// 10. GPU page checks: nothing changes, but bc1 and etc2rgb pages check every image's alpha
//     (output/gpu.h) after the layout and before drawing.
// facts cover every image once trim or alias ran. Bleeding and alignment work on the drawn
// page, not here (output/cells.h). After packing, restoreAliases (alias.h) puts the aliases
// set aside back at their originals' places.
const std::vector<PrepareStep>& prepareSteps();

// Whether any chosen step needs the images' pixels before the layout.
bool needsPixelsBeforeLayout(const StepInput& input);

// Every chosen step on a sheet whose pixels are loaded, in order.
void prepareImages(vorpak::SpriteSheet& sheet, const StepInput& input);
void prepareImages(vorpak::SpriteSheet& sheet, const vorpak::PrepareOptions& options,
                   const std::vector<vorpak::NamedPivot>& pivots = {});

// The records' part of every chosen step, for a sheet whose pixels are not loaded (sizes only);
// no chosen step may need pixels. prepareImage then does the rest on each image as it comes.
void prepareRecords(vorpak::SpriteSheet& sheet, const StepInput& input);
void prepareImage(vorpak::Pixels& pixels, const StepInput& input);

}  // namespace prepare

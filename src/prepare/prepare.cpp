#include "prepare/prepare.h"

#include <map>

#include "mesh/mesh.h"
#include "platform/error.h"
#include "prepare/alias.h"
#include "prepare/animations.h"
#include "prepare/companions.h"
#include "prepare/extrude.h"
#include "prepare/meshes.h"
#include "prepare/ninepatch.h"
#include "prepare/premultiply.h"
#include "prepare/scale.h"
#include "prepare/trim.h"

namespace prepare {

namespace {

// What cannot be seen in a name when it is printed: spaces at its ends, control characters.
std::string invisible(const std::string& name) {
  // The cast keeps bytes from 0x80 up, as in UTF-8 names, from counting as control characters
  // where char is signed.
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return " (it holds a control character)";
  if (!name.empty() && (name.front() == ' ' || name.back() == ' '))
    return name.front() == ' ' ? " (it begins with a space)" : " (it ends in a space)";
  return {};
}

// sheet.meta, by load index, made when a step first writes to it.
std::vector<vorpak::ImageMeta>& metaOf(vorpak::SpriteSheet& sheet) {
  // A later step finds the sizes equal and keeps what an earlier one wrote.
  if (sheet.meta.size() != sheet.pixels.size()) sheet.meta.assign(sheet.pixels.size(), {});
  return sheet.meta;
}

// Nine-patch marks cut off and the images named without their .9.
void readNinePatches(vorpak::SpriteSheet& sheet, const StepInput& input) {
  std::vector<vorpak::ImageMeta>& meta = metaOf(sheet);
  for (vorpak::Sprite& image : sheet.images) {
    if (!isNinePatchName(image.name)) continue;
    const auto index = static_cast<size_t>(image.index);
    NinePatch patch = readNinePatch(sheet.pixels[index], image.name,
                                    input.options.animations ? frameClaimNote(image.name) : "");
    meta[index].nineSlice = patch.slice;
    cropCompanions(sheet, index, 1, 1, patch.pixels.width, patch.pixels.height);  // the marks' border
    image.width = patch.pixels.width;
    image.height = patch.pixels.height;
    image.name = ninePatchImageName(image.name);
    sheet.pixels[index] = std::move(patch.pixels);
  }
  // button.9.png is written as button.png: a real button.png beside it cannot be told apart.
  std::map<std::string, const vorpak::Sprite*> names;
  for (const vorpak::Sprite& image : sheet.images)
    if (const auto [at, fresh] = names.emplace(image.name, &image); !fresh)
      vorpak::raise(vorpak::ErrorKind::Argument, "Two images are named `" + image.name +
                                                     "' once nine-patch names drop their .9; rename one");
}

// The general pivot goes to every record first, so a line of the pivot file overrides it, and a
// later line for the same image overrides an earlier one. Lines are matched against the current
// names: after the nine-patch step that is button.png, not button.9.png.
void givePivots(vorpak::SpriteSheet& sheet, const StepInput& input) {
  std::vector<vorpak::ImageMeta>& meta = metaOf(sheet);
  std::map<std::string, size_t> byName;
  for (const vorpak::Sprite& image : sheet.images)
    byName.emplace(image.name, static_cast<size_t>(image.index));
  if (input.options.pivot)
    for (vorpak::ImageMeta& one : meta) one.pivot = input.options.pivot;
  for (const vorpak::NamedPivot& line : input.pivots) {
    const auto found = byName.find(line.name);
    if (found == byName.end())
      vorpak::raise(vorpak::ErrorKind::Argument,
                    "Pivot file `" + input.options.pivotsFile + "' line " + std::to_string(line.line) + ": " +
                        "no image is named `" + line.name + "'" + invisible(line.name));
    meta[found->second].pivot = line.pivot;
  }
}

// findAnimations returns positions in names, which is filled in the order of sheet.images; the
// sprite at that position gives the index into meta.
void nameFrames(vorpak::SpriteSheet& sheet, const StepInput&) {
  std::vector<vorpak::ImageMeta>& meta = metaOf(sheet);
  std::vector<std::string> names;
  for (const vorpak::Sprite& image : sheet.images) names.push_back(image.name);
  for (const Animation& animation : findAnimations(names))
    for (const size_t k : animation.frames) {
      vorpak::ImageMeta& one = meta[static_cast<size_t>(sheet.images[k].index)];
      one.animation = animation.name;
      one.frame = frameNameOf(names[k]).frame;
    }
}

// The records of images resampled by the set's factor: after the marks are off (resampled, a
// one-pixel mark would no longer be one opaque black pixel) and before anything is measured.
// The sizes follow from the sides alone, so the layout needs no pixels.
void scaleRecords(vorpak::SpriteSheet& sheet, const StepInput& input) {
  for (vorpak::Sprite& image : sheet.images) {
    const auto index = static_cast<size_t>(image.index);
    // Done before the sizes below are overwritten, since scaleNineSlice takes the unscaled ones.
    // The .9 is put back for its error text. The size test covers a sheet whose meta no step has
    // made.
    if (index < sheet.meta.size() && sheet.meta[index].nineSlice)
      sheet.meta[index].nineSlice = scaleNineSlice(*sheet.meta[index].nineSlice, image.width, image.height,
                                                   input.scale, ninePatchFileName(image.name));
    image.width = scaledLength(image.width, input.scale);
    image.height = scaledLength(image.height, input.scale);
  }
}

// Facts for every image, as loaded (or scaled), before trim or alias change a record.
void recordFacts(vorpak::SpriteSheet& sheet) {
  // Trim and alias both call this; the second call must not replace the offsets trim has written.
  if (!sheet.facts.empty()) return;
  for (const vorpak::Pixels& p : sheet.pixels) sheet.facts.push_back({p.width, p.height, 0, 0, false});
}

bool gpuChecksReadPixels(const StepInput& input) {
  // output/gpu.h's checks: BC1 keeps no partial alpha, ETC2 RGB no alpha at all.
  for (const vorpak::GpuFormat format : input.gpuFormats)
    if (format == vorpak::GpuFormat::Bc1 || format == vorpak::GpuFormat::Etc2Rgb) return true;
  return false;
}

// StepInput holds references, so the empty list needs a name and a life of its own.
const std::vector<vorpak::GpuFormat> kNoGpuPages;

}  // namespace

const std::vector<PrepareStep>& prepareSteps() {
  static const std::vector<PrepareStep> steps = {
      {"nine-patch", [](const StepInput& in) { return in.options.ninePatch; }, true, &readNinePatches,
       nullptr},
      {"pivots", [](const StepInput& in) { return in.options.pivot.has_value() || !in.pivots.empty(); },
       false, &givePivots, nullptr},
      {"animations", [](const StepInput& in) { return in.options.animations; }, false, &nameFrames, nullptr},
      {"scale", [](const StepInput& in) { return in.scale != kScaleUnit; }, false, &scaleRecords,
       [](vorpak::Pixels& p, const StepInput& in) { p = scalePixels(p, in.scale); }, true},
      {"trim", [](const StepInput& in) { return in.options.trimAlpha.has_value(); }, true,
       [](vorpak::SpriteSheet& sheet, const StepInput& in) {
         recordFacts(sheet);
         trimImages(sheet, *in.options.trimAlpha);
       },
       nullptr},
      {"premultiply", [](const StepInput& in) { return in.options.premultiply; }, false,
       [](vorpak::SpriteSheet& sheet, const StepInput&) { sheet.premultiplied = true; },
       [](vorpak::Pixels& p, const StepInput&) { premultiplyPixels(p); }},
      // After trim and premultiply: images alike in what is stored share a cell.
      {"alias", [](const StepInput& in) { return in.options.alias; }, true,
       [](vorpak::SpriteSheet& sheet, const StepInput&) {
         recordFacts(sheet);
         setAliasesAside(sheet);
       },
       nullptr},
      // On the pixels as stored, before extrusion grows them into the padding.
      {"mesh", [](const StepInput& in) { return in.options.mesh; }, true,
       [](vorpak::SpriteSheet& sheet, const StepInput& in) {
         meshImages(sheet, in.options.trimAlpha.value_or(0),
                    in.options.meshTolerance.value_or(mesh::kDefaultTolerance));
       },
       nullptr},
      {"extrude", [](const StepInput& in) { return in.options.extrude > 0; }, false,
       [](vorpak::SpriteSheet& sheet, const StepInput& in) { sheet.extrude = in.options.extrude; },
       [](vorpak::Pixels& p, const StepInput& in) { p = extrudePixels(p, in.options.extrude); }, true},
      {"GPU page checks", &gpuChecksReadPixels, true, nullptr, nullptr},
      // Companions are loaded with their images and cut, scaled and trimmed with them.
      {"companions", [](const StepInput& in) { return !in.options.companions.empty(); }, true, nullptr,
       nullptr},
  };
  return steps;
}

bool needsPixelsBeforeLayout(const StepInput& input) {
  for (const PrepareStep& step : prepareSteps())
    if (step.needsPixels && step.chosen(input)) return true;
  return false;
}

void prepareImages(vorpak::SpriteSheet& sheet, const StepInput& input) {
  for (const PrepareStep& step : prepareSteps()) {
    if (!step.chosen(input)) continue;
    if (step.onRecords) step.onRecords(sheet, input);
    if (step.onImage)
      for (const vorpak::Sprite& image : sheet.images) {
        step.onImage(sheet.pixels[static_cast<size_t>(image.index)], input);
        if (step.companionsToo)
          for (std::vector<vorpak::Pixels>& layer : sheet.companions)
            step.onImage(layer[static_cast<size_t>(image.index)], input);
      }
  }
}

void prepareImages(vorpak::SpriteSheet& sheet, const vorpak::PrepareOptions& options,
                   const std::vector<vorpak::NamedPivot>& pivots) {
  prepareImages(sheet, {options, pivots, sheet.scale, kNoGpuPages});
}

void prepareRecords(vorpak::SpriteSheet& sheet, const StepInput& input) {
  for (const PrepareStep& step : prepareSteps())
    if (step.chosen(input)) {
      // The steps that need pixels have no onImage part, so prepareImage could not make up for one
      // skipped here.
      if (step.needsPixels) vorpak::raise(vorpak::ErrorKind::Enforcement, "preparing without pixels");
      if (step.onRecords) step.onRecords(sheet, input);
    }
}

// Give it the same input as prepareRecords, or pixels and records disagree. A 10x10 image at
// factor 0.5 with extrude 2 becomes 5x5, then 9x9, while its record says 5x5.
void prepareImage(vorpak::Pixels& pixels, const StepInput& input) {
  for (const PrepareStep& step : prepareSteps())
    if (step.onImage && step.chosen(input)) step.onImage(pixels, input);
}

}  // namespace prepare

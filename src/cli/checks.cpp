// The checks across options, made once the command line is read and before any work is done.
#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "cli/parts.h"
#include "formats/format.h"
#include "formats/template.h"
#include "image/gpuformat.h"
#include "output/picture.h"
#include "platform/error.h"

namespace cli {

using vorpak::ErrorKind;
using vorpak::Options;
using vorpak::raise;

namespace {

const char* turnName(vorpak::Turn turn) {
  return turn == vorpak::Turn::Clockwise ? "clockwise" : "anticlockwise";
}

// Bled colours lie under alpha 0; a palette has one entry for every fully transparent pixel,
// so quantizing would turn them all back into it.
void checkBleedKept(const Options& options) {
  if (options.picture.bleed && options.picture.quantize)
    raise(ErrorKind::Argument,
          "Option --bleed cannot go with --quantize: a palette picture has one colour for every fully "
          "transparent pixel, so the bled colours would be lost; drop one of them (--optimize keeps them)");
}

// The picture options that go together, as each picture encoder says, and formats whose readers
// can load the chosen picture.
void checkPictureOptions(const Options& options) {
  const std::vector<const output::PictureEncoder*> chosen = output::chosenEncoders(options.picture);
  for (const output::PictureEncoder& encoder : output::pictureEncoders())
    if (encoder.refuse)
      encoder.refuse(options, std::find(chosen.begin(), chosen.end(), &encoder) != chosen.end());
  const output::PictureEncoder& picture = *chosen.front();
  if (picture.extension != ".png")
    for (const formats::Format* format : options.data.formats)
      if (format->pngPagesOnly)
        raise(ErrorKind::Argument,
              "Format " + std::string(format->name) + " is read where " + std::string(picture.label) +
                  " pages cannot be decoded (libGDX's desktop backend); with --image-format " +
                  std::string(picture.imageFormatName) + ", give --format " +
                  formats::formatNames([](const formats::Format& f) { return !f.pngPagesOnly; }, " or "));
}

// What an option adds to the data needs a chosen format that carries it; the others list the
// images as they always do. Suggests only formats that carry it, so following the advice works.
void checkCarried(const Options& options, const std::vector<formats::Format>& templates) {
  struct Asked {
    bool given;
    const char* option;
    const char* item;  // as a template's declaration names it
    bool (*carries)(const formats::Format& format);
  };
  const Asked asked[] = {
      {options.prepare.animations, "--animations", "animations",
       [](const formats::Format& f) { return f.carriesAnimations; }},
      {options.prepare.pivot.has_value(), "--pivot", "pivots",
       [](const formats::Format& f) { return f.carriesPivots; }},
      {!options.prepare.pivotsFile.empty(), "--pivots", "pivots",
       [](const formats::Format& f) { return f.carriesPivots; }},
      {options.prepare.ninePatch, "--nine-patch", "nine-slices",
       [](const formats::Format& f) { return f.carriesNineSlices; }},
      {options.prepare.mesh, "--mesh", "meshes", [](const formats::Format& f) { return f.carriesMeshes; }},
  };
  for (const Asked& a : asked) {
    if (!a.given ||
        std::any_of(options.data.formats.begin(), options.data.formats.end(),
                    [&](const formats::Format* f) { return a.carries(*f); }) ||
        std::any_of(templates.begin(), templates.end(),
                    [&](const formats::Format& f) { return a.carries(f); }))
      continue;
    std::vector<std::string> rows;
    for (const formats::Format* format : options.data.formats)
      rows.push_back((templates.empty() ? "" : "format ") + format->name);
    for (const formats::Format& made : templates) rows.push_back("template `" + made.name + "'");
    std::string names;
    for (size_t k = 0; k < rows.size(); ++k)
      names += std::string(k == 0 ? "" : k + 1 == rows.size() ? " and " : ", ") + rows[k];
    // A template without a declaration carries everything, so these templates declare theirs.
    const std::string subject = templates.empty()
                                    ? (rows.size() == 1 ? "Format " : "Formats ") + names + " cannot"
                                : rows.size() == 1 ? "Template `" + templates.front().name + "' cannot"
                                                   : "None of " + names + " can";
    raise(ErrorKind::Argument,
          subject + " record what " + a.option + " gives; give --format " +
              formats::formatNames(a.carries, " or ") +
              (templates.empty() ? std::string(", or --template")
                                 : ", or a template that declares " + std::string(a.item)));
  }
}

// Why the chosen formats and templates cannot share turned images, naming the one; "" when they
// can.
std::string whyNoTurns(const Options& options, const std::vector<formats::Format>& templates) {
  for (const formats::Format* format : options.data.formats)
    if (!format->holdsTurns) return "Format " + format->name + " cannot describe a turned image";
  for (const formats::Format& made : templates)
    if (!made.holdsTurns) return "Template `" + made.name + "' cannot describe a turned image";
  for (const formats::Format* format : options.data.formats)
    for (const formats::Format& made : templates)
      if (made.turn != format->turn)
        return made.turn == vorpak::Turn::Clockwise
                   ? "Templates describe turned images as stored a quarter clockwise, format " +
                         format->name + " anticlockwise"
                   : "Template `" + made.name +
                         "' describes turned images as stored a quarter anticlockwise, format " +
                         format->name + " clockwise";
  for (const formats::Format* other : options.data.formats) {
    const formats::Format* first = options.data.formats.front();
    if (other->turn != first->turn)
      return "Formats " + first->name + " and " + other->name +
             " store turned images in opposite directions (" + turnName(first->turn) + " and " +
             turnName(other->turn) + ")";
  }
  for (const formats::Format& other : templates)
    if (other.turn != templates.front().turn)
      return "Templates `" + templates.front().name + "' and `" + other.name +
             "' store turned images in opposite directions (" + turnName(templates.front().turn) + " and " +
             turnName(other.turn) + ")";
  return "";
}

// The GPU page options need --gpu-format, and the ASTC preset an ASTC format.
void checkGpuOptions(Options& options) {
  const char* lone = options.picture.gpuQualityGiven  ? "--gpu-quality"
                     : options.picture.gpuPremultiply ? "--gpu-premultiply"
                     : options.picture.gpuFlipY       ? "--gpu-flip-y"
                                                      : nullptr;
  if (lone && options.picture.gpuFormats.empty())
    raise(ErrorKind::Argument, std::string("Option ") + lone + " applies to --gpu-format only");
  const bool astc = std::any_of(options.picture.gpuFormats.begin(), options.picture.gpuFormats.end(),
                                [](vorpak::GpuFormat f) {
                                  return f == vorpak::GpuFormat::Astc4x4 || f == vorpak::GpuFormat::Astc6x6 ||
                                         f == vorpak::GpuFormat::Astc8x8;
                                });
  if (options.picture.gpuQualityGiven && !astc)
    raise(ErrorKind::Argument,
          "Option --gpu-quality sets the ASTC encoder's effort; give --gpu-format with "
          "astc4x4, astc6x6 or astc8x8");
  // Flipped pages are for readers that upload rows bottom first (Phaser 4, which reads the JSON
  // array and multi-atlas tables); PixiJS (json-hash) and spine-core (atlas) draw rows top first,
  // so their copies would name pages they draw upside down.
  if (options.picture.gpuFlipY)
    for (const formats::Format* format : options.data.formats) {
      const std::string name(format->name);
      const char* reader = name == "json-hash" ? "PixiJS" : name == "atlas" ? "spine-core" : nullptr;
      if (format->gpuReaders && reader)
        raise(ErrorKind::Argument,
              "Option --gpu-flip-y stores the compressed rows bottom first, as Phaser 4 expects, but " +
                  std::string(reader) + " reads format " + name +
                  " with its pages top row first and would draw every frame upside down; give "
                  "--format json-array or json-multi for Phaser 4, or leave out --gpu-flip-y");
    }
  // Pages are padded to whole blocks after packing: the packer keeps within the largest side
  // that stays a whole number of every chosen block, so no texture exceeds --max-size.
  if (options.pack.maxSize > 0 && !options.picture.gpuFormats.empty()) {
    int32_t step = 1;
    for (const vorpak::GpuFormat format : options.picture.gpuFormats) {
      const vorpak::GpuFormatInfo& info = vorpak::gpuFormatInfo(format);
      step = std::lcm(step, std::lcm(info.blockWidth, info.blockHeight));
    }
    if (options.pack.maxSize < step)
      raise(ErrorKind::Argument, "Option --max-size " + std::to_string(options.pack.maxSize) +
                                     " is below one whole block of the GPU formats chosen (" +
                                     std::to_string(step) + " pixels a side); give --max-size " +
                                     std::to_string(step) + " or more");
    options.pack.maxSize = options.pack.maxSize / step * step;
  }
}

// The polygon packer lets sprites lie inside each other's rectangles: a reader that draws a
// frame as its rectangle would show its neighbours' pixels, so every data file must draw frames
// by their meshes, and nothing may work on the cells' rectangles. It makes the meshes itself.
void checkPolygonPacking(Options& options, const std::vector<formats::Format>& templates) {
  if (options.pack.packer != vorpak::PackerKind::Polygon) return;
  const std::string why = "--packer polygon lets sprites lie inside each other's rectangles, and ";
  const std::string give =
      "; give --format " +
      formats::formatNames([](const formats::Format& f) { return f.carriesMeshes; }, " or ");
  for (const formats::Format* format : options.data.formats)
    if (!format->carriesMeshes)
      raise(ErrorKind::Argument, "Option " + why + "format " + format->name +
                                     " describes each frame by its rectangle only, so its readers would draw "
                                     "the neighbours' pixels inside it" +
                                     give);
  for (const formats::Format& made : templates)
    if (!made.carriesMeshes)
      raise(ErrorKind::Argument, "Option " + why + "template `" + made.name +
                                     "' does not declare meshes, so its readers would draw each frame's "
                                     "rectangle with the neighbours' pixels inside it; declare meshes in it");
  struct Refused {
    bool given;
    const char* option;
    const char* what;
  };
  const Refused refused[] = {
      {options.prepare.extrude > 0, "--extrude",
       "copies each image's edges into the padding around its rectangle"},
      {options.picture.bleed.has_value(), "--bleed",
       "colours the transparent pixels of each cell's rectangle"},
      {options.pack.align > 1, "--align", "rounds each cell's rectangle up to whole blocks"},
      {options.prepare.ninePatch, "--nine-patch",
       "gives nine-slices, which engines stretch by their rectangles"},
  };
  for (const Refused& r : refused)
    if (r.given)
      raise(ErrorKind::Argument, std::string("Option ") + r.option + " " + r.what + ", but " + why +
                                     "those rectangles hold the neighbours' pixels; drop one of them");
  if (options.pack.padding < 0)
    raise(ErrorKind::Argument,
          "Padding " + std::to_string(options.pack.padding) +
              " (-p) is negative: with --packer polygon the meshes would overlap; give -p 0 "
              "or more");
  options.prepare.mesh = true;
}

// Companion pages take the main pages' picture options, except those that would change what a
// companion's colours mean (a normal map's are directions, not colours seen through alpha).
void checkCompanions(const Options& options) {
  if (options.data.normalMapGiven &&
      std::find(options.data.formats.begin(), options.data.formats.end(),
                formats::findFormat("json-multi")) == options.data.formats.end())
    raise(ErrorKind::Argument, "Option --normal-map names the normal map in --format json-multi only");
  if (options.prepare.companions.empty()) return;
  const char* corrupting = options.prepare.premultiply      ? "--premultiply"
                           : options.picture.gpuPremultiply ? "--gpu-premultiply"
                           : options.picture.quantize       ? "--quantize"
                                                            : nullptr;
  if (corrupting)
    raise(ErrorKind::Argument,
          std::string("Option ") + corrupting + " cannot go with --companion: " +
              (options.picture.quantize && !options.prepare.premultiply && !options.picture.gpuPremultiply
                   ? "a palette chosen for the colours as seen would bend a companion's values"
                   : "a companion's values (a normal map's directions) would be multiplied by its alpha") +
              "; drop one of them");
}

}  // namespace

void checkOptions(Options& options, const std::optional<std::vector<std::string>>& formatNames) {
  options.data.formats.clear();
  // Templates alone replace the default pair of tables, as --format does.
  if (!formatNames && options.data.templates.empty()) options.data.formats = formats::defaultFormats();
  for (const std::string& name : formatNames.value_or(std::vector<std::string>{})) {
    const formats::Format* format = formats::findFormat(name);
    if (!format)
      raise(ErrorKind::Argument,
            "Unknown format `" + name +
                "' (known: " + formats::formatNames([](const formats::Format&) { return true; }, ", ") + ")");
    if (std::find(options.data.formats.begin(), options.data.formats.end(), format) ==
        options.data.formats.end())
      options.data.formats.push_back(format);
  }
  if (options.data.formats.empty() && options.data.templates.empty())
    raise(ErrorKind::Argument, "No output format given to --format");
  // A turned image can be stored only one way; formats whose readers undo different turns
  // cannot share one atlas picture, some formats cannot say an image is turned at all, and a
  // template's `rotated` means clockwise. Such a run turns no image, as -n does, and says why.
  // What each template declares it carries (its file is read in full when the run starts).
  std::vector<formats::Format> templates;
  for (const std::string& path : options.data.templates) templates.push_back(formats::templateTraits(path));
  if (!options.pack.noRotate) {
    if (const std::string why = whyNoTurns(options, templates); !why.empty()) {
      options.pack.noRotate = true;
      options.noTurnNote = why + "; no image is turned (-n turns none without this line)";
    }
  }
  // A format that holds a position and a size only could not tell a consumer where a trimmed
  // image stood in its original.
  if (options.prepare.trimAlpha)
    for (const formats::Format* format : options.data.formats)
      if (!format->recordsTrim)
        raise(ErrorKind::Argument,
              "Format " + format->name +
                  " cannot record trimming (it has no original size or offset); with --trim, give --format " +
                  formats::formatNames([](const formats::Format& f) { return f.recordsTrim; }, " or "));
  if (options.prepare.trimAlpha)
    for (const formats::Format& made : templates)
      if (!made.recordsTrim)
        raise(ErrorKind::Argument, "Template `" + made.name +
                                       "' cannot record trimming (its vorpak declaration has no trims); with "
                                       "--trim, declare trims in it");
  // Cells overlap with a negative padding; a frame in an engine's data would then cover its
  // neighbours and reach outside the picture. The two tables keep taking it as it is.
  if (options.pack.padding < 0)
    for (const formats::Format* format : options.data.formats)
      if (!format->holdsNegativePadding)
        raise(ErrorKind::Argument,
              "Padding " + std::to_string(options.pack.padding) + " (-p) is negative: format " +
                  format->name +
                  " would place frames over each other and outside the picture; give -p 0 "
                  "or more");
  checkPolygonPacking(options, templates);
  if (options.prepare.meshTolerance && !options.prepare.mesh)
    raise(ErrorKind::Argument, "Option --mesh-tolerance applies to --mesh only");
  checkCarried(options, templates);
  // The copied edges lie in the padding: with less, they would cover the neighbouring cells.
  if (options.prepare.extrude > 0 && options.prepare.extrude > options.pack.padding) {
    const std::string n = std::to_string(options.prepare.extrude);
    raise(ErrorKind::Argument, "Option --extrude " + n + " needs a padding of at least " + n + " (-p " + n +
                                   "); the padding is " + std::to_string(options.pack.padding));
  }
  // Overlapping cells (a negative padding) have no edges of their own to align.
  if (options.pack.align > 1 && options.pack.padding < 0)
    raise(ErrorKind::Argument, "Option --align needs a padding of 0 or more; the padding is " +
                                   std::to_string(options.pack.padding));
  for (const formats::Format* format : options.data.formats)
    if (options.prepare.premultiply && format->straightAlphaOnly)
      raise(ErrorKind::Argument,
            "Format " + format->name +
                " cannot use --premultiply: browsers draw CSS backgrounds as straight "
                "alpha, so semi-transparent pixels would come out dark; make the CSS in a "
                "run without --premultiply");
  if (options.picture.bleed && options.prepare.premultiply)
    raise(ErrorKind::Argument,
          "Option --bleed has no effect with --premultiply: a premultiplied transparent pixel is black by "
          "definition (its colour times alpha 0), so there is no colour to give it; drop one of them");
  checkPictureOptions(options);
  checkBleedKept(options);
  checkGpuOptions(options);
  checkCompanions(options);
  if (options.data.stem && options.data.stem->empty())
    raise(ErrorKind::Argument, "Option --name is given an empty name; the output files need a stem");
  if (options.data.stem && options.data.stem->find_first_of("/\\") != std::string::npos)
    raise(ErrorKind::Argument,
          "Name `" + *options.data.stem + "' must be a file name without a directory separator");
}

}  // namespace cli

// The checks across options, made once the command line is read and before any work is done.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cli/parts.h"
#include "formats/format.h"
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
void checkCarried(const Options& options) {
  struct Asked {
    bool given;
    const char* option;
    bool (*carries)(const formats::Format& format);
  };
  const Asked asked[] = {
      {options.prepare.animations, "--animations",
       [](const formats::Format& f) { return f.carriesAnimations; }},
      {options.prepare.pivot.has_value(), "--pivot",
       [](const formats::Format& f) { return f.carriesPivots; }},
      {!options.prepare.pivotsFile.empty(), "--pivots",
       [](const formats::Format& f) { return f.carriesPivots; }},
      {options.prepare.ninePatch, "--nine-patch",
       [](const formats::Format& f) { return f.carriesNineSlices; }},
  };
  // A template is given every field, so it carries all of them.
  if (!options.data.templates.empty()) return;
  for (const Asked& a : asked) {
    if (!a.given || std::any_of(options.data.formats.begin(), options.data.formats.end(),
                                [&](const formats::Format* f) { return a.carries(*f); }))
      continue;
    std::string names;
    for (size_t k = 0; k < options.data.formats.size(); ++k)
      names += std::string(k == 0                                 ? ""
                           : k + 1 == options.data.formats.size() ? " and "
                                                                  : ", ") +
               std::string(options.data.formats[k]->name);
    raise(ErrorKind::Argument, std::string(options.data.formats.size() == 1 ? "Format " : "Formats ") +
                                   names + " cannot record what " + a.option + " gives; give --format " +
                                   formats::formatNames(a.carries, " or ") + ", or --template");
  }
}

// Why the chosen formats (and templates) cannot share turned images, naming the format; "" when
// they can.
std::string whyNoTurns(const Options& options) {
  for (const formats::Format* format : options.data.formats)
    if (!format->holdsTurns) return "Format " + std::string(format->name) + " cannot describe a turned image";
  for (const formats::Format* format : options.data.formats)
    if (!options.data.templates.empty() && format->turn != vorpak::Turn::Clockwise)
      return "Templates describe turned images as stored a quarter clockwise, format " +
             std::string(format->name) + " anticlockwise";
  for (const formats::Format* other : options.data.formats) {
    const formats::Format* first = options.data.formats.front();
    if (other->turn != first->turn)
      return "Formats " + std::string(first->name) + " and " + std::string(other->name) +
             " store turned images in opposite directions (" + turnName(first->turn) + " and " +
             turnName(other->turn) + ")";
  }
  return "";
}

// The GPU page options need --gpu-format, and the ASTC preset an ASTC format.
void checkGpuOptions(const Options& options) {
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
  if (!options.pack.noRotate) {
    if (const std::string why = whyNoTurns(options); !why.empty()) {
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
              "Format " + std::string(format->name) +
                  " cannot record trimming (it has no original size or offset); with --trim, give --format " +
                  formats::formatNames([](const formats::Format& f) { return f.recordsTrim; }, " or "));
  // Cells overlap with a negative padding; a frame in an engine's data would then cover its
  // neighbours and reach outside the picture. The two tables keep taking it as it is.
  if (options.pack.padding < 0)
    for (const formats::Format* format : options.data.formats)
      if (!format->holdsNegativePadding)
        raise(ErrorKind::Argument,
              "Padding " + std::to_string(options.pack.padding) + " (-p) is negative: format " +
                  std::string(format->name) +
                  " would place frames over each other and outside the picture; give -p 0 "
                  "or more");
  checkCarried(options);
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
            "Format " + std::string(format->name) +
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
  if (options.data.stem &&
      (options.data.stem->empty() || options.data.stem->find_first_of("/\\") != std::string::npos))
    raise(ErrorKind::Argument,
          "Name `" + *options.data.stem + "' must be a file name without a directory separator");
}

}  // namespace cli

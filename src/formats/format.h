// formats: the data files that tell an engine or a tool where each image lies in the atlas,
// every one of them (the CSV and binary tables of the plain run included), and their registry.
// Uses platform (vorpak::OutputFile, which owns how files reach the disk), options, image,
// sheet, pack (page densities for the preview page) and input (a user's template file,
// template.h); never writes standard output.
//
// Every data file a run writes is a row of one registry, a Format: vorpak's own formats (each
// one file of its own, formats/<name>.cpp, defining a Format object, plus one line in
// formats/list.h), the user's templates (formats made at run time from their file,
// template.h), the preview page (preview.h), and per GPU format a copy of the rows whose
// readers take GPU pages. The Format says what it can hold; the command line and the checks
// before writing ask it instead of keeping lists. Its files() names the files it makes, each
// with the label the report prints and a write() that makes it and says what came of it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/canvas.h"
#include "options/options.h"
#include "sheet/sheet.h"

namespace formats {

// Where the run's output files go: directory (empty for the working directory) and stem.
struct Destination {
  std::string directory;
  std::string stem;
  // The path of the file <stem><suffix>, as it is opened and printed.
  std::string file(std::string_view suffix) const;
};

struct AtlasData {
  const vorpak::SpriteSheet& sheet;
  std::vector<std::string> pictures;  // each page's picture file name, as the data refers to it
  Destination destination;
  // The data of GPU-compressed pages: ".<gpu format>" before each data file's extension
  // (art.astc4x4.json), each page's size as its texture has it (grown to whole blocks), and
  // whether its colours are premultiplied. "" and empty for the ordinary pictures.
  std::string variant;
  std::vector<vorpak::Page> sides;
  bool premultiplied = false;
  // Each page's density (percent covered) as the report gave it, for the preview page.
  std::vector<double> densities = {};
  // Companion pages (--companion), by suffix: each page's picture name with <stem><suffix> for
  // <stem>; normalMap: the suffix json-multi names as each texture's normalMap, "" none.
  std::vector<std::string> companionSuffixes = {};
  std::string normalMap = {};
  std::string companionPicture(size_t suffix, int32_t page) const {
    const std::string& own = pictures[static_cast<size_t>(page)];
    return destination.stem + companionSuffixes[suffix] + own.substr(destination.stem.size());
  }

  // A page's size as its picture has it.
  const vorpak::Page& side(int32_t page) const {
    return sides.empty() ? sheet.pages[static_cast<size_t>(page)] : sides[static_cast<size_t>(page)];
  }
  // Whether the picture's colours are stored multiplied by alpha.
  bool pma() const { return premultiplied || sheet.premultiplied; }
};

// What writing one file gave, beyond the file.
struct Written {
  std::optional<int32_t> magic;  // the binary table's magic number, which the report prints
};

// One file a format makes: the report prints "<label>: <path>" before write() begins.
struct DataFile {
  std::string_view label;  // "CSV", "BIN", "JSON", "ATLAS"
  std::string path;
  std::function<Written()> write;
  // A file that is text made from the sheet alone: its whole text, made without touching the
  // disk, so that a run can make it on another core while the pages are encoded (write() makes
  // it and writes it in turn). Empty for the other files.
  std::function<std::string()> text = nullptr;
};

// The DataFile of a text file: write() puts text() into path (writeTextFile).
DataFile textFile(std::string_view label, std::string path, std::function<std::string()> text);

struct Format {
  std::string name;  // as --format names it; a template's file as given
  std::function<std::vector<DataFile>(const AtlasData& data)> files = nullptr;
  // Checks of its own before any file is written, after the ones every row gets below (a
  // template renders every page once); may be empty. Sees the image records with the aliases.
  std::function<void(const vorpak::SpriteSheet& sheet, const Destination& to)> check = nullptr;
  // Made at run time from the user's template at name: messages call it "template `name'".
  bool userTemplate = false;
  // Written for a person to look at (the preview page), after every file an engine reads.
  bool forPeople = false;
  // How a cell marked rotated stands in the picture for this format's readers.
  vorpak::Turn turn = vorpak::Turn::Anticlockwise;
  // Why an image name cannot be written in this format, or "" when it can. Asked for every
  // image before any output file is written.
  std::string (*nameFault)(const std::string& name) = nullptr;
  // The name readers look the image up by, when it is not the image name itself: two images
  // with the same one cannot both be written. Checked before any output file is written.
  std::string (*frameName)(const std::string& name) = nullptr;
  // The format describes a single page: more pages are refused before any file is written.
  bool onePageOnly = false;
  // The format says where a trimmed image stood in its original (size and offset), so
  // --trim may be used with it.
  bool recordsTrim = false;
  // Why a page's picture file name cannot be written in this format, or "" when it can.
  std::string (*pictureFault)(const std::string& fileName) = nullptr;
  // A negative padding (cells overlapping) is written as the packer left it. Formats read by
  // engines refuse it: their frames would overlap and leave the picture.
  bool holdsNegativePadding = false;
  // Some reader of the format decodes PNG pages only, so no other picture file type (WebP,
  // AVIF) may be chosen with it.
  bool pngPagesOnly = false;
  // The format can say that an image lies turned; when not, a run that has it turns no image.
  bool holdsTurns = true;
  // What the format carries beyond places, each in the field its readers know: animations
  // (--animations), pivots (--pivot, --pivots) and nine-slices (--nine-patch). A run asking for
  // one needs a chosen format (or a template) that carries it.
  bool carriesAnimations = false;
  bool carriesPivots = false;
  bool carriesNineSlices = false;
  // Each frame's mesh (--mesh): vertices, their places in the picture and the triangles.
  bool carriesMeshes = false;
  // The format's readers draw the picture as straight alpha (browsers' CSS backgrounds), so
  // --premultiply would darken every semi-transparent pixel.
  bool straightAlphaOnly = false;
  // Its readers can take GPU-compressed pages (KTX): with --gpu-format a copy of the format's
  // files is written per GPU format, naming those pages.
  bool gpuReaders = false;
};

// How messages call the row: "format json-hash", "template `godot.tres.mustache'".
std::string titleOf(const Format& format);

// One data file per page: <stem><suffix><extension>, or <stem><suffix>_<k><extension> with
// several pages.
std::string pageFile(const AtlasData& data, const std::string& suffix, const std::string& extension,
                     int32_t page);

// The records in byte order of their names: data files list them so, which diffs well.
std::vector<const vorpak::Sprite*> byName(const std::vector<vorpak::Sprite>& images);

// The same, only those on one page.
std::vector<const vorpak::Sprite*> byName(const vorpak::SpriteSheet& sheet, int32_t page);

// The image's top-left pixel in the atlas: the cell's corner plus the padding.
inline int32_t imageLeft(const vorpak::Sprite& a) { return vorpak::add32(a.x, a.padding); }
inline int32_t imageTop(const vorpak::Sprite& a) { return vorpak::add32(a.y, a.padding); }

// Writes text as the whole of the file at path, through vorpak::OutputFile.
void writeTextFile(const std::string& path, const std::string& text);

// Every format, in the order of formats/list.h.
const std::vector<const Format*>& allFormats();

// The format of that name, or nullptr.
const Format* findFormat(std::string_view name);

// The rows of a run's registry: the chosen formats, the formats made from the user's templates
// (loadTemplates) and the preview page when asked for. templates must outlive the rows.
std::vector<const Format*> runRows(const std::vector<const Format*>& chosen,
                                   const std::vector<Format>& templates, bool preview);

// The formats a run writes when --format is not given: csv and vorp.
std::vector<const Format*> defaultFormats();

// The turn every chosen format reads: the first one's (when they disagree, the command line
// turns no image). Anticlockwise when none is chosen.
vorpak::Turn turnFor(const std::vector<const Format*>& chosen);

// The names of those formats for which keep(format) holds, as "a, b or c" ("a" alone, "" for
// none): for messages that say which formats would do.
std::string formatNames(bool (*keep)(const Format& format), const char* lastJoin);

}  // namespace formats

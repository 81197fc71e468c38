// The data formats: files that tell an engine or a tool where each image lies in the atlas.
//
// A format is one file of its own (formats/<name>.cpp) defining a Format object, plus one
// line in formats/list.h. Its writer gets everything it describes in one AtlasData, prints
// its progress line, and writes its file(s) through vorpak::OutputFile, which owns how
// files reach the disk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vorpak/canvas.h"
#include "vorpak/sheet.h"

namespace formats {

// Where the run's output files go: directory (empty for the working directory) and stem.
struct Destination {
  std::string directory;
  std::string stem;
  // The path of the file <stem><suffix>, as it is opened and printed.
  std::string file(std::string_view suffix) const;
};

struct AtlasData {
  const vorpak::Sheet& sheet;
  std::vector<std::string> pictures;  // each page's PNG file name, as the data refers to it
  Destination destination;
};

struct Format {
  std::string_view name;
  void (*write)(const AtlasData& data);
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
  // The format can say that an image lies turned; when not, a run that may turn images is
  // refused unless -n.
  bool holdsTurns = true;
};

// One data file per page: <stem><suffix><extension>, or <stem><suffix>_<k><extension> with
// several pages.
std::string pageFile(const AtlasData& data, const std::string& suffix, const std::string& extension,
                     int32_t page);

// The records in byte order of their names: data files list them so, which diffs well.
std::vector<const vorpak::Assign*> byName(const std::vector<vorpak::Assign>& images);

// The same, only those on one page.
std::vector<const vorpak::Assign*> byName(const vorpak::Sheet& sheet, int32_t page);

// The image's top-left pixel in the atlas: the cell's corner plus the padding.
inline int32_t imageLeft(const vorpak::Assign& a) { return vorpak::add32(a.x, a.padding); }
inline int32_t imageTop(const vorpak::Assign& a) { return vorpak::add32(a.y, a.padding); }

// Writes text as the whole of the file at path, through vorpak::OutputFile.
void writeTextFile(const std::string& path, const std::string& text);

// Every format, in the order of formats/list.h.
const std::vector<const Format*>& allFormats();

// The format of that name, or nullptr.
const Format* findFormat(std::string_view name);

// The turn every named format reads: the first one's (all must agree when turns are allowed;
// the command line checks that). Anticlockwise when no format is named.
vorpak::Turn turnFor(const std::vector<std::string>& names);

}  // namespace formats

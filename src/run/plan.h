// run: see run.h for what this folder holds and may use.
//
// The plan of a run: every file it writes, for each set of files (one per --scale factor), made
// once the sets are packed and before the first file is written. Each file is {what, path,
// check, write}: what the report calls it, where it goes (each name worked out once, here),
// what may still refuse it (the pictures whose encoders say so are encoded then, so a palette
// short of its quality stops the run before any file), and how it is written. The pictures
// come from the table of encoders (output/picture.h). A set lists its pictures first, then its
// data files: the rows of the registry (format.h), in the order formats::dataFiles gives.
//
// The run then checks every file of every set, refuses two files with one path, writes them,
// and puts them all in place together (OutputSet); the manifest, when there is one, comes last.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/format.h"
#include "image/canvas.h"
#include "options/options.h"
#include "output/picture.h"
#include "platform/threads.h"
#include "run/pipeline.h"
#include "run/progressbar.h"
#include "run/reporter.h"
#include "sheet/sheet.h"

namespace run {

struct PlannedFile {
  std::string_view what;  // the report's label: "Complete" for a picture, "CSV", "Preview", ...
  std::string path;
  std::function<void()> check;  // may be empty
  std::function<formats::Written()> write;
  // A data file is named before it is written, so a failure follows its name; a picture once
  // saved, after the lines of its drawing and compressing.
  bool namedAfterWriting = false;
};

// What the picture writers of a set work with: the picture group of the options, the
// alignment, and the set's pages as the pipeline made them (pipeline.h), by page.
struct PictureWork {
  vorpak::SpriteSheet& sheet;
  const vorpak::PictureOptions& picture;
  int32_t align;
  Reporter& report;
  ProgressBar& bar;
  // The set's pages as the pipeline made them (pipeline.h), by page: drawn, or with the page's
  // picture already encoded there.
  std::vector<MadePage> pages;
  // The encoders the options choose (output/picture.h), the page's picture first, and what
  // they made of each page, by page and then encoder, until written.
  std::vector<const output::PictureEncoder*> encoders;
  std::vector<std::vector<output::EncodedPicture>> encoded;
  bool companion = false;  // the pages of a companion suffix (--companion)
};

// One set of files: its sheet, packed and checked against the formats, and its files.
struct PlannedSet {
  vorpak::SpriteSheet sheet;
  formats::Destination destination;
  std::vector<double> densities;  // each page's, as the report gave them
  std::unique_ptr<formats::AtlasData> data;
  std::vector<std::unique_ptr<formats::AtlasData>> gpuData;  // one per --gpu-format
  std::vector<MadePage> pages;                               // as made (pipeline.h), by page
  std::vector<std::vector<MadePage>> companionPages;         // by --companion suffix, then page
  std::vector<PlannedFile> pictures;
  std::vector<PlannedFile> dataFiles;
};

// Each page's density (percent covered), as the report gives it.
std::vector<double> pageDensities(const vorpak::SpriteSheet& sheet);

// The data files' texts made ahead (formats::DataFile::text), by path: on one helper thread,
// from a packed sheet that nothing changes any more (the run from the headers, while its pages
// are drawn and encoded). Nothing is written and nothing is raised there: a text whose making
// failed is not kept, and is made, and fails, in its turn as always. Waited for on
// destruction; take() waits and gives the texts.
class TextsAhead {
 public:
  TextsAhead(const vorpak::SpriteSheet& sheet, const formats::Destination& destination,
             const vorpak::Options& options, const std::vector<const formats::Format*>& rows);
  ~TextsAhead();
  TextsAhead(const TextsAhead&) = delete;
  TextsAhead& operator=(const TextsAhead&) = delete;

  std::map<std::string, std::string> take();

 private:
  std::unique_ptr<formats::AtlasData> data_;
  std::vector<std::unique_ptr<formats::AtlasData>> gpuData_;
  std::vector<formats::DataFile> files_;
  std::map<std::string, std::string> texts_;
  std::unique_ptr<vorpak::Helpers> thread_;
};

// Lays out the set's files: each page's picture from the chosen encoder followed by its
// GPU-compressed pages, the same for each companion suffix's pages (<stem><suffix>_atlas...), then the data
// files of the run's rows (formats::runRows; with a copy per GPU format of those that name them). A
// data file whose text is in ready is written from it.
void planFiles(PlannedSet& set, const vorpak::Options& options,
               const std::vector<const formats::Format*>& rows, Reporter& report, ProgressBar& bar,
               std::map<std::string, std::string> ready = {});

// Refuses two files of the run with one path (a template named like the preview page), before
// any is written.
void refuseSharedPaths(const std::vector<std::unique_ptr<PlannedSet>>& sets);

}  // namespace run

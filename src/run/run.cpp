#include "run/run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "formats/write.h"
#include "input/load.h"
#include "input/media.h"
#include "input/scan.h"
#include "output/cells.h"
#include "output/compose.h"
#include "output/encode.h"
#include "output/outputfile.h"
#include "output/png.h"
#include "pack/pack.h"
#include "platform/error.h"
#include "prepare/prepare.h"
#include "prepare/scale.h"
#include "run/reporter.h"

namespace vorpak_main {

namespace {

// IMG_Quit and SDL_Quit once the libraries are up, on every way out of the run.
struct MediaSession {
  MediaSession() { vorpak::initMedia(); }
  ~MediaSession() { vorpak::quitMedia(); }
  MediaSession(const MediaSession&) = delete;
  MediaSession& operator=(const MediaSession&) = delete;
};

// The output directory must exist before any work is done, so a typo costs nothing.
formats::Destination destinationFor(const vorpak::Options& options) {
  const std::string& out = options.outputDirectory;
  if (!out.empty()) {
    struct stat info;
    if (stat(out.c_str(), &info) != 0)
      vorpak::raise(vorpak::ErrorKind::File,
                    "Output directory `" + out + "'" + vorpak::systemErrorText(errno));
    if (!S_ISDIR(info.st_mode))
      vorpak::raise(vorpak::ErrorKind::File, "Output directory `" + out + "' is not a directory");
  }
  vorpak::checkWritableDirectory(out);
  return {out, *options.stem};
}

std::vector<double> densities(const vorpak::SpriteSheet& sheet) {
  std::vector<double> out;
  for (size_t k = 0; k < sheet.pages.size(); ++k)
    out.push_back(stages::pageDensity(sheet, static_cast<int32_t>(k)));
  return out;
}

// The stem of each set of files: the plain one, or with several --scale factors one per factor
// that says it (art@0.5x).
std::vector<std::string> stemsFor(const vorpak::Options& options, const std::string& stem) {
  if (options.scales.size() <= 1) return {stem};
  std::vector<std::string> stems;
  for (const int64_t factor : options.scales) {
    std::string named = stem;
    stems.push_back(named.append("@").append(prepare::scaleText(factor)).append("x"));
  }
  return stems;
}

// One set of files: the sheet prepared and packed, checked against the formats, and its names.
struct AtlasSet {
  vorpak::SpriteSheet sheet;
  formats::Destination destination;
};

AtlasSet planAtlas(vorpak::SpriteSheet sheet, const formats::Destination& destination,
                   const vorpak::Options& options, Reporter& report) {
  stages::prepareImages(sheet, options);
  report.packing();
  stages::packImages(sheet, options);
  report.pages(sheet.pages, densities(sheet));
  formats::checkOutputs(sheet, destination, options.formats);
  return {std::move(sheet), destination};
}

// Draws and writes a planned set: its pictures, then its data files.
void writeAtlas(AtlasSet& set, const vorpak::Options& options, Reporter& report) {
  vorpak::SpriteSheet& sheet = set.sheet;
  const formats::Destination& destination = set.destination;
  const vorpak::Turn turn = formats::turnFor(options.formats);
  for (int32_t page = 0; page < static_cast<int32_t>(sheet.pages.size()); ++page) {
    report.drawing();
    vorpak::Canvas canvas = stages::composeAtlas(sheet, page, turn);
    if (options.align > 1) stages::extrudeIntoAlignment(canvas, sheet, page);
    if (options.bleed) stages::bleedCells(canvas, sheet, page, *options.bleed);
    report.compressing();
    report.compressed(stages::encodeAtlas(canvas));
    const std::string picture = formats::pictureName(destination, page, sheet.pages.size());
    report.savingPicture();
    vorpak::savePNG(canvas, picture);
    report.file("Complete", picture);
  }

  stages::restoreAliases(sheet);
  const formats::AtlasData data = formats::atlasData(sheet, destination);
  for (const formats::DataFile& file : formats::dataFiles(data, options.formats)) {
    report.file(file.label, file.path);
    if (const formats::Written written = file.write(); written.magic) report.magic(*written.magic);
  }
}

}  // namespace

void run(const vorpak::Options& options) {
  const formats::Destination destination = destinationFor(options);
  const std::vector<std::string> stems = stemsFor(options, destination.stem);
  Reporter report;
  MediaSession media;

  report.loading(options.verbose);
  const ScanRules rules{
      options.recursive, options.sortByName, destination.directory, [&](const std::string& name) {
        return std::any_of(stems.begin(), stems.end(),
                           [&](const std::string& stem) { return formats::isPictureName(stem, name); });
      }};
  const auto announce = [&](const std::string& name) { report.loaded(name); };
  vorpak::SpriteSheet sheet = stages::loadImages(scanDirectory(*options.directory, rules), options.padding,
                                                 options.verbose ? announce : stages::LoadAnnouncer());
  report.loadedCount(sheet.images.size());

  // With --scale, one complete set of files per factor from the images decoded once. Every set is
  // packed and checked before the first file is written, so a set the formats cannot hold stops
  // the run with nothing written.
  std::vector<AtlasSet> sets;
  if (options.scales.empty()) {
    sets.push_back(planAtlas(std::move(sheet), destination, options, report));
  } else {
    for (size_t k = 0; k < options.scales.size(); ++k) {
      vorpak::SpriteSheet scaled = sheet;
      stages::scaleImages(scaled, options.scales[k]);
      report.scaling(prepare::scaleText(options.scales[k]));
      sets.push_back(planAtlas(std::move(scaled), {destination.directory, stems[k]}, options, report));
    }
  }
  // Every file waits under its temporary name until all are complete (see OutputSet).
  vorpak::OutputSet outputs;
  for (AtlasSet& set : sets) writeAtlas(set, options, report);
  outputs.commit();
}

}  // namespace vorpak_main

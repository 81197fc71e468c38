#include "run/run.h"

#include <sys/stat.h>

#include <cerrno>

#include "formats/template.h"
#include "formats/write.h"
#include "input/load.h"
#include "input/media.h"
#include "input/pivots.h"
#include "input/scan.h"
#include "output/compose.h"
#include "output/encode.h"
#include "output/png.h"
#include "pack/pack.h"
#include "platform/error.h"
#include "prepare/prepare.h"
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
  return {out, *options.stem};
}

std::vector<double> densities(const vorpak::SpriteSheet& sheet) {
  std::vector<double> out;
  for (size_t k = 0; k < sheet.pages.size(); ++k)
    out.push_back(stages::pageDensity(sheet, static_cast<int32_t>(k)));
  return out;
}

}  // namespace

void run(const vorpak::Options& options) {
  const formats::Destination destination = destinationFor(options);
  // The user's own files are read first, so a fault in them costs nothing.
  const std::vector<formats::Template> templates = formats::loadTemplates(options.templates);
  const std::vector<vorpak::NamedPivot> pivots = options.pivotsFile.empty()
                                                     ? std::vector<vorpak::NamedPivot>{}
                                                     : input::readPivotFile(options.pivotsFile);
  Reporter report;
  MediaSession media;

  report.loading(options.verbose);
  const ScanRules rules{options.recursive, options.sortByName};
  const auto announce = [&](const std::string& name) { report.loaded(name); };
  vorpak::SpriteSheet sheet = stages::loadImages(scanDirectory(*options.directory, rules), options.padding,
                                                 options.verbose ? announce : stages::LoadAnnouncer());
  report.loadedCount(sheet.images.size());
  stages::prepareImages(sheet, options, pivots);

  report.packing();
  stages::packImages(sheet, options);
  report.pages(sheet.pages, densities(sheet));
  formats::checkOutputs(sheet, options.formats);
  formats::checkTemplates(templates, sheet, destination);

  // Templates alone store turns as the JSON formats do (their `rotated` says clockwise).
  const vorpak::Turn turn = options.formats.empty() && !templates.empty() ? vorpak::Turn::Clockwise
                                                                          : formats::turnFor(options.formats);
  for (int32_t page = 0; page < static_cast<int32_t>(sheet.pages.size()); ++page) {
    report.drawing();
    vorpak::Canvas canvas = stages::composeAtlas(sheet, page, turn);
    report.compressing();
    report.compressed(stages::encodeAtlas(canvas));
    const std::string picture = formats::pictureName(destination, page, sheet.pages.size());
    report.savingPicture();
    vorpak::savePNG(canvas, picture);
    report.file("Complete", picture);
  }

  stages::restoreAliases(sheet);
  const formats::AtlasData data = formats::atlasData(sheet, destination);
  std::vector<formats::DataFile> files = formats::dataFiles(data, options.formats);
  for (const formats::Template& tmpl : templates)
    for (formats::DataFile& file : formats::templateFiles(tmpl, data)) files.push_back(std::move(file));
  for (const formats::DataFile& file : files) {
    report.file(file.label, file.path);
    if (const formats::Written written = file.write(); written.magic) report.magic(*written.magic);
  }
}

}  // namespace vorpak_main

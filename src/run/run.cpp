#include "run/run.h"

#include <sys/stat.h>

#include <cerrno>

#include "formats/write.h"
#include "input/load.h"
#include "input/media.h"
#include "input/scan.h"
#include "output/compose.h"
#include "output/encode.h"
#include "output/outputfile.h"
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
  vorpak::checkWritableDirectory(out);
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
  Reporter report;
  MediaSession media;

  report.loading(options.verbose);
  const ScanRules rules{
      options.recursive, options.sortByName, destination.directory,
      [&](const std::string& name) { return formats::isPictureName(destination.stem, name); }};
  const auto announce = [&](const std::string& name) { report.loaded(name); };
  vorpak::SpriteSheet sheet = stages::loadImages(scanDirectory(*options.directory, rules), options.padding,
                                                 options.verbose ? announce : stages::LoadAnnouncer());
  report.loadedCount(sheet.images.size());
  stages::prepareImages(sheet, options);

  report.packing();
  stages::packImages(sheet, options);
  report.pages(sheet.pages, densities(sheet));
  formats::checkOutputs(sheet, destination, options.formats);
  // Every file waits under its temporary name until all are complete (see OutputSet).
  vorpak::OutputSet outputs;

  const vorpak::Turn turn = formats::turnFor(options.formats);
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
  for (const formats::DataFile& file : formats::dataFiles(data, options.formats)) {
    report.file(file.label, file.path);
    if (const formats::Written written = file.write(); written.magic) report.magic(*written.magic);
  }
  outputs.commit();
}

}  // namespace vorpak_main

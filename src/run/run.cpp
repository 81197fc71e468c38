#include "run/run.h"

#include <sys/stat.h>

#include <cerrno>

#include "formats/write.h"
#include "input/load.h"
#include "input/media.h"
#include "input/scan.h"
#include "output/compose.h"
#include "output/encode.h"
#include "output/picture.h"
#include "output/png.h"
#include "pack/pack.h"
#include "platform/error.h"
#include "platform/threads.h"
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

// Every page encoded before any is written, so that a palette short of its quality (or a page
// too large for WebP) stops the run with no picture on disk; the files are small beside one
// page's pixels. compressed() reports the bytes of each file.
void writeSmallerPictures(vorpak::SpriteSheet& sheet, const vorpak::Options& options,
                          const formats::Destination& destination, Reporter& report) {
  const vorpak::Turn turn = formats::turnFor(options.formats);
  const vorpak::PictureSettings settings = vorpak::pictureSettings(options);
  const size_t pages = sheet.pages.size();
  std::vector<std::vector<uint8_t>> files;
  for (int32_t page = 0; page < static_cast<int32_t>(pages); ++page) {
    report.drawing();
    vorpak::Canvas canvas = stages::composeAtlas(sheet, page, turn);
    report.compressing();
    const std::string name = formats::pictureName({"", destination.stem}, page, pages, options.imageFormat);
    const vorpak::ScanRows rows{canvas.pixels.data() + 1, canvas.rowBytes(), canvas.rowBytes() - 1,
                                static_cast<size_t>(canvas.height), 4};
    vorpak::EncodedPicture picture = vorpak::encodePicture(
        rows, settings, "page " + std::to_string(page) + " (" + name + ")", vorpak::threadCount());
    report.compressed(picture.file.size());
    if (picture.psnr) report.quality(*picture.psnr);
    files.push_back(std::move(picture.file));
  }
  for (int32_t page = 0; page < static_cast<int32_t>(pages); ++page) {
    const std::string path = formats::pictureName(destination, page, pages, options.imageFormat);
    report.savingPicture(options.imageFormat);
    vorpak::savePictureFile(files[static_cast<size_t>(page)], path);
    std::vector<uint8_t>().swap(files[static_cast<size_t>(page)]);
    report.file("Complete", path);
  }
}

}  // namespace

void run(const vorpak::Options& options) {
  const formats::Destination destination = destinationFor(options);
  Reporter report;
  MediaSession media;

  report.loading(options.verbose);
  const ScanRules rules{options.recursive, options.sortByName};
  const auto announce = [&](const std::string& name) { report.loaded(name); };
  vorpak::SpriteSheet sheet = stages::loadImages(scanDirectory(*options.directory, rules), options.padding,
                                                 options.verbose ? announce : stages::LoadAnnouncer());
  report.loadedCount(sheet.images.size());
  stages::prepareImages(sheet, options);

  report.packing();
  stages::packImages(sheet, options);
  report.pages(sheet.pages, densities(sheet));
  formats::checkOutputs(sheet, options.formats);

  const vorpak::Turn turn = formats::turnFor(options.formats);
  if (vorpak::smallerPicture(options)) {
    writeSmallerPictures(sheet, options, destination, report);
  } else {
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
  }

  stages::restoreAliases(sheet);
  const formats::AtlasData data = formats::atlasData(sheet, destination, options.imageFormat);
  for (const formats::DataFile& file : formats::dataFiles(data, options.formats)) {
    report.file(file.label, file.path);
    if (const formats::Written written = file.write(); written.magic) report.magic(*written.magic);
  }
}

}  // namespace vorpak_main

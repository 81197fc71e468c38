#include "main/run.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "main/cli.h"
#include "main/scan.h"
#include "stages/compose.h"
#include "stages/encode.h"
#include "stages/load.h"
#include "stages/pack.h"
#include "stages/prepare.h"
#include "stages/write.h"
#include "vorpak/error.h"
#include "vorpak/media.h"

namespace vorpak_main {

namespace {

// Progress text without a line end shows at once, while the next step works.
void progress(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// IMG_Quit and SDL_Quit once the libraries are up, on every way out of the run.
struct MediaSession {
  MediaSession() { vorpak::initMedia(); }
  ~MediaSession() { vorpak::quitMedia(); }
  MediaSession(const MediaSession&) = delete;
  MediaSession& operator=(const MediaSession&) = delete;
};

// The first page's side and density; each page's own line when there are several or they
// are not square.
void reportPages(const vorpak::Sheet& sheet) {
  const vorpak::Page& first = sheet.pages.front();
  std::printf("Complete: WIDTH %d, DENSITY %5.2f%%\n", first.width, stages::pageDensity(sheet, 0));
  if (sheet.pages.size() > 1 || first.width != first.height)
    for (size_t k = 0; k < sheet.pages.size(); ++k)
      std::printf("    Page %zu: %d x %d, DENSITY %5.2f%%\n", k, sheet.pages[k].width, sheet.pages[k].height,
                  stages::pageDensity(sheet, static_cast<int32_t>(k)));
  std::fflush(stdout);
}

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
  return {out, options.stem ? *options.stem : outputName(*options.directory, "")};
}

}  // namespace

void run(const vorpak::Options& options) {
  const std::string& directory = *options.directory;
  const formats::Destination destination = destinationFor(options);
  const std::vector<formats::Template> templates = formats::loadTemplates(options.templates);
  MediaSession media;

  progress("Loading images .. ");
  if (options.verbose) std::fputc('\n', stdout);
  const ScanRules rules{options.recursive, options.sortByName};
  vorpak::Sheet sheet = stages::loadImages(scanDirectory(directory, rules), options);
  std::printf("Number: %zu\n", sheet.images.size());
  stages::prepareImages(sheet, options);

  progress("Making atlas .. ");
  stages::packImages(sheet, options);
  reportPages(sheet);
  stages::checkOutputs(sheet, options, destination, templates);

  for (int32_t page = 0; page < static_cast<int32_t>(sheet.pages.size()); ++page) {
    progress("Making image .. ");
    vorpak::Canvas canvas = stages::composeAtlas(sheet, options, page);
    progress("compress .. ");
    const size_t compressed = stages::encodeAtlas(canvas);
    std::printf("Complete: %.2f KB\n", static_cast<double>(compressed) / 1024.0);
    std::fflush(stdout);
    stages::writePicture(canvas, stages::pictureName(destination, page, sheet.pages.size()));
  }

  stages::restoreAliases(sheet);
  stages::writeData(sheet, destination, options, templates);
}

void run(const std::string& directory, int32_t padding, bool allowRotate) {
  vorpak::Options options;
  options.directory = directory;
  options.padding = padding;
  options.noRotate = !allowRotate;
  run(options);
}

}  // namespace vorpak_main

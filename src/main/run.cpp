#include "main/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>

#include "main/cli.h"
#include "main/scan.h"
#include "output/preview.h"
#include "platform/watch.h"
#include "run/manifest.h"
#include "run/progressbar.h"
#include "stages/compose.h"
#include "stages/encode.h"
#include "stages/load.h"
#include "stages/pack.h"
#include "stages/prepare.h"
#include "stages/write.h"
#include "vorpak/error.h"
#include "vorpak/media.h"
#include "vorpak/rawfile.h"
#include "vorpak/version.h"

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

// The preview page's frames and pages, from the sheet as the data files see it.
void writePreview(const vorpak::Sheet& sheet, const formats::Destination& destination,
                  const std::vector<double>& densities) {
  std::vector<vorpak::PreviewPage> pages;
  const formats::Destination bare{"", destination.stem};
  for (size_t k = 0; k < sheet.pages.size(); ++k)
    pages.push_back({stages::pictureName(bare, static_cast<int32_t>(k), sheet.pages.size()),
                     sheet.pages[k].width, sheet.pages[k].height, densities[k]});
  std::unordered_map<int32_t, const std::string*> nameOf;
  for (const vorpak::Assign& image : sheet.images) nameOf.emplace(image.index, &image.name);
  std::vector<vorpak::PreviewFrame> frames;
  for (const vorpak::Assign* image : formats::byName(sheet.images)) {
    const vorpak::ImageFacts facts = sheet.factsOf(*image);
    vorpak::PreviewFrame frame{image->name,
                               sheet.pageOf(*image),
                               formats::imageLeft(*image),
                               formats::imageTop(*image),
                               image->width,
                               image->height,
                               image->rotated,
                               facts.trimmed,
                               facts.sourceWidth,
                               facts.sourceHeight,
                               facts.offsetX,
                               facts.offsetY,
                               {}};
    if (facts.aliasOf >= 0)
      if (const auto found = nameOf.find(facts.aliasOf); found != nameOf.end())
        frame.aliasOf = *found->second;
    frames.push_back(std::move(frame));
  }
  const std::string path = destination.file("_preview.html");
  std::printf("    Preview: %s\n", path.c_str());
  formats::writeTextFile(path, vorpak::previewHtml(destination.stem, pages, frames));
}

// What a build made, for the manifest and the watch.
struct Built {
  bool skipped = false;  // --if-changed found nothing to do
  size_t images = 0;
  size_t pages = 0;
  std::vector<std::string> written;  // every output file, as opened
};

// The one build of a run: the stages from the files to every output file. The bar shows on a
// terminal while loading and compressing; talk says whether standard output sees the progress.
// scan gives the files; it is called after the first progress text, as a scan failure has
// always been reported after it.
Built build(const vorpak::Options& options, const formats::Destination& destination,
            const std::function<std::vector<stages::ImageFile>()>& scan, vorpak::ProgressBar& bar) {
  Built built;
  vorpak::noteWrittenFiles(&built.written);
  struct StopNoting {
    ~StopNoting() { vorpak::noteWrittenFiles(nullptr); }
  } stopNoting;
  const bool sameTerminal = isatty(STDOUT_FILENO) == 1;
  auto pending = [&](const char* text) { return sameTerminal ? std::string(text) : std::string(); };

  progress("Loading images .. ");
  if (options.verbose) std::fputc('\n', stdout);
  const std::vector<stages::ImageFile> files = scan();
  bar.start(pending("Loading images .. "), "Loading", files.size(),
            files.size() >= vorpak::ProgressBar::kEagerImages);
  vorpak::Sheet sheet = stages::loadImages(files, options, [&](size_t done) { bar.advance(done); });
  bar.finish();
  std::printf("Number: %zu\n", sheet.images.size());
  stages::prepareImages(sheet, options);

  progress("Making atlas .. ");
  stages::packImages(sheet, options);
  reportPages(sheet);
  stages::checkOutputs(sheet, options);
  std::vector<double> densities;
  for (size_t k = 0; k < sheet.pages.size(); ++k)
    densities.push_back(stages::pageDensity(sheet, static_cast<int32_t>(k)));

  for (int32_t page = 0; page < static_cast<int32_t>(sheet.pages.size()); ++page) {
    progress("Making image .. ");
    vorpak::Canvas canvas = stages::composeAtlas(sheet, options, page);
    progress("compress .. ");
    bar.start(pending("Making image .. compress .. "), "Compressing", canvas.pixels.size(), false);
    const size_t compressed = stages::encodeAtlas(canvas, [&](size_t done, size_t) { bar.advance(done); });
    bar.finish();
    std::printf("Complete: %.2f KB\n", static_cast<double>(compressed) / 1024.0);
    std::fflush(stdout);
    stages::writePicture(canvas, stages::pictureName(destination, page, sheet.pages.size()));
  }

  stages::restoreAliases(sheet);
  stages::writeData(sheet, destination, options);
  if (options.preview) writePreview(sheet, destination, densities);
  built.images = sheet.images.size();
  built.pages = sheet.pages.size();
  return built;
}

std::vector<vorpak::InputFile> inputFiles(const std::vector<stages::ImageFile>& files) {
  std::vector<vorpak::InputFile> list;
  list.reserve(files.size());
  for (const stages::ImageFile& file : files) list.push_back({file.name, file.path});  // views
  return list;
}

// The manifest's name for an output file: its name in the output directory.
std::string inOutputDirectory(const formats::Destination& destination, const std::string& path) {
  const std::string prefix =
      destination.file("").substr(0, destination.file("").size() - destination.stem.size());
  return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

void writeManifest(const formats::Destination& destination, const vorpak::Options& options,
                   std::vector<vorpak::FileStamp> inputs, const std::vector<std::string>& written) {
  vorpak::Manifest manifest{
      vorpak::kVersion, vorpak::canonicalOptions(options.outputArguments), std::move(inputs), {}};
  for (const std::string& path : written)
    manifest.outputs.push_back(
        vorpak::stampOutput(destination.directory, inOutputDirectory(destination, path)));
  formats::writeTextFile(destination.file(".vorpak-manifest"), vorpak::manifestText(manifest));
}

// What the manifest says of a run about to start: the stamps of its inputs (to record once it
// is done), and whether it may skip. When it may and only the recorded times moved, the
// manifest is written again with the new ones.
struct Freshness {
  bool upToDate = false;
  std::vector<vorpak::FileStamp> inputs;
  std::string manifest;  // its path
};

Freshness checkManifest(const vorpak::Options& options, const formats::Destination& destination,
                        const std::vector<stages::ImageFile>& files) {
  Freshness fresh;
  fresh.manifest = destination.file(".vorpak-manifest");
  const std::optional<vorpak::Manifest> previous = vorpak::readManifest(fresh.manifest);
  fresh.inputs = vorpak::stampInputs(*options.directory, inputFiles(files), previous ? &*previous : nullptr,
                                     vorpak::wallClockNs());
  fresh.upToDate = previous && vorpak::upToDate(*previous, vorpak::kVersion,
                                                vorpak::canonicalOptions(options.outputArguments),
                                                fresh.inputs, destination.directory);
  if (fresh.upToDate && vorpak::stampsMoved(*previous, fresh.inputs)) {
    vorpak::Manifest refreshed = *previous;
    refreshed.inputs = fresh.inputs;
    formats::writeTextFile(fresh.manifest, vorpak::manifestText(refreshed));
  }
  return fresh;
}

// Standard output off while it lives (rebuilds print one line of their own instead).
struct SilentStdout {
  SilentStdout() {
    std::fflush(stdout);
    saved = dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  ~SilentStdout() {
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    ::close(saved);
  }
  int saved;
};

// How long the inputs must be still before a rebuild starts: a save is often several writes,
// and an editor may write a file and then rename it.
constexpr int kSettleMs = 150;

std::string clockText() {
  const std::time_t now = std::time(nullptr);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", std::localtime(&now));
  return text;
}

void printFailure(const vorpak::Error& error) {
  std::fflush(stdout);
  std::fputs(vorpak::formatReport(error).c_str(), stderr);
}

// The watch: a first build as any run, then one rebuild per burst of changes, until an
// interrupt ends the process (the handler removes a temporary file being written). This loop
// is the top level for its builds: a failed one is reported as main would report it, and the
// watch goes on.
void watchAndRebuild(const vorpak::Options& options) {
  const std::string& directory = *options.directory;
  const formats::Destination destination = destinationFor(options);
  const ScanRules rules{options.recursive, options.sortByName};
  // Watching before the first build starts, so that no save during it goes unseen.
  vorpak::DirectoryWatch watch(directory, options.recursive);
  MediaSession media;
  vorpak::ProgressBar bar(STDERR_FILENO, !options.quiet && !options.verbose);
  struct stat outputInfo {};
  const bool haveOutput =
      stat(destination.directory.empty() ? "." : destination.directory.c_str(), &outputInfo) == 0;
  std::set<std::string> ownNames;  // the file names the last build wrote into the output directory
  const std::string pictureStem = destination.stem + "_atlas";
  // A file the run writes itself, when the output directory is inside the watched tree: it is
  // no input, and a change to it sets off nothing.
  auto ownOutput = [&](const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat info;
    if (!haveOutput || stat(folder.c_str(), &info) != 0 || info.st_dev != outputInfo.st_dev ||
        info.st_ino != outputInfo.st_ino)
      return false;
    if (ownNames.count(name)) return true;
    // Pictures of this stem: <stem>_atlas.png, <stem>_atlas_<k>.png.
    if (name.compare(0, pictureStem.size(), pictureStem) != 0) return false;
    std::string rest = name.substr(pictureStem.size());
    if (rest == ".png") return true;
    if (rest.size() < 6 || rest[0] != '_' || rest.compare(rest.size() - 4, 4, ".png") != 0) return false;
    rest = rest.substr(1, rest.size() - 5);
    return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  auto once = [&] {
    std::vector<stages::ImageFile> files = scanDirectory(directory, rules);
    std::erase_if(files, [&](const stages::ImageFile& f) { return ownOutput(f.path); });
    Freshness fresh;
    if (options.ifChanged) {
      fresh = checkManifest(options, destination, files);
      if (fresh.upToDate) return Built{true, files.size(), 0, {}};
    }
    Built built = build(
        options, destination, [&] { return files; }, bar);
    ownNames.clear();
    for (const std::string& path : built.written) ownNames.insert(path.substr(path.rfind('/') + 1));
    if (options.ifChanged) writeManifest(destination, options, std::move(fresh.inputs), built.written);
    return built;
  };
  try {
    if (once().skipped)
      std::printf("Up to date: nothing to do (%s)\n", destination.file(".vorpak-manifest").c_str());
  } catch (const vorpak::Error& error) {
    printFailure(error);
  }
  std::printf("Watching %s for changes (Ctrl-C ends)\n", directory.c_str());
  std::fflush(stdout);
  const std::string root = directory.empty() || directory.back() == '/' ? directory : directory + "/";
  auto counts = [&](const vorpak::Change& change) {
    if (change.name.empty()) return true;  // the kernel lost track: look again
    if (change.directory) return options.recursive;
    return isImageName(change.name) && !ownOutput(root + change.name);
  };
  for (;;) {
    const std::vector<vorpak::Change> changes = watch.waitForChanges(kSettleMs, counts);
    const auto started = std::chrono::steady_clock::now();
    auto seconds = [&] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    try {
      Built built;
      {
        SilentStdout silent;
        built = once();
      }
      if (built.skipped)
        std::printf("[%s] Up to date after %.2f s: nothing to do\n", clockText().c_str(), seconds());
      else
        std::printf("[%s] Rebuilt in %.2f s: %zu images, %zu %s\n", clockText().c_str(), seconds(),
                    built.images, built.pages, built.pages == 1 ? "page" : "pages");
    } catch (const vorpak::Error& error) {
      std::printf("[%s] Rebuild failed after %.2f s\n", clockText().c_str(), seconds());
      printFailure(error);
    }
    std::fflush(stdout);
  }
}

}  // namespace

void run(const vorpak::Options& options) {
  if (options.watch) return watchAndRebuild(options);
  const std::string& directory = *options.directory;
  const formats::Destination destination = destinationFor(options);
  const ScanRules rules{options.recursive, options.sortByName};
  if (!options.ifChanged) {
    MediaSession media;
    vorpak::ProgressBar bar(STDERR_FILENO, !options.quiet && !options.verbose);
    build(
        options, destination, [&] { return scanDirectory(directory, rules); }, bar);
    return;
  }
  // Decided before the media libraries start or any image is decoded.
  const std::vector<stages::ImageFile> files = scanDirectory(directory, rules);
  Freshness fresh = checkManifest(options, destination, files);
  if (fresh.upToDate) {
    std::printf("Up to date: %zu images, nothing to do (%s)\n", files.size(), fresh.manifest.c_str());
    return;
  }
  Built built;
  {
    MediaSession media;
    vorpak::ProgressBar bar(STDERR_FILENO, !options.quiet && !options.verbose);
    built = build(
        options, destination, [&] { return files; }, bar);
  }
  writeManifest(destination, options, std::move(fresh.inputs), built.written);
}

void run(const std::string& directory, int32_t padding, bool allowRotate) {
  vorpak::Options options;
  options.directory = directory;
  options.padding = padding;
  options.noRotate = !allowRotate;
  run(options);
}

}  // namespace vorpak_main

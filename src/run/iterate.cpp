#include "run/iterate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "formats/write.h"
#include "input/scan.h"
#include "platform/error.h"
#include "platform/version.h"
#include "platform/watch.h"
#include "run/manifest.h"

namespace run {

namespace {

// The images by their names in the input directory, and the user's files by their absolute
// paths: no image name starts with "/", so the two never meet, and a path looked up from the
// input directory is the file itself.
struct Inputs {
  std::vector<std::string> userNames;
  std::vector<InputFile> list;  // views of the files' and userNames' strings
};

Inputs inputFiles(const std::vector<input::ImageFile>& files, const std::vector<std::string>& userFiles) {
  Inputs inputs;
  for (const std::string& path : userFiles)
    inputs.userNames.push_back(std::filesystem::absolute(path).string());
  inputs.list.reserve(files.size() + userFiles.size());
  for (const input::ImageFile& file : files) inputs.list.push_back({file.name, file.path});
  for (size_t k = 0; k < userFiles.size(); ++k) inputs.list.push_back({inputs.userNames[k], userFiles[k]});
  return inputs;
}

// What the manifest says of a build about to start: the stamps of its inputs (recorded once
// it is done), and whether it may skip. When it may and only the recorded times moved, the
// manifest is written again with the new ones, so the next check need not hash those files.
struct Freshness {
  bool upToDate = false;
  std::vector<FileStamp> inputs;
  std::string manifest;  // its path
};

Freshness checkManifest(const vorpak::Options& options, const formats::Destination& destination,
                        const std::vector<input::ImageFile>& files) {
  Freshness fresh;
  fresh.manifest = destination.file(".vorpak-manifest");
  const std::optional<Manifest> previous = readManifest(fresh.manifest);
  const std::vector<std::string> userFiles = userFilesOf(options);
  fresh.inputs = stampInputs(*options.scan.directory, inputFiles(files, userFiles).list,
                             previous ? &*previous : nullptr, wallClockNs());
  fresh.upToDate =
      previous && upToDate(*previous, vorpak::kVersion, canonicalOptions(options.iterate.outputArguments),
                           fresh.inputs, destination.directory);
  if (fresh.upToDate && stampsMoved(*previous, fresh.inputs)) {
    Manifest refreshed = *previous;
    refreshed.inputs = fresh.inputs;
    formats::writeTextFile(fresh.manifest, manifestText(refreshed));
  }
  return fresh;
}

// Written after every output, so a run cut short leaves the old manifest, which no longer
// matches the outputs' times: the next run builds.
void writeManifest(const formats::Destination& destination, const vorpak::Options& options,
                   std::vector<FileStamp> inputs, const std::vector<std::string>& written) {
  Manifest manifest{
      vorpak::kVersion, canonicalOptions(options.iterate.outputArguments), std::move(inputs), {}};
  // Every output is destination.file(suffix): its name in the directory follows the prefix.
  const size_t prefix = destination.file("").size() - destination.stem.size();
  for (const std::string& path : written)
    manifest.outputs.push_back(stampOutput(destination.directory, path.substr(prefix)));
  formats::writeTextFile(destination.file(".vorpak-manifest"), manifestText(manifest));
}

// As main reports a failure.
void reportFailure(const vorpak::Error& error) {
  std::fflush(stdout);
  std::fputs(vorpak::formatReport(error).c_str(), stderr);
}

// How long the inputs must be still before a rebuild starts: a save is often several writes,
// and an editor may write a file and then rename it.
constexpr int kSettleMs = 150;

// The watch's own files, when the output directory lies inside the watched tree: the pictures
// of this stem and whatever the last build wrote there. A change to one sets off nothing (the
// scan already leaves the pictures out of the inputs).
class OwnOutputs {
 public:
  OwnOutputs(const formats::Destination& destination, const std::vector<vorpak::Companion>& companions)
      : directory_(destination.directory.empty() ? "." : destination.directory), stems_{destination.stem} {
    for (const vorpak::Companion& companion : companions)
      stems_.push_back(destination.stem + companion.suffix);
    forgetFolders();
  }

  // Before each scan: folders may have come and gone since the last, the output folder too
  // (removed and made again, it is another folder with the same name).
  void forgetFolders() {
    folders_.clear();
    struct stat info;
    known_ = stat(directory_.c_str(), &info) == 0;
    if (known_) folder_ = {info.st_dev, info.st_ino};
  }

  void wrote(const std::vector<std::string>& paths) {
    names_.clear();
    for (const std::string& path : paths) names_.insert(path.substr(path.rfind('/') + 1));
  }

  bool contains(const std::string& path) const {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!known_ || !isOutputFolder(folder)) return false;
    return names_.count(name) || std::any_of(stems_.begin(), stems_.end(), [&](const std::string& stem) {
             return formats::isPictureName(stem, name);
           });
  }

 private:
  // One stat per folder, not per file: a scan names thousands of files in a few folders.
  bool isOutputFolder(const std::string& folder) const {
    const auto found = folders_.find(folder);
    if (found != folders_.end()) return found->second;
    struct stat info;
    const bool same = stat(folder.c_str(), &info) == 0 && std::pair{info.st_dev, info.st_ino} == folder_;
    folders_.emplace(folder, same);
    return same;
  }

  std::string directory_;
  std::vector<std::string> stems_;  // the pictures' stems: the set's, and each companion suffix's
  mutable std::map<std::string, bool> folders_;
  bool known_ = false;
  std::pair<dev_t, ino_t> folder_{};
  std::set<std::string> names_;
};

}  // namespace

void runIfChanged(const vorpak::Options& options) {
  const formats::Destination destination = destinationFor(options);
  Reporter report;
  // Decided before the media libraries start or any image is decoded.
  const std::vector<input::ImageFile> files =
      input::scanDirectory(*options.scan.directory, scanRulesFor(options, destination));
  Freshness fresh = checkManifest(options, destination, files);
  if (fresh.upToDate) return report.upToDate(files.size(), fresh.manifest);
  Built built;
  {
    MediaSession media;
    ProgressBar bar(STDERR_FILENO, wantsProgressBar(options));
    built = buildAtlas(
        options, destination, [&] { return files; }, report, bar);
  }
  writeManifest(destination, options, std::move(fresh.inputs), built.written);
}

// The first build as any run, then one rebuild per burst of changes until an interrupt ends
// the process (its handler removes a file being written, signals.h). This loop is the top
// level for its builds: a failed one is reported as main reports a failure, and the watch
// goes on. Errors of the watch itself (the directory gone) end it through main.
void runWatching(const vorpak::Options& options) {
  const std::string& directory = *options.scan.directory;
  const formats::Destination destination = destinationFor(options);
  const input::ScanRules rules = scanRulesFor(options, destination);
  // Watching before the first build starts, so that no save during it goes unseen.
  vorpak::DirectoryWatch watch(directory, options.scan.recursive);
  watch.watchFiles(userFilesOf(options));
  MediaSession media;
  ProgressBar bar(STDERR_FILENO, wantsProgressBar(options));
  Reporter said;
  OwnOutputs own(destination, options.prepare.companions);

  auto once = [&](Reporter& report) {
    const std::vector<input::ImageFile> files = input::scanDirectory(directory, rules);
    own.forgetFolders();
    Freshness fresh;
    if (options.iterate.ifChanged) {
      fresh = checkManifest(options, destination, files);
      if (fresh.upToDate) {
        report.upToDate(files.size(), fresh.manifest);
        return Built{true, files.size(), 0, {}};
      }
    }
    Built built = buildAtlas(
        options, destination, [&] { return files; }, report, bar);
    own.wrote(built.written);
    if (options.iterate.ifChanged)
      writeManifest(destination, options, std::move(fresh.inputs), built.written);
    return built;
  };
  try {
    once(said);
  } catch (...) {
    reportFailure(vorpak::currentError());
  }
  said.watching(directory);

  const std::string root = directory.empty() || directory.back() == '/' ? directory : directory + "/";
  const auto counts = [&](const vorpak::Change& change) {
    if (change.name.empty()) return true;  // the kernel lost track: look again
    if (change.watchedFile) return true;   // a template or the pivots file
    if (change.directory) return options.scan.recursive;
    return input::isImageName(change.name) && !own.contains(root + change.name);
  };
  Reporter silent(true);
  for (;;) {
    watch.waitForChanges(kSettleMs, counts);
    rebuildReported(said, [&] { return once(silent); });
  }
}

bool rebuildReported(Reporter& said, const std::function<Built()>& rebuild) {
  const auto started = std::chrono::steady_clock::now();
  const auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  try {
    const Built built = rebuild();
    if (built.skipped)
      said.rebuildSkipped(seconds());
    else
      said.rebuilt(seconds(), built.images, built.pages);
    return true;
  } catch (...) {
    said.rebuildFailed(seconds());
    reportFailure(vorpak::currentError());
    return false;
  }
}

}  // namespace run

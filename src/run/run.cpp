#include "run/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats/template.h"
#include "formats/write.h"
#include "input/media.h"
#include "input/pivots.h"
#include "input/scan.h"
#include "output/gpu.h"
#include "pack/pack.h"
#include "platform/error.h"
#include "platform/outputfile.h"
#include "prepare/alias.h"
#include "prepare/prepare.h"
#include "prepare/scale.h"
#include "run/build.h"
#include "run/pipeline.h"
#include "run/plan.h"
#include "run/reporter.h"

namespace run {

namespace {

std::vector<double> densities(const vorpak::SpriteSheet& sheet) {
  std::vector<double> out;
  for (size_t k = 0; k < sheet.pages.size(); ++k)
    out.push_back(pack::pageDensity(sheet, static_cast<int32_t>(k)));
  return out;
}

}  // namespace

MediaSession::MediaSession() { input::initMedia(); }
MediaSession::~MediaSession() { input::quitMedia(); }

namespace {

// Folders made for --output, outermost first. Those still empty when the program ends (a run
// that failed before writing) are taken back, so a refused run leaves nothing behind.
struct MadeFolders {
  std::vector<std::string> paths;
  ~MadeFolders() {
    for (auto path = paths.rbegin(); path != paths.rend(); ++path) rmdir(path->c_str());
  }
};

// A missing output folder is made with its missing parents, as `mkdir -p` would.
void makeOutputDirectory(const std::string& out) {
  static MadeFolders made;
  for (size_t slash = out.find('/', 1);; slash = out.find('/', slash + 1)) {
    const std::string path = out.substr(0, slash);
    if (mkdir(path.c_str(), 0777) == 0)
      made.paths.push_back(path);
    else if (errno != EEXIST)
      vorpak::raise(vorpak::ErrorKind::File,
                    "Cannot make output directory `" + out + "'" + vorpak::systemErrorText(errno));
    if (slash == std::string::npos) return;
  }
}

}  // namespace

formats::Destination destinationFor(const vorpak::Options& options) {
  const std::string& out = options.data.outputDirectory;
  if (!out.empty()) {
    struct stat info;
    if (stat(out.c_str(), &info) != 0 && errno == ENOENT) makeOutputDirectory(out);
    if (stat(out.c_str(), &info) != 0)
      vorpak::raise(vorpak::ErrorKind::File,
                    "Output directory `" + out + "'" + vorpak::systemErrorText(errno));
    if (!S_ISDIR(info.st_mode))
      vorpak::raise(vorpak::ErrorKind::File, "Output directory `" + out + "' is not a directory");
  }
  vorpak::checkWritableDirectory(out);
  return {out, *options.data.stem};
}

namespace {

// The stem of each set of files: the plain one, or with several --scale factors one per factor
// that says it (art@0.5x).
std::vector<std::string> stemsFor(const vorpak::Options& options, const std::string& stem) {
  if (options.prepare.scales.size() <= 1) return {stem};
  std::vector<std::string> stems;
  for (const int64_t factor : options.prepare.scales) {
    std::string named = stem;
    stems.push_back(named.append("@").append(prepare::scaleText(factor)).append("x"));
  }
  return stems;
}

// The user's own files that a build reads besides the images: its templates and pivot file.
struct UserFiles {
  std::vector<formats::Format> templates;  // each a row of the data files' registry
  std::vector<vorpak::NamedPivot> pivots;
};

// Templates alone store turns as the first one declares (clockwise, as the JSON formats, unless
// it says otherwise).
vorpak::Turn turnOf(const vorpak::Options& options, const UserFiles& user) {
  return options.data.formats.empty() && !user.templates.empty() ? user.templates.front().turn
                                                                 : formats::turnFor(options.data.formats);
}

// One set of files: the sheet prepared, packed, checked against the formats, and its files planned.
// madePages, madeFiles: the sheet came packed from the pipeline, with its pages made.
std::unique_ptr<PlannedSet> planSet(vorpak::SpriteSheet sheet, const formats::Destination& destination,
                                    const vorpak::Options& options, const UserFiles& user, Reporter& report,
                                    ProgressBar& bar, std::vector<vorpak::Canvas> madePages = {},
                                    std::vector<std::vector<uint8_t>> madeFiles = {}) {
  auto set = std::make_unique<PlannedSet>(PlannedSet{
      std::move(sheet), destination, {}, {}, {}, std::move(madePages), std::move(madeFiles), {}, {}});
  const bool packed = !set->madePages.empty();
  if (!packed) prepare::prepareImages(set->sheet, options.prepare, user.pivots);
  report.packing();
  if (!packed) pack::packImages(set->sheet, options.pack);
  set->densities = densities(set->sheet);
  report.pages(set->sheet.pages, set->densities);
  const std::vector<const formats::Format*> rows =
      formats::runRows(options.data.formats, user.templates, options.data.preview);
  formats::checkOutputs(set->sheet, destination, rows);
  output::checkGpuPages(set->sheet, options.picture.gpuFormats, [&](int32_t page, vorpak::GpuFormat format) {
    return formats::gpuPictureName(destination, page, set->sheet.pages.size(), format);
  });
  planFiles(*set, options, rows, turnOf(options, user), report, bar);
  return set;
}

void writeFile(const PlannedFile& file, Reporter& report, Built& built) {
  if (!file.namedAfterWriting) report.file(file.what, file.path);
  const formats::Written written = file.write();
  if (file.namedAfterWriting) report.file(file.what, file.path);
  if (written.magic) report.magic(*written.magic);
  built.written.push_back(file.path);
}

// Every set's files checked, then written, then put in place together.
void writeSets(const std::vector<std::unique_ptr<PlannedSet>>& sets, Reporter& report, Built& built) {
  refuseSharedPaths(sets);
  for (const auto& set : sets)
    for (const PlannedFile& file : set->pictures)
      if (file.check) file.check();

  // Every file waits under its temporary name until all are complete (see OutputSet).
  vorpak::OutputSet outputs;
  for (const auto& set : sets) {
    for (const PlannedFile& file : set->pictures) writeFile(file, report, built);
    prepare::restoreAliases(set->sheet);
    for (const PlannedFile& file : set->dataFiles) writeFile(file, report, built);
    built.pages += set->sheet.pages.size();
  }
  outputs.commit();
}

}  // namespace

std::vector<std::string> userFilesOf(const vorpak::Options& options) {
  std::vector<std::string> files = options.data.templates;
  if (!options.prepare.pivotsFile.empty()) files.push_back(options.prepare.pivotsFile);
  return files;
}

Built buildAtlas(const vorpak::Options& options, const formats::Destination& destination,
                 const std::function<std::vector<input::ImageFile>()>& scan, Reporter& report,
                 ProgressBar& bar) {
  Built built;
  // The user's own files are read first, so a fault in them costs nothing.
  const UserFiles user{formats::loadTemplates(options.data.templates),
                       options.prepare.pivotsFile.empty() ? std::vector<vorpak::NamedPivot>{}
                                                          : input::readPivotFile(options.prepare.pivotsFile)};
  report.loading(options.verbose);
  const std::vector<input::ImageFile> files = scan();
  bar.start(report.openLine(), "Loading", files.size(), files.size() >= ProgressBar::kEagerImages);
  // The plain run loads, packs, draws and compresses at once when it can; what it prints, in
  // the same order, follows once that is done.
  const bool pipelining = canPipeline(options);
  std::optional<PipelinedSheet> pipelined;
  if (pipelining)
    pipelined = pipelineSheet(files, options, user.pivots, turnOf(options, user), bar, report.openLine());
  if (pipelined) {
    bar.finish();
    if (options.verbose)
      for (const input::ImageFile& file : files) report.loaded(file.name);
    report.loadedCount(files.size());
    built.images = files.size();
    auto set = planSet(std::move(pipelined->sheet), destination, options, user, report, bar,
                       std::move(pipelined->pages), std::move(pipelined->files));
    std::vector<std::unique_ptr<PlannedSet>> sets;
    sets.push_back(std::move(set));
    writeSets(sets, report, built);
    return built;
  }
  if (pipelining) {  // it gave up: the stages in turn start over
    bar.finish();
    bar.start(report.openLine(), "Loading", files.size(), files.size() >= ProgressBar::kEagerImages);
  }
  // Each entry is announced as its turn comes, in order: the count of them is the progress.
  const auto announce = [&](const std::string& name) {
    bar.step();
    if (options.verbose) report.loaded(name);
  };
  vorpak::SpriteSheet sheet = input::loadImages(files, options.pack.padding, announce);
  bar.finish();
  report.loadedCount(sheet.images.size());
  built.images = sheet.images.size();

  // With --scale, one complete set of files per factor from the images decoded once. Every set
  // is packed, checked and planned, and every file checked, before the first file is written.
  const std::vector<std::string> stems = stemsFor(options, destination.stem);
  std::vector<std::unique_ptr<PlannedSet>> sets;
  for (size_t k = 0; k < std::max<size_t>(options.prepare.scales.size(), 1); ++k) {
    vorpak::SpriteSheet scaled = k + 1 < options.prepare.scales.size() ? sheet : std::move(sheet);
    if (!options.prepare.scales.empty()) {
      scaled.scale = options.prepare.scales[k];  // resampled by the prepare stage, once the marks are read
      report.scaling(prepare::scaleText(options.prepare.scales[k]));
    }
    sets.push_back(planSet(std::move(scaled), {destination.directory, stems[k]}, options, user, report, bar));
  }
  writeSets(sets, report, built);
  return built;
}

input::ScanRules scanRulesFor(const vorpak::Options& options, const formats::Destination& destination) {
  return {options.scan.recursive, options.scan.sortByName, destination.directory,
          [stems = stemsFor(options, destination.stem)](const std::string& name) {
            return std::any_of(stems.begin(), stems.end(),
                               [&](const std::string& stem) { return formats::isPictureName(stem, name); });
          }};
}

void run(const vorpak::Options& options) {
  if (options.iterate.watch) return runWatching(options);
  if (options.iterate.ifChanged) return runIfChanged(options);
  const formats::Destination destination = destinationFor(options);
  Reporter report;
  MediaSession media;
  ProgressBar bar(STDERR_FILENO, wantsProgressBar(options));
  const input::ScanRules rules = scanRulesFor(options, destination);
  buildAtlas(
      options, destination, [&] { return input::scanDirectory(*options.scan.directory, rules); }, report,
      bar);
}

}  // namespace run

#include "run/build.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "formats/template.h"
#include "formats/write.h"
#include "input/companions.h"
#include "input/media.h"
#include "input/pivots.h"
#include "input/scan.h"
#include "output/gpu.h"
#include "output/picture.h"
#include "pack/pack.h"
#include "platform/error.h"
#include "platform/outputfile.h"
#include "platform/threads.h"
#include "prepare/alias.h"
#include "prepare/prepare.h"
#include "prepare/scale.h"
#include "run/pipeline.h"
#include "run/plan.h"
#include "run/reporter.h"

namespace run {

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

// The row of the picture table that encodes each page as its rows are drawn, when the chosen
// picture's row does and nothing else is made of a drawn page: no work on whole cells first
// (alignment room, bleeding), no GPU files from it. Else none: the pages are only drawn.
const output::PictureEncoder* rowsEncoderFor(const vorpak::PictureOptions& picture, int32_t align) {
  const std::vector<const output::PictureEncoder*> chosen = output::chosenEncoders(picture);
  if (chosen.size() > 1 || align > 1 || picture.bleed || !chosen.front()->rowsAsDrawn) return nullptr;
  return chosen.front();
}

// What the preparation is asked for the set of this factor.
prepare::StepInput stepInput(const vorpak::Options& options, const UserFiles& user, int64_t scale) {
  return {options.prepare, user.pivots, scale, options.picture.gpuFormats};
}

// One set of files: the sheet prepared, packed, checked against the formats, its pages made
// and its files planned. made: the sheet came packed from the headers, with its pages made.
std::unique_ptr<PlannedSet> planSet(vorpak::SpriteSheet sheet, const formats::Destination& destination,
                                    const vorpak::Options& options, const UserFiles& user,
                                    const PageMaking& making, Reporter& report, ProgressBar& bar,
                                    std::optional<std::vector<MadePage>> made = std::nullopt,
                                    std::map<std::string, std::string> texts = {}) {
  auto set =
      std::make_unique<PlannedSet>(PlannedSet{std::move(sheet), destination, {}, {}, {}, {}, {}, {}, {}});
  vorpak::SpriteSheet& packed = set->sheet;
  if (!made) prepare::prepareImages(packed, stepInput(options, user, packed.scale));
  report.packing();
  if (!made) pack::packImages(packed, options.pack, making.turn);
  set->densities = pageDensities(packed);
  report.pages(packed.pages, set->densities);
  const std::vector<const formats::Format*> rows =
      formats::runRows(options.data.formats, user.templates, options.data.preview);
  formats::checkOutputs(packed, destination, rows);
  output::checkGpuPages(
      packed, options.picture.gpuFormats,
      [&](int32_t page, vorpak::GpuFormat format) {
        return formats::gpuPictureName(destination, page, packed.pages.size(), format);
      },
      packed.pixels);
  // The companion pages hold their own alphas: checked in the images' place, their pages named.
  for (size_t k = 0; k < packed.companions.size(); ++k) {
    const std::string& suffix = options.prepare.companions[k].suffix;
    const formats::Destination layer{destination.directory, destination.stem + suffix};
    output::checkGpuPages(
        packed, options.picture.gpuFormats,
        [&](int32_t page, vorpak::GpuFormat format) {
          return formats::gpuPictureName(layer, page, packed.pages.size(), format);
        },
        packed.companions[k], suffix);
  }
  if (!made) {
    // The prepared pixels are taken as each image's turn comes.
    const ImagePixels take = [&packed](size_t index, vorpak::Pixels& out) {
      out = std::move(packed.pixels[index]);
      return true;
    };
    made = std::get<std::vector<MadePage>>(
        makePages(packed, take, making, nullptr, bar, report.openLine(), false));
  }
  set->pages = std::move(*made);
  // Each companion suffix's pages, drawn where the images lie.
  for (std::vector<vorpak::Pixels>& layer : packed.companions) {
    const ImagePixels take = [&layer](size_t index, vorpak::Pixels& out) {
      out = std::move(layer[index]);
      return true;
    };
    set->companionPages.push_back(std::get<std::vector<MadePage>>(
        makePages(packed, take, making, nullptr, bar, report.openLine(), false)));
  }
  planFiles(*set, options, rows, report, bar, std::move(texts));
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

namespace {

// Each file's size as its header declares it, read on up to eight cores (a few system calls
// per file, but thousands of files; beyond eight threads the opens and closes wait for each
// other on the process's one table of open files: 10,000 headers took 20 ms on 15 threads
// against 13 ms on 8); nullopt when any file declares none (input/load.h).
std::optional<std::vector<input::DeclaredSize>> declaredSizes(const std::vector<input::ImageFile>& files) {
  std::vector<std::optional<input::DeclaredSize>> sizes(files.size());
  constexpr size_t kFilesPerJob = 256, kMostThreads = 8;
  const size_t threads = std::min(vorpak::threadCount(), kMostThreads);
  vorpak::runJobs((files.size() + kFilesPerJob - 1) / kFilesPerJob, threads, [&](size_t job) {
    for (size_t k = job * kFilesPerJob; k < std::min(files.size(), (job + 1) * kFilesPerJob); ++k)
      sizes[k] = input::declaredSize(files[k].path);
  });
  std::vector<input::DeclaredSize> out;
  out.reserve(files.size());
  for (const auto& size : sizes) {
    if (!size) return std::nullopt;
    out.push_back(*size);
  }
  return out;
}

// How the run began: its files and user files, and how it reports.
struct Start {
  const vorpak::Options& options;
  const std::vector<input::ImageFile>& files;
  const UserFiles& user;
  const PageMaking& making;
  const formats::Destination& destination;
  Reporter& report;
  ProgressBar& bar;
};

// What became of the run taken from the headers: its one set, or the reason the images must
// be loaded first after all.
enum class LoadFirst { Asked, LoadLinesSaid };
using FromHeaders = std::variant<std::unique_ptr<PlannedSet>, LoadFirst>;

// The run whose layout needs no pixels: the layout from the files' headers, then each image
// decoded, prepared and drawn straight into its page. Its report is the one of the images
// loaded first: a failure there is reported once the loading has been checked, as the
// loading would have reported first whatever it meets.
FromHeaders fromHeaders(const Start& run) {
  const vorpak::Options& options = run.options;
  const std::vector<input::ImageFile>& files = run.files;
  const int64_t scale = options.prepare.scales.empty() ? prepare::kScaleUnit : options.prepare.scales[0];
  const prepare::StepInput input = stepInput(options, run.user, scale);
  if (files.empty() || options.prepare.scales.size() > 1 || prepare::needsPixelsBeforeLayout(input))
    return LoadFirst::Asked;
  const std::optional<std::vector<input::DeclaredSize>> sizes = declaredSizes(files);
  if (!sizes) return LoadFirst::Asked;
  input::QuietDecoding decoding;
  if (!decoding.active()) return LoadFirst::Asked;

  vorpak::SpriteSheet sheet;
  sheet.scale = scale;
  sheet.images.reserve(files.size());
  sheet.pixels.reserve(files.size());
  for (size_t k = 0; k < files.size(); ++k) {
    const auto [width, height] = (*sizes)[k];
    sheet.images.push_back(input::imageRecord(files[k], width, height, options.pack.padding, k));
    // The pixels as the loaded run leaves them once drawn: the size, no bytes.
    sheet.pixels.push_back({width, height, {}});
  }
  const auto announce = [&](const std::string& name) {
    if (options.verbose) run.report.loaded(name);
  };
  // What the loading says before any later step speaks.
  const auto loadingSaid = [&](const std::vector<uint8_t>& came) {
    run.bar.finish();
    input::checkLoads(files, came, announce);
    run.report.loadedCount(files.size());
    if (!options.prepare.scales.empty()) run.report.scaling(prepare::scaleText(scale));
  };
  try {
    prepare::prepareRecords(sheet, input);
  } catch (...) {
    loadingSaid({});
    throw;
  }
  try {
    pack::packImages(sheet, options.pack, run.making.turn);
  } catch (...) {
    loadingSaid({});
    run.report.packing();
    throw;
  }
  const ImagePixels decode = [&](size_t index, vorpak::Pixels& out) {
    const input::DeclaredSize declared = (*sizes)[index];
    // A size other than the header's would mean another layout.
    if (!decoding.decode(files[index].path, out) || out.width != declared.width ||
        out.height != declared.height)
      return false;
    prepare::prepareImage(out, input);
    return true;
  };
  // The data files are made while the pages are: nothing changes the sheet once it is packed.
  TextsAhead texts(sheet, run.destination, options,
                   formats::runRows(options.data.formats, run.user.templates, options.data.preview));
  PagesOutcome made;
  try {
    made =
        makePages(sheet, decode, run.making, &input::decoderThreads(), run.bar, run.report.openLine(), true);
  } catch (...) {
    loadingSaid({});
    throw;
  }
  if (const auto* missing = std::get_if<ImagesMissing>(&made)) {
    loadingSaid(missing->came);  // raises, unless a size differed or the trouble passed
    return LoadFirst::LoadLinesSaid;
  }
  run.bar.finish();
  for (const input::ImageFile& file : files) announce(file.name);
  run.report.loadedCount(files.size());
  if (!options.prepare.scales.empty()) run.report.scaling(prepare::scaleText(scale));
  std::map<std::string, std::string> ready = texts.take();  // before the sheet moves
  return planSet(std::move(sheet), run.destination, options, run.user, run.making, run.report, run.bar,
                 std::move(std::get<std::vector<MadePage>>(made)), std::move(ready));
}

}  // namespace

Built buildAtlas(const vorpak::Options& options, const formats::Destination& destination,
                 const std::function<std::vector<input::ImageFile>()>& scan, Reporter& report,
                 ProgressBar& bar) {
  Built built;
  // The user's own files are read first, so a fault in them costs nothing.
  const UserFiles user{formats::loadTemplates(options.data.templates),
                       options.prepare.pivotsFile.empty() ? std::vector<vorpak::NamedPivot>{}
                                                          : input::readPivotFile(options.prepare.pivotsFile)};
  report.loading(options.verbose);
  std::vector<input::ImageFile> files = scan();
  // Companions are their images' inputs, not images: refused when missing before any decoding.
  std::optional<input::CompanionFiles> companions;
  if (!options.prepare.companions.empty()) {
    companions = input::findCompanions(files, options.prepare.companions);
    files = companions->images;
  }
  bar.start(report.openLine(), "Loading", files.size(), files.size() >= ProgressBar::kEagerImages);
  const PageMaking making{rowsEncoderFor(options.picture, options.pack.align), &options.picture,
                          turnOf(options, user), options.pack.padding < 0};
  std::vector<std::unique_ptr<PlannedSet>> sets;
  FromHeaders headers = fromHeaders({options, files, user, making, destination, report, bar});
  if (auto* set = std::get_if<std::unique_ptr<PlannedSet>>(&headers)) {
    built.images = files.size();
    sets.push_back(std::move(*set));
    writeSets(sets, report, built);
    return built;
  }
  const bool said = std::get<LoadFirst>(headers) == LoadFirst::LoadLinesSaid;
  if (said) bar.start(report.openLine(), "Loading", files.size(), files.size() >= ProgressBar::kEagerImages);
  // Each entry is announced as its turn comes, in order: the count of them is the progress.
  const auto announce = [&](const std::string& name) {
    bar.step();
    if (options.verbose && !said) report.loaded(name);
  };
  vorpak::SpriteSheet sheet = input::loadImages(files, options.pack.padding, announce);
  if (companions) input::loadCompanions(sheet, *companions, options.prepare.companions);
  bar.finish();
  if (!said) report.loadedCount(sheet.images.size());
  built.images = sheet.images.size();

  // With --scale, one complete set of files per factor from the images decoded once. Every set
  // is packed, checked and planned, and every file checked, before the first file is written.
  const std::vector<std::string> stems = stemsFor(options, destination.stem);
  for (size_t k = 0; k < std::max<size_t>(options.prepare.scales.size(), 1); ++k) {
    vorpak::SpriteSheet scaled = k + 1 < options.prepare.scales.size() ? sheet : std::move(sheet);
    if (!options.prepare.scales.empty()) {
      scaled.scale = options.prepare.scales[k];  // resampled by the prepare stage, once the marks are read
      if (!said || k > 0) report.scaling(prepare::scaleText(options.prepare.scales[k]));
    }
    sets.push_back(
        planSet(std::move(scaled), {destination.directory, stems[k]}, options, user, making, report, bar));
  }
  writeSets(sets, report, built);
  return built;
}

input::ScanRules scanRulesFor(const vorpak::Options& options, const formats::Destination& destination) {
  std::vector<std::string> stems = stemsFor(options, destination.stem);
  for (size_t k = 0, own = stems.size(); k < own; ++k)
    for (const vorpak::Companion& companion : options.prepare.companions)
      stems.push_back(stems[k] + companion.suffix);
  return {options.scan.recursive, options.scan.sortByName, destination.directory,
          [stems = std::move(stems)](const std::string& name) {
            return std::any_of(stems.begin(), stems.end(),
                               [&](const std::string& stem) { return formats::isPictureName(stem, name); });
          }};
}

}  // namespace run

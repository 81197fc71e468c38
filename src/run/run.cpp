#include "run/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "formats/template.h"
#include "formats/write.h"
#include "input/media.h"
#include "input/pivots.h"
#include "input/scan.h"
#include "output/cells.h"
#include "output/compose.h"
#include "output/encode.h"
#include "output/gpu.h"
#include "output/outputfile.h"
#include "output/picture.h"
#include "output/png.h"
#include "output/preview.h"
#include "pack/pack.h"
#include "platform/error.h"
#include "platform/threads.h"
#include "prepare/prepare.h"
#include "prepare/scale.h"
#include "run/build.h"
#include "run/reporter.h"

namespace vorpak_main {

namespace {

std::vector<double> densities(const vorpak::SpriteSheet& sheet) {
  std::vector<double> out;
  for (size_t k = 0; k < sheet.pages.size(); ++k)
    out.push_back(stages::pageDensity(sheet, static_cast<int32_t>(k)));
  return out;
}

// The preview page, from the sheet as the data files see it (aliases back in place).
std::string previewPage(const vorpak::SpriteSheet& sheet, const formats::Destination& destination,
                        const std::vector<double>& pageDensities, vorpak::ImageFormat type) {
  std::vector<vorpak::PreviewPage> pages;
  const formats::Destination bare{"", destination.stem};  // the page lies beside the pictures
  for (size_t k = 0; k < sheet.pages.size(); ++k)
    pages.push_back({formats::pictureName(bare, static_cast<int32_t>(k), sheet.pages.size(), type),
                     sheet.pages[k].width, sheet.pages[k].height, pageDensities[k]});
  std::unordered_map<int32_t, const std::string*> nameOf;
  for (const vorpak::Sprite& image : sheet.images) nameOf.emplace(image.index, &image.name);
  std::vector<vorpak::PreviewFrame> frames;
  for (const vorpak::Sprite* image : formats::byName(sheet.images)) {
    const vorpak::SpriteOrigin origin = sheet.factsOf(*image);
    vorpak::PreviewFrame frame{.name = image->name,
                               .page = sheet.pageOf(*image),
                               .x = formats::imageLeft(*image),
                               .y = formats::imageTop(*image),
                               .width = image->width,
                               .height = image->height,
                               .turned = image->rotated,
                               .trimmed = origin.trimmed,
                               .sourceWidth = origin.sourceWidth,
                               .sourceHeight = origin.sourceHeight,
                               .offsetX = origin.offsetX,
                               .offsetY = origin.offsetY,
                               .aliasOf = {}};
    if (origin.aliasOf >= 0)
      if (const auto found = nameOf.find(origin.aliasOf); found != nameOf.end())
        frame.aliasOf = *found->second;
    frames.push_back(std::move(frame));
  }
  return vorpak::previewHtml(destination.stem, pages, frames);
}

}  // namespace

MediaSession::MediaSession() { vorpak::initMedia(); }
MediaSession::~MediaSession() { vorpak::quitMedia(); }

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

namespace {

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

// A page's GPU-compressed pictures (--gpu-format), encoded from the page as composed, before its
// ordinary picture takes the pixels; written after it.
std::vector<vorpak::GpuPage> encodeGpuPages(const vorpak::Canvas& canvas, const vorpak::SpriteSheet& sheet,
                                            const vorpak::Options& options) {
  std::vector<vorpak::GpuPage> out;
  const vorpak::ScanRows rows{canvas.pixels.data() + 1, canvas.rowBytes(), canvas.rowBytes() - 1,
                              static_cast<size_t>(canvas.height), 4};
  for (const vorpak::GpuFormat format : options.gpuFormats)
    out.push_back(vorpak::encodeGpuPage(rows, {.format = format,
                                               .quality = options.gpuQuality,
                                               .premultiply = options.gpuPremultiply && !sheet.premultiplied,
                                               .flipY = options.gpuFlipY,
                                               .keepHiddenColours = options.bleed.has_value(),
                                               .threads = vorpak::threadCount()}));
  return out;
}

void writeGpuPages(std::vector<vorpak::GpuPage>& encoded, const vorpak::SpriteSheet& sheet, int32_t page,
                   const vorpak::Options& options, const formats::Destination& destination, Reporter& report,
                   Built& built) {
  for (size_t k = 0; k < encoded.size(); ++k) {
    const vorpak::GpuFormat format = options.gpuFormats[k];
    report.encodingGpu(vorpak::gpuFormatInfo(format).label);
    report.compressed(encoded[k].file.size());
    report.quality(encoded[k].psnr);
    const std::string path = formats::gpuPictureName(destination, page, sheet.pages.size(), format);
    vorpak::savePictureFile(encoded[k].file, path);
    std::vector<uint8_t>().swap(encoded[k].file);
    built.written.push_back(path);
    report.file("KTX", path);
  }
}

// Every page encoded before any is written, so that a palette short of its quality (or a page
// too large for WebP) stops the run with no picture on disk; the files are small beside one
// page's pixels. compressed() reports the bytes of each file.
void writeSmallerPictures(vorpak::SpriteSheet& sheet, const vorpak::Options& options, vorpak::Turn turn,
                          const formats::Destination& destination, Reporter& report, Built& built) {
  const vorpak::PictureSettings settings = vorpak::pictureSettings(options);
  const size_t pages = sheet.pages.size();
  std::vector<std::vector<uint8_t>> files;
  std::vector<std::vector<vorpak::GpuPage>> gpuFiles;
  for (int32_t page = 0; page < static_cast<int32_t>(pages); ++page) {
    report.drawing();
    vorpak::Canvas canvas = stages::composeAtlas(sheet, page, turn);
    if (options.align > 1) stages::extrudeIntoAlignment(canvas, sheet, page);
    if (options.bleed) stages::bleedCells(canvas, sheet, page, *options.bleed);
    gpuFiles.push_back(encodeGpuPages(canvas, sheet, options));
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
    built.written.push_back(path);
    report.file("Complete", path);
    writeGpuPages(gpuFiles[static_cast<size_t>(page)], sheet, page, options, destination, report, built);
  }
}

// The user's own files that a build reads besides the images: its templates and pivot file.
struct UserFiles {
  std::vector<formats::Template> templates;
  std::vector<vorpak::NamedPivot> pivots;
};

// Templates alone store turns as the JSON formats do (their `rotated` says clockwise).
vorpak::Turn turnOf(const vorpak::Options& options, const UserFiles& user) {
  return options.formats.empty() && !user.templates.empty() ? vorpak::Turn::Clockwise
                                                            : formats::turnFor(options.formats);
}

// One set of files: the sheet prepared and packed, checked against the formats, and its names.
struct AtlasSet {
  vorpak::SpriteSheet sheet;
  formats::Destination destination;
};

AtlasSet planAtlas(vorpak::SpriteSheet sheet, const formats::Destination& destination,
                   const vorpak::Options& options, const UserFiles& user, Reporter& report) {
  stages::prepareImages(sheet, options, user.pivots);
  report.packing();
  stages::packImages(sheet, options);
  report.pages(sheet.pages, densities(sheet));
  formats::checkOutputs(sheet, destination, options.formats);
  formats::checkTemplates(user.templates, sheet, destination);
  vorpak::checkGpuPages(sheet, options.gpuFormats, [&](int32_t page, vorpak::GpuFormat format) {
    return formats::gpuPictureName(destination, page, sheet.pages.size(), format);
  });
  return {std::move(sheet), destination};
}

// Draws and writes a planned set: its pictures, then its data files and its preview page.
void writeAtlas(AtlasSet& set, const vorpak::Options& options, const UserFiles& user, Reporter& report,
                vorpak::ProgressBar& bar, Built& built) {
  vorpak::SpriteSheet& sheet = set.sheet;
  const formats::Destination& destination = set.destination;
  const vorpak::Turn turn = turnOf(options, user);
  if (vorpak::smallerPicture(options)) {
    writeSmallerPictures(sheet, options, turn, destination, report, built);
  } else {
    for (int32_t page = 0; page < static_cast<int32_t>(sheet.pages.size()); ++page) {
      report.drawing();
      vorpak::Canvas canvas = stages::composeAtlas(sheet, page, turn);
      if (options.align > 1) stages::extrudeIntoAlignment(canvas, sheet, page);
      if (options.bleed) stages::bleedCells(canvas, sheet, page, *options.bleed);
      std::vector<vorpak::GpuPage> gpuPages = encodeGpuPages(canvas, sheet, options);
      report.compressing();
      bar.start(report.openLine(), "Compressing", canvas.pixels.size(), false);
      const size_t compressed = stages::encodeAtlas(canvas, [&](size_t done, size_t) { bar.advance(done); });
      bar.finish();
      report.compressed(compressed);
      const std::string picture = formats::pictureName(destination, page, sheet.pages.size());
      report.savingPicture();
      vorpak::savePNG(canvas, picture);
      built.written.push_back(picture);
      report.file("Complete", picture);
      writeGpuPages(gpuPages, sheet, page, options, destination, report, built);
    }
  }

  stages::restoreAliases(sheet);
  const formats::AtlasData data = formats::atlasData(sheet, destination, options.imageFormat);
  std::vector<formats::DataFile> files = formats::dataFiles(data, options.formats);
  for (const formats::Template& tmpl : user.templates)
    for (formats::DataFile& file : formats::templateFiles(tmpl, data)) files.push_back(std::move(file));
  // Each GPU format's copy of the data files that engines read, naming its KTX pages.
  std::vector<formats::AtlasData> gpuData;
  gpuData.reserve(options.gpuFormats.size());
  for (const vorpak::GpuFormat format : options.gpuFormats) {
    gpuData.push_back(formats::gpuAtlasData(sheet, destination, format, options.gpuPremultiply));
    for (formats::DataFile& file : formats::gpuDataFiles(gpuData.back(), options.formats))
      files.push_back(std::move(file));
  }
  for (const formats::DataFile& file : files) {
    report.file(file.label, file.path);
    if (const formats::Written written = file.write(); written.magic) report.magic(*written.magic);
    built.written.push_back(file.path);
  }
  if (options.preview) {
    const std::string path = destination.file("_preview.html");
    report.file("Preview", path);
    formats::writeTextFile(path, previewPage(sheet, destination, densities(sheet), options.imageFormat));
    built.written.push_back(path);
  }
  built.pages += sheet.pages.size();
}

}  // namespace

Built buildAtlas(const vorpak::Options& options, const formats::Destination& destination,
                 const std::function<std::vector<stages::ImageFile>()>& scan, Reporter& report,
                 vorpak::ProgressBar& bar) {
  Built built;
  // The user's own files are read first, so a fault in them costs nothing.
  const UserFiles user{formats::loadTemplates(options.templates),
                       options.pivotsFile.empty() ? std::vector<vorpak::NamedPivot>{}
                                                  : input::readPivotFile(options.pivotsFile)};
  report.loading(options.verbose);
  const std::vector<stages::ImageFile> files = scan();
  bar.start(report.openLine(), "Loading", files.size(), files.size() >= vorpak::ProgressBar::kEagerImages);
  // Each entry is announced as its turn comes, in order: the count of them is the progress.
  const auto announce = [&](const std::string& name) {
    bar.step();
    if (options.verbose) report.loaded(name);
  };
  vorpak::SpriteSheet sheet = stages::loadImages(files, options.padding, announce);
  bar.finish();
  report.loadedCount(sheet.images.size());
  built.images = sheet.images.size();

  // With --scale, one complete set of files per factor from the images decoded once. Every set is
  // packed and checked before the first file is written, so a set the formats cannot hold stops
  // the run with nothing written.
  const std::vector<std::string> stems = stemsFor(options, destination.stem);
  std::vector<AtlasSet> sets;
  if (options.scales.empty()) {
    sets.push_back(planAtlas(std::move(sheet), destination, options, user, report));
  } else {
    for (size_t k = 0; k < options.scales.size(); ++k) {
      vorpak::SpriteSheet scaled = sheet;
      stages::scaleImages(scaled, options.scales[k]);
      report.scaling(prepare::scaleText(options.scales[k]));
      sets.push_back(planAtlas(std::move(scaled), {destination.directory, stems[k]}, options, user, report));
    }
  }
  // Every file waits under its temporary name until all are complete (see OutputSet).
  vorpak::OutputSet outputs;
  for (AtlasSet& set : sets) writeAtlas(set, options, user, report, bar, built);
  outputs.commit();
  return built;
}

ScanRules scanRulesFor(const vorpak::Options& options, const formats::Destination& destination) {
  return {options.recursive, options.sortByName, destination.directory,
          [stems = stemsFor(options, destination.stem)](const std::string& name) {
            return std::any_of(stems.begin(), stems.end(),
                               [&](const std::string& stem) { return formats::isPictureName(stem, name); });
          }};
}

void run(const vorpak::Options& options) {
  if (options.watch) return runWatching(options);
  if (options.ifChanged) return runIfChanged(options);
  const formats::Destination destination = destinationFor(options);
  Reporter report;
  MediaSession media;
  vorpak::ProgressBar bar(STDERR_FILENO, wantsProgressBar(options));
  const ScanRules rules = scanRulesFor(options, destination);
  buildAtlas(
      options, destination, [&] { return scanDirectory(*options.directory, rules); }, report, bar);
}

}  // namespace vorpak_main

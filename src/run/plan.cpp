#include "run/plan.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "formats/write.h"
#include "output/cells.h"
#include "output/compose.h"
#include "pack/pack.h"
#include "platform/error.h"
#include "platform/threads.h"

namespace run {

namespace {

// A page's picture and its GPU files, made from the page as the pipeline left it (pipeline.h):
// drawn, then the alignment room and bleeding filled, each file encoded from it; or with its
// picture already encoded there.
void makePage(PictureWork& work, int32_t page, const std::vector<std::string>& names) {
  const auto at = static_cast<size_t>(page);
  std::vector<output::EncodedPicture>& files = work.encoded[at];
  files.assign(work.encoders.size(), {});
  work.report.drawing();
  MadePage& made = work.pages[at];
  if (auto* done = std::get_if<output::EncodedPicture>(&made)) {
    vorpak::enforce(work.encoders.size() == 1);
    work.report.compressing();
    files[0] = std::move(*done);
  } else {
    vorpak::Canvas canvas = std::move(std::get<vorpak::Canvas>(made));
    if (work.align > 1) output::extrudeIntoAlignment(canvas, work.sheet, page);
    if (work.picture.bleed) output::bleedCells(canvas, work.sheet, page, *work.picture.bleed);
    const auto job = [&](size_t k) {
      return output::PageJob{canvas,
                             work.picture,
                             work.sheet.premultiplied,
                             "page " + std::to_string(page) + " (" + names[k] + ")",
                             vorpak::threadCount(),
                             {},
                             {},
                             work.companion};
    };
    // The GPU files first: the page's picture may give the pixels back.
    for (size_t k = 1; k < work.encoders.size(); ++k) files[k] = work.encoders[k]->encode(job(k));
    work.report.compressing();
    work.bar.start(work.report.openLine(), "Compressing", 100, false, ProgressCount::Percent);
    output::PageJob picture = job(0);
    picture.progress = [&](size_t done, size_t total) {
      work.bar.advance(100 * std::min(done, total) / std::max<size_t>(total, 1));
    };
    files[0] = work.encoders[0]->encode(picture);
    work.bar.finish();
  }
  made = vorpak::Canvas();
  work.report.compressed(output::reportedSize(*work.encoders[0], files[0].file));
  if (files[0].psnr) work.report.quality(*files[0].psnr);
}

// Each page's picture, then its GPU files. A picture encoded when checked is made before any
// file of the run is written, so a palette short of its quality (or a page too large for its
// format) stops the run with no file on disk; the plain PNG is made as it is written, so one
// page's pixels at a time.
std::vector<PlannedFile> pagePictures(const std::shared_ptr<PictureWork>& work,
                                      const formats::Destination& to) {
  std::vector<PlannedFile> files;
  const size_t pages = work->sheet.pages.size();
  work->encoded.resize(pages);
  for (int32_t page = 0; page < static_cast<int32_t>(pages); ++page) {
    std::vector<std::string> names;
    for (const output::PictureEncoder* encoder : work->encoders)
      names.push_back(formats::pictureName({"", to.stem}, page, pages, encoder->extension));
    const output::PictureEncoder& picture = *work->encoders[0];
    const bool whenChecked = picture.when == output::EncodeWhen::Checking;
    const auto make = [work, page, names] { makePage(*work, page, names); };
    const auto at = static_cast<size_t>(page);
    const std::string path = formats::pictureName(to, page, pages, picture.extension);
    files.push_back({picture.fileLabel, path,
                     whenChecked ? std::function<void()>(make) : std::function<void()>(),
                     [work, make, whenChecked, at, path] {
                       if (!whenChecked) make();
                       const output::PictureEncoder& encoder = *work->encoders[0];
                       work->report.savingPicture(encoder.label);
                       encoder.save(work->encoded[at][0].file, path);
                       std::vector<uint8_t>().swap(work->encoded[at][0].file);
                       return formats::Written{};
                     },
                     true});
    for (size_t k = 1; k < work->encoders.size(); ++k) {
      const output::PictureEncoder& encoder = *work->encoders[k];
      vorpak::enforce(encoder.when == output::EncodeWhen::WithPage);  // made in makePage, beside the picture
      const std::string gpuPath = formats::pictureName(to, page, pages, encoder.extension);
      files.push_back({encoder.fileLabel,
                       gpuPath,
                       {},
                       [work, at, k, path = gpuPath] {
                         const output::PictureEncoder& encoder = *work->encoders[k];
                         output::EncodedPicture& done = work->encoded[at][k];
                         work->report.encodingGpu(encoder.label);
                         work->report.compressed(output::reportedSize(encoder, done.file));
                         if (done.psnr) work->report.quality(*done.psnr);
                         encoder.save(done.file, path);
                         std::vector<uint8_t>().swap(done.file);
                         return formats::Written{};
                       },
                       true});
    }
  }
  return files;
}

// A set's data as its data files read it (the sheet as it is once the pictures are drawn,
// aliases back in place): the pictures' names, the companion suffixes with pages, a copy per GPU
// format, and the files.
std::vector<formats::DataFile> planData(const vorpak::SpriteSheet& sheet, const formats::Destination& to,
                                        const vorpak::Options& options, const std::vector<double>& densities,
                                        const std::vector<std::string>& suffixes,
                                        const std::vector<const formats::Format*>& rows,
                                        std::unique_ptr<formats::AtlasData>& data,
                                        std::vector<std::unique_ptr<formats::AtlasData>>& gpuData) {
  const auto named = [&](std::unique_ptr<formats::AtlasData> made) {
    made->companionSuffixes = suffixes;
    made->normalMap = options.data.normalMap;
    return made;
  };
  data = named(std::make_unique<formats::AtlasData>(
      formats::atlasData(sheet, to, output::chosenEncoders(options.picture).front()->extension)));
  data->densities = densities;
  for (const vorpak::GpuFormat format : options.picture.gpuFormats)
    gpuData.push_back(named(std::make_unique<formats::AtlasData>(
        formats::gpuAtlasData(sheet, to, format, options.picture.gpuPremultiply))));
  return formats::dataFiles(*data, gpuData, rows);
}

}  // namespace

std::vector<double> pageDensities(const vorpak::SpriteSheet& sheet) {
  std::vector<double> out;
  for (size_t k = 0; k < sheet.pages.size(); ++k)
    out.push_back(pack::pageDensity(sheet, static_cast<int32_t>(k)));
  return out;
}

TextsAhead::TextsAhead(const vorpak::SpriteSheet& sheet, const formats::Destination& destination,
                       const vorpak::Options& options, const std::vector<const formats::Format*>& rows) {
  // Every step in turn on one thread. Companions need their pixels before the layout, so a run
  // from the headers has none; should one come here, its texts are made in their turn.
  if (vorpak::threadCount() == 1 || !options.prepare.companions.empty()) return;
  try {
    files_ = planData(sheet, destination, options, pageDensities(sheet), {}, rows, data_, gpuData_);
  } catch (...) {
    return;  // planned again in its turn, where a failure is reported as always
  }
  if (std::none_of(files_.begin(), files_.end(),
                   [](const formats::DataFile& file) { return bool(file.text); }))
    return;  // no thread for the tables alone
  thread_ = std::make_unique<vorpak::Helpers>(1, [this] {
    // The pages' encoders are the run's serial part: this thread gives way to them.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
    for (const formats::DataFile& file : files_) {
      if (!file.text) continue;
      try {
        texts_.emplace(file.path, file.text());
      } catch (...) {
        // Made again in its turn, where its failure is reported as always.
      }
    }
  });
}

TextsAhead::~TextsAhead() { thread_.reset(); }

std::map<std::string, std::string> TextsAhead::take() {
  thread_.reset();
  return std::move(texts_);
}

void planFiles(PlannedSet& set, const vorpak::Options& options,
               const std::vector<const formats::Format*>& rows, Reporter& report, ProgressBar& bar,
               std::map<std::string, std::string> ready) {
  auto work = std::make_shared<PictureWork>(PictureWork{set.sheet,
                                                        options.picture,
                                                        options.pack.align,
                                                        report,
                                                        bar,
                                                        std::move(set.pages),
                                                        output::chosenEncoders(options.picture),
                                                        {}});
  set.pictures = pagePictures(work, set.destination);
  // Each companion suffix's pages, as the set's own: <stem><suffix> for <stem>.
  std::vector<std::string> suffixes;
  for (size_t k = 0; k < set.companionPages.size(); ++k) {
    auto layer = std::make_shared<PictureWork>(PictureWork{set.sheet,
                                                           options.picture,
                                                           options.pack.align,
                                                           report,
                                                           bar,
                                                           std::move(set.companionPages[k]),
                                                           work->encoders,
                                                           {},
                                                           true});
    const std::string& suffix = options.prepare.companions[k].suffix;
    suffixes.push_back(suffix);
    for (PlannedFile& file : pagePictures(layer, {set.destination.directory, set.destination.stem + suffix}))
      set.pictures.push_back(std::move(file));
  }
  for (formats::DataFile& file :
       planData(set.sheet, set.destination, options, set.densities, suffixes, rows, set.data, set.gpuData)) {
    if (const auto made = ready.find(file.path); made != ready.end())
      file.write = [path = file.path, text = std::make_shared<std::string>(std::move(made->second))] {
        formats::writeTextFile(path, *text);
        std::string().swap(*text);
        return formats::Written{};
      };
    set.dataFiles.push_back({file.label, std::move(file.path), {}, std::move(file.write), false});
  }
}

void refuseSharedPaths(const std::vector<std::unique_ptr<PlannedSet>>& sets) {
  std::map<std::string, std::string_view> owners;
  for (const auto& set : sets)
    for (const auto* list : {&set->pictures, &set->dataFiles})
      for (const PlannedFile& file : *list)
        if (const auto [found, fresh] = owners.emplace(file.path, file.what); !fresh)
          vorpak::raise(vorpak::ErrorKind::Argument, "Two outputs of this run would both be written to `" +
                                                         file.path + "' (" + std::string(found->second) +
                                                         " and " + std::string(file.what) +
                                                         "); give one of them another name");
}

}  // namespace run

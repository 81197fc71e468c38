#include "run/plan.h"

#include <map>

#include "formats/write.h"
#include "output/cells.h"
#include "output/compose.h"
#include "output/encode.h"
#include "output/gpu.h"
#include "output/picture.h"
#include "output/png.h"
#include "platform/error.h"
#include "platform/threads.h"

namespace run {

namespace {

// The drawn page as the pipeline left it (pipeline.h), finished as every picture kind starts
// it: the alignment room and bleeding filled, and the GPU pages encoded from it.
vorpak::Canvas drawPage(PictureWork& work, int32_t page) {
  work.report.drawing();
  vorpak::Canvas canvas = std::move(std::get<vorpak::Canvas>(work.pages[static_cast<size_t>(page)]));
  if (work.align > 1) output::extrudeIntoAlignment(canvas, work.sheet, page);
  if (work.picture.bleed) output::bleedCells(canvas, work.sheet, page, *work.picture.bleed);
  if (work.drawn) work.drawn(canvas, page);
  work.report.compressing();
  return canvas;
}

// The plain PNG: each page's stream as the pipeline made it, or made here from the drawn page.
std::vector<PlannedFile> plainPages(const std::shared_ptr<PictureWork>& work,
                                    const formats::Destination& to) {
  std::vector<PlannedFile> files;
  const size_t pages = work->sheet.pages.size();
  for (int32_t page = 0; page < static_cast<int32_t>(pages); ++page) {
    const std::string path = formats::pictureName(to, page, pages);
    files.push_back(
        {"Complete",
         path,
         {},
         [work, page, path] {
           MadePage& made = work->pages[static_cast<size_t>(page)];
           DeflatedPage deflated;
           if (auto* done = std::get_if<DeflatedPage>(&made)) {
             deflated = std::move(*done);
             work->report.drawing();
             work->report.compressing();
           } else {
             vorpak::Canvas canvas = drawPage(*work, page);
             work->bar.start(work->report.openLine(), "Compressing", canvas.pixels.size(), false,
                             ProgressCount::Percent);
             deflated = {canvas.width, canvas.height,
                         output::encodeAtlas(canvas, [&](size_t done, size_t) { work->bar.advance(done); })};
             work->bar.finish();
           }
           made = vorpak::Canvas();
           work->report.compressed(deflated.stream.size());
           work->report.savingPicture();
           output::savePNG(deflated.width, deflated.height, deflated.stream, path);
           return formats::Written{};
         },
         true});
  }
  return files;
}

// The smaller pictures: every page encoded when checked, before any file of the run is written,
// so a palette short of its quality (or a page too large for WebP) stops the run with no file
// on disk; the encoded files are small beside one page's pixels.
std::vector<PlannedFile> smallerPages(const std::shared_ptr<PictureWork>& work,
                                      const formats::Destination& to) {
  std::vector<PlannedFile> files;
  const size_t pages = work->sheet.pages.size();
  const vorpak::ImageFormat type = work->picture.imageFormat;
  auto encoded = std::make_shared<std::vector<std::vector<uint8_t>>>(pages);
  for (int32_t page = 0; page < static_cast<int32_t>(pages); ++page) {
    const std::string path = formats::pictureName(to, page, pages, type);
    const std::string name = formats::pictureName({"", to.stem}, page, pages, type);
    auto check = [work, encoded, page, name] {
      if (auto* file = std::get_if<PictureFile>(&work->pages[static_cast<size_t>(page)])) {
        work->report.drawing();
        work->report.compressing();
        (*encoded)[static_cast<size_t>(page)] = std::move(file->bytes);
        work->pages[static_cast<size_t>(page)] = vorpak::Canvas();
        work->report.compressed((*encoded)[static_cast<size_t>(page)].size());
        return;
      }
      vorpak::Canvas canvas = drawPage(*work, page);
      const output::ScanRows rows{canvas.pixels.data() + 1, canvas.rowBytes(), canvas.rowBytes() - 1,
                                  static_cast<size_t>(canvas.height), 4};
      work->bar.start(work->report.openLine(), "Compressing", 100, false, ProgressCount::Percent);
      output::EncodedPicture picture =
          output::encodePicture(rows, work->picture, "page " + std::to_string(page) + " (" + name + ")",
                                vorpak::threadCount(), [&](size_t done, size_t) { work->bar.advance(done); });
      work->bar.finish();
      work->report.compressed(picture.file.size());
      if (picture.psnr) work->report.quality(*picture.psnr);
      (*encoded)[static_cast<size_t>(page)] = std::move(picture.file);
    };
    auto write = [work, encoded, page, path, type] {
      work->report.savingPicture(type);
      output::savePictureFile((*encoded)[static_cast<size_t>(page)], path);
      std::vector<uint8_t>().swap((*encoded)[static_cast<size_t>(page)]);
      return formats::Written{};
    };
    files.push_back({"Complete", path, std::move(check), std::move(write), true});
  }
  return files;
}

// The GPU-compressed pages (--gpu-format): encoded from each page as drawn for its picture, so
// the page is composed once; each written after its page's picture.
std::vector<std::vector<PlannedFile>> gpuPages(PictureWork& work, const formats::Destination& to) {
  const vorpak::PictureOptions& picture = work.picture;
  const size_t pages = work.sheet.pages.size();
  std::vector<std::vector<PlannedFile>> files(pages);
  if (picture.gpuFormats.empty()) return files;
  auto encoded = std::make_shared<std::vector<std::vector<output::GpuPage>>>(pages);
  work.drawn = [encoded, &picture, premultiplied = work.sheet.premultiplied](const vorpak::Canvas& canvas,
                                                                             int32_t page) {
    const output::ScanRows rows{canvas.pixels.data() + 1, canvas.rowBytes(), canvas.rowBytes() - 1,
                                static_cast<size_t>(canvas.height), 4};
    auto& out = (*encoded)[static_cast<size_t>(page)];
    out.clear();
    for (const vorpak::GpuFormat format : picture.gpuFormats)
      out.push_back(output::encodeGpuPage(rows, {.format = format,
                                                 .quality = picture.gpuQuality,
                                                 .premultiply = picture.gpuPremultiply && !premultiplied,
                                                 .flipY = picture.gpuFlipY,
                                                 .keepHiddenColours = picture.bleed.has_value(),
                                                 .threads = vorpak::threadCount()}));
  };
  auto* report = &work.report;
  for (int32_t page = 0; page < static_cast<int32_t>(pages); ++page)
    for (size_t k = 0; k < picture.gpuFormats.size(); ++k) {
      const vorpak::GpuFormat format = picture.gpuFormats[k];
      auto write = [encoded, report, page, k, format,
                    path = formats::gpuPictureName(to, page, pages, format)] {
        output::GpuPage& done = (*encoded)[static_cast<size_t>(page)][k];
        report->encodingGpu(vorpak::gpuFormatInfo(format).label);
        report->compressed(done.file.size());
        report->quality(done.psnr);
        output::savePictureFile(done.file, path);
        std::vector<uint8_t>().swap(done.file);
        return formats::Written{};
      };
      files[static_cast<size_t>(page)].push_back(
          {"KTX", formats::gpuPictureName(to, page, pages, format), {}, std::move(write), true});
    }
  return files;
}

}  // namespace

const std::vector<PictureKind>& pictureKinds() {
  static const std::vector<PictureKind> kinds = {
      {"smaller", &output::smallerPicture, &smallerPages},
      {"plain", [](const vorpak::Options&) { return true; }, &plainPages},
  };
  return kinds;
}

void planFiles(PlannedSet& set, const vorpak::Options& options,
               const std::vector<const formats::Format*>& rows, Reporter& report, ProgressBar& bar) {
  auto work = std::make_shared<PictureWork>(
      PictureWork{set.sheet, options.picture, options.pack.align, report, bar, {}, std::move(set.pages)});
  std::vector<std::vector<PlannedFile>> gpu = gpuPages(*work, set.destination);
  for (const PictureKind& kind : pictureKinds())
    if (kind.chosen(options)) {
      // One picture per page, in page order.
      for (PlannedFile& picture : kind.files(work, set.destination)) {
        const size_t page = set.pictures.size() / (1 + options.picture.gpuFormats.size());
        set.pictures.push_back(std::move(picture));
        for (PlannedFile& file : gpu[page]) set.pictures.push_back(std::move(file));
      }
      break;
    }
  // The data files read the sheet as it is once the pictures are drawn (aliases back in place).
  set.data = std::make_unique<formats::AtlasData>(
      formats::atlasData(set.sheet, set.destination, options.picture.imageFormat));
  set.data->densities = set.densities;
  for (const vorpak::GpuFormat format : options.picture.gpuFormats)
    set.gpuData.push_back(std::make_unique<formats::AtlasData>(
        formats::gpuAtlasData(set.sheet, set.destination, format, options.picture.gpuPremultiply)));
  for (formats::DataFile& file : formats::dataFiles(*set.data, set.gpuData, rows))
    set.dataFiles.push_back({file.label, std::move(file.path), {}, std::move(file.write), false});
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

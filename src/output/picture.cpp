/*
 * Maps the picture options to encoders and runs them on a drawn page. A table built on first use
 * holds a row for each way of making a file; chosenEncoders asks each row for its place and
 * returns the chosen ones with the page's picture first. An encoder reads the canvas through
 * pageRows or straight from its pixels, and the PNG ones empty the canvas once they have read it,
 * to keep peak memory down. A file made from the same canvas therefore has to be encoded before
 * them.
 */
#include "output/picture.h"

#include <algorithm>

#include "image/gpuformat.h"
#include "output/avif.h"
#include "output/gpu.h"
#include "output/palette.h"
#include "output/png.h"
#include "output/pngfile.h"
#include "output/webp.h"
#include "platform/error.h"
#include "platform/outputfile.h"

namespace output {

namespace {

using vorpak::ImageFormat;
using vorpak::PictureOptions;

// A lossy-or-lossless format's own two options (--X-quality, --X-lossless): refused without
// --image-format X, or both at once; and the PNG options refused with it. aFile: "a WebP file".
std::function<void(const vorpak::Options&, bool)> refuseQualityOptions(
    std::string_view format, std::string_view aFile, std::optional<int32_t> vorpak::PictureOptions::*quality,
    bool vorpak::PictureOptions::*lossless) {
  // Everything is captured by value, but format and aFile are only views, so the text behind them
  // must outlive the table; the callers pass literals.
  return [=](const vorpak::Options& options, bool chosen) {
    const vorpak::PictureOptions& picture = options.picture;
    const std::string name(format);
    // With --webp-quality 80 and a PNG run, chosen is false and the option is refused rather than
    // silently ignored. When both options are set the message names -lossless.
    if ((picture.*quality || picture.*lossless) && !chosen)
      vorpak::raise(vorpak::ErrorKind::Argument, "Option --" + name +
                                                     (picture.*lossless ? "-lossless" : "-quality") +
                                                     " applies to --image-format " + name + " only");
    if (picture.*quality && picture.*lossless)
      vorpak::raise(vorpak::ErrorKind::Argument, "Options --" + name + "-quality and --" + name +
                                                     "-lossless exclude each other: " + std::string(aFile) +
                                                     " is lossy or lossless");
    // --quantize is named first because it may come together with --optimize.
    if (chosen && (picture.optimize > 0 || picture.quantize))
      vorpak::raise(vorpak::ErrorKind::Argument,
                    std::string("Option ") + (picture.quantize ? "--quantize" : "--optimize") +
                        " makes PNG pictures; it does not apply to --image-format " + name);
  };
}

// Colour type 6 is PNG's truecolour with alpha. Only the canvas's size is read, so this still
// works once the pixels have been given back.
PngHeader rgbaHeader(const vorpak::Canvas& canvas) {
  return {static_cast<uint32_t>(canvas.width), static_cast<uint32_t>(canvas.height), 6};
}

// The plain PNG: the canvas deflated as it stands (its rows already carry filter byte 0), fed
// to one stream as its rows come when they are still being drawn.
EncodedPicture plainPng(const PageJob& job) {
  vorpak::Canvas& canvas = job.canvas;
  const PngHeader header = rgbaHeader(canvas);
  // With no ready function the page is complete, and compressPixels frees the pixels itself before
  // it hands over the stream.
  if (!job.ready)
    return {pngFileBytes(header, {}, compressPixels(std::move(canvas.pixels), job.progress)), {}};
  const size_t rowBytes = canvas.rowBytes(), rows = static_cast<size_t>(canvas.height);
  // The stream needs the exact total up front: it finishes when that many bytes have been fed, and
  // take() insists on it.
  ZlibStream stream(rows * rowBytes);
  for (size_t fed = 0; fed < rows;) {
    // Asking for one row more than was fed guarantees progress. With 10 rows fed and 64 ready, the
    // next piece is 54 rows; the cap keeps a larger answer within the page.
    const size_t ready = std::min(job.ready(fed + 1), rows);
    stream.feed({canvas.pixels.data() + fed * rowBytes, (ready - fed) * rowBytes});
    fed = ready;
    if (job.progress) job.progress(fed, rows);
  }
  canvas.pixels = vorpak::PixelBuffer();
  return {pngFileBytes(header, {}, stream.take()), {}};
}

// The optimised PNG (--optimize): bands squeezed on every core, each as soon as its rows are drawn.
EncodedPicture optimisedPng(const PageJob& job) {
  // Level 0 means the plain PNG and has its own row in the table, so it must not arrive here.
  vorpak::enforce(job.picture.optimize >= 1 && job.picture.optimize <= kMaxOptimizeLevel);
  AwaitRows await;
  // The squeezer only needs the wait, so the count is dropped. With no ready function await stays
  // empty.
  if (job.ready) await = [&job](size_t rows) { job.ready(rows); };
  const std::vector<uint8_t> idat = squeezeImageData(
      pageRows(job.canvas), squeezeForLevel(job.picture.optimize), job.threads, job.progress, await);
  job.canvas.pixels = vorpak::PixelBuffer();
  return {pngFileBytes(rgbaHeader(job.canvas), {}, idat), {}};
}

// The palette PNG (--quantize): colours found first (60 of the 100 the progress counts), then
// the indices squeezed.
EncodedPicture palettePng(const PageJob& job) {
  // Maps one stage's progress onto its part of the whole: in the stage from 60 to 100, 5 of 10
  // done gives 60 + 40 * 5 / 10 = 80. A total of 0 is taken as 1 to avoid dividing by zero, and
  // done is capped at total.
  const auto share = [&](size_t from, size_t to) -> EncodeProgress {
    if (!job.progress) return {};
    return [&job, from, to](size_t done, size_t total) {
      job.progress(from + (to - from) * std::min(done, total) / std::max<size_t>(total, 1), 100);
    };
  };
  QuantizeSettings quantize;
  // The table picks this encoder only when quantize is set, which makes the dereference valid.
  quantize.minQuality = *job.picture.quantize;
  quantize.dither = !job.picture.noDither;
  quantize.speed = kQuantizeSpeed;
  PalettePage page;
  {
    // The page lives on deflated while libimagequant builds its own working set beside it.
    const DeflatedRows rows(pageRows(job.canvas), job.threads);
    // Safe only after the bands are built, as they now hold the page; from here on only the
    // canvas's size is used. The bands go at the end of this block, before squeezing starts.
    job.canvas.pixels = vorpak::PixelBuffer();
    page = quantizePage(rows, quantize, job.name, share(0, 60));
  }
  const uint32_t width = static_cast<uint32_t>(job.canvas.width);
  const size_t height = static_cast<size_t>(job.canvas.height);
  // One byte a pixel with no filter byte between rows, so the stride equals the width.
  const ScanRows indices{page.indices.data(), width, width, height, 1};
  // No more squeezing threads than the page's pixels, given back above, pay for: each holds a
  // near-optimal libdeflate compressor and a band's buffers (about 12 MiB, measured).
  constexpr size_t kSqueezeThreadBytes = size_t{12} << 20;
  // A 4096 x 4096 page frees 64 MiB, which pays for 5 threads at 12 MiB each, fewer if the job
  // allows fewer. A 1024 x 1024 page comes to 0 and is raised to 1.
  const size_t threads = std::clamp<size_t>(size_t{4} * width * height / kSqueezeThreadBytes, 1,
                                            std::max<size_t>(job.threads, 1));
  const std::vector<uint8_t> idat =
      squeezeImageData(indices, paletteSqueezeForLevel(job.picture.optimize), threads, share(60, 100));
  // Swapping with an empty vector releases the memory, where clear() would keep the capacity while
  // the file is put together.
  std::vector<uint8_t>().swap(page.indices);
  // Colour type 3 is PNG's indexed colour, which is why the palette goes along.
  return {pngFileBytes({width, static_cast<uint32_t>(job.canvas.height), 3}, page.palette, idat), page.psnr};
}

EncodedPicture webpPicture(const PageJob& job) {
  WebpSettings webp;
  webp.lossless = job.picture.webpLossless;
  webp.quality = static_cast<float>(job.picture.webpQuality.value_or(75));
  webp.threads = job.threads;
  // Colours under alpha 0 matter when they were bled there on purpose or when the page is a
  // companion whose values count in themselves.
  webp.exact = job.picture.bleed.has_value() || job.companion;
  return encodeWebp(pageRows(job.canvas), webp, job.name, job.progress);
}

// A page's picture, chosen when `is` holds.
std::function<std::optional<size_t>(const PictureOptions&)> pagePicture(bool (*is)(const PictureOptions&)) {
  // Place 0 is the page's picture. It is an optional holding 0, not an empty one, so callers must
  // test has_value and not the number.
  return
      [is](const PictureOptions& picture) { return is(picture) ? std::optional<size_t>(0) : std::nullopt; };
}

bool isPng(const PictureOptions& picture) { return picture.imageFormat == ImageFormat::Png; }

// The conditions of the picture rows must not overlap, since chosenEncoders insists on exactly one
// at place 0. With both --optimize and --quantize only png-palette holds, and the optimize level
// then sets how hard its indices are squeezed. Fields left out keep the defaults of
// PictureEncoder.
std::vector<PictureEncoder> makeTable() {
  std::vector<PictureEncoder> table = {
      {.name = "png",
       .imageFormatName = "png",
       .imageFormat = ImageFormat::Png,
       .extension = ".png",
       .label = "PNG",
       .rowsAsDrawn = true,
       .reportsImageData = true,
       .when = EncodeWhen::Writing,
       .chosen =
           pagePicture([](const PictureOptions& p) { return isPng(p) && p.optimize == 0 && !p.quantize; }),
       .encode = &plainPng,
       .save = &savePngFile},
      {.name = "png-optimized",
       .imageFormatName = "png",
       .imageFormat = ImageFormat::Png,
       .extension = ".png",
       .label = "PNG",
       .rowsAsDrawn = true,
       .chosen =
           pagePicture([](const PictureOptions& p) { return isPng(p) && p.optimize > 0 && !p.quantize; }),
       .encode = &optimisedPng},
      {.name = "png-palette",
       .imageFormatName = "png",
       .imageFormat = ImageFormat::Png,
       .extension = ".png",
       .label = "PNG",
       .chosen = pagePicture([](const PictureOptions& p) { return isPng(p) && p.quantize.has_value(); }),
       .refuse =
           [](const vorpak::Options& options, bool) {
             // Looks at the options and not at chosen, because the mistake to catch is --no-dither
             // in a run where this row is not chosen.
             if (options.picture.noDither && !options.picture.quantize)
               vorpak::raise(vorpak::ErrorKind::Argument, "Option --no-dither applies to --quantize only");
           },
       .encode = &palettePng},
      {.name = "webp",
       .imageFormatName = "webp",
       .imageFormat = ImageFormat::Webp,
       .extension = ".webp",
       .label = "WebP",
       .chosen = pagePicture([](const PictureOptions& p) { return p.imageFormat == ImageFormat::Webp; }),
       .refuse = refuseQualityOptions("webp", "a WebP file", &PictureOptions::webpQuality,
                                      &PictureOptions::webpLossless),
       .encode = &webpPicture},
      {.name = "avif",
       .imageFormatName = "avif",
       .imageFormat = ImageFormat::Avif,
       .extension = ".avif",
       .label = "AVIF",
       .chosen = pagePicture([](const PictureOptions& p) { return p.imageFormat == ImageFormat::Avif; }),
       .refuse = refuseQualityOptions("avif", "an AVIF file", &PictureOptions::avifQuality,
                                      &PictureOptions::avifLossless),
       .encode = &encodeAvif},
  };
  // Each GPU format: a KTX file per page, from the page as drawn for its picture.
  for (const vorpak::GpuFormatInfo& info : vorpak::gpuFormatTable()) {
    // A copy for the lambdas below to capture, as they outlive this loop.
    const vorpak::GpuFormat format = info.format;
    std::string extension = ".";  // appended, not added: GCC 12 warns falsely on "." + name
    extension.append(info.name).append(".ktx");
    // imageFormatName stays empty while imageFormat keeps its default of Png, so the name is what
    // tells these rows from PNG ones.
    table.push_back({.name = info.name,
                     .extension = std::move(extension),
                     .label = info.label,
                     .fileLabel = "KTX",
                     .when = EncodeWhen::WithPage,
                     .chosen = [format](const PictureOptions& picture) -> std::optional<size_t> {
                       // The place follows the order the formats were given in, after the picture
                       // at 0: the second format listed gets 2. A format listed twice counts where
                       // it first stands.
                       const auto at =
                           std::find(picture.gpuFormats.begin(), picture.gpuFormats.end(), format);
                       if (at == picture.gpuFormats.end()) return std::nullopt;
                       return 1 + static_cast<size_t>(at - picture.gpuFormats.begin());
                     },
                     .encode =
                         [format](const PageJob& job) {
                           // Bled colours, and every colour of a companion page, count.
                           const bool hidden = job.picture.bleed.has_value() || job.companion;
                           // Premultiplying is skipped when the sheet's colours already are, since
                           // a second pass would darken translucent pixels.
                           GpuPage page =
                               encodeGpuPage(pageRows(job.canvas),
                                             {.format = format,
                                              .quality = job.picture.gpuQuality,
                                              .premultiply = job.picture.gpuPremultiply && !job.premultiplied,
                                              .flipY = job.picture.gpuFlipY,
                                              .keepHiddenColours = hidden,
                                              .threads = job.threads});
                           return EncodedPicture{std::move(page.file), page.psnr};
                         }});
  }
  return table;
}

}  // namespace

// Built once and never changed afterwards, so pointers to its rows stay valid for the rest of the
// run.
const std::vector<PictureEncoder>& pictureEncoders() {
  static const std::vector<PictureEncoder> table = makeTable();
  return table;
}

std::vector<const PictureEncoder*> chosenEncoders(const PictureOptions& picture) {
  std::vector<std::pair<size_t, const PictureEncoder*>> placed;
  for (const PictureEncoder& row : pictureEncoders())
    if (const std::optional<size_t> place = row.chosen(picture)) placed.emplace_back(*place, &row);
  // Pairs sort by place first. The check then demands one row at place 0 and no second one, so a
  // gap or an overlap in the table's conditions stops here.
  std::sort(placed.begin(), placed.end());
  vorpak::enforce(!placed.empty() && placed.front().first == 0 && (placed.size() < 2 || placed[1].first > 0));
  std::vector<const PictureEncoder*> rows;
  for (const auto& [place, row] : placed) rows.push_back(row);
  return rows;
}

// Only for a row with reportsImageData must the bytes be a PNG, as its image data is looked up in
// them.
size_t reportedSize(const PictureEncoder& encoder, const std::vector<uint8_t>& file) {
  return encoder.reportsImageData ? pngImageDataSize(file) : file.size();
}

// A borrowed view that dies with the canvas's pixels. It starts past the first filter byte and
// steps by the full row: at 100 pixels wide the stride is 401 bytes and the row 400.
ScanRows pageRows(const vorpak::Canvas& canvas) {
  return {canvas.pixels.data() + 1,
          canvas.rowBytes(),
          canvas.rowBytes() - 1,
          static_cast<size_t>(canvas.height),
          4,
          true};
}

// close() is called explicitly so that the file is finished here, after the whole write has gone
// through.
void savePictureFile(const std::vector<uint8_t>& file, const std::string& path) {
  vorpak::OutputFile out(path, "w");
  out.writeRaw(file.data(), 1, file.size(), "ubyte");
  out.close();
}

}  // namespace output

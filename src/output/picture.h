// The table of picture encoders: every kind of file a page can become, one row each. The plain
// PNG, the optimised PNG, the palette PNG, WebP and AVIF make the page's picture (one of them
// per run, chosen by --image-format, --optimize and --quantize); each GPU format makes a KTX
// file beside it (--gpu-format). The plan (run/plan.h), the pipelined run, the report and the
// option checks read the rows; a new format is a new row here and its encoder file.
//
// Contract of a row's encode: the page is drawn (straight RGBA in the canvas's layout); the
// result is the whole file, with its measured error (encoded.h). An encoder may give the
// canvas's pixels back once it has read them. A row taking rows as drawn may be handed a page
// still being drawn, with `ready` to wait for its rows; the others are handed whole pages.
// Errors are those of the encoders (quality not reached, a size the format cannot hold,
// memory), naming the page.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/canvas.h"
#include "options/options.h"
#include "output/encoded.h"
#include "output/imagedata.h"

namespace output {

// libimagequant's speed for --quantize: as good as its slowest (1) within a few hundredths of a
// dB on sprite art, and quicker.
constexpr int kQuantizeSpeed = 2;

// A page to encode, and what the encoder needs to know of the run.
struct PageJob {
  vorpak::Canvas& canvas;
  const vorpak::PictureOptions& picture;
  bool premultiplied = false;  // the sheet's colours are already multiplied by alpha
  std::string name;            // for messages: "page 0 (hero_atlas_0.webp)"
  size_t threads = 1;
  EncodeProgress progress;  // may be empty
  // For a row taking rows as drawn: waits until at least `rows` of the page's first rows hold
  // their final bytes and gives how many do; it may throw to stop the work. Empty: all do.
  std::function<size_t(size_t rows)> ready;
  // A companion page (--companion): its colours are values in their own right (a normal map's
  // directions), so lossy encoders weigh none by its alpha and keep those under alpha 0.
  bool companion = false;
};

// Writes the file's bytes at path through OutputFile (nothing half-written on failure).
void savePictureFile(const std::vector<uint8_t>& file, const std::string& path);

// When a row's file is made.
enum class EncodeWhen {
  Writing,   // as it is written: one page's pixels in memory at a time (the plain PNG)
  Checking,  // before any file of the run is written, so its failure leaves none; kept until written
  WithPage,  // from the page as drawn for its picture, reported as written (the GPU files)
};

struct PictureEncoder {
  std::string_view name = {};             // unique in the table: "png-palette", "webp", "astc4x4"
  std::string_view imageFormatName = {};  // the --image-format value it serves ("png"), "" none
  vorpak::ImageFormat imageFormat = vorpak::ImageFormat::Png;  // that value as the options hold it
  std::string extension = {};               // of its files, after the page's name: ".webp", ".astc4x4.ktx"
  std::string_view label = {};              // the report's: "Saving PNG ..", "Encoding ASTC 4x4 .. "
  std::string_view fileLabel = "Complete";  // the report's file line; "KTX" for a GPU file
  bool rowsAsDrawn = false;  // encodes rows as they are drawn (PageJob::ready), else whole pages
  // The report's "Complete: <KB> KB" counts the PNG's image data alone (the plain PNG, as it
  // always has), else the whole file.
  bool reportsImageData = false;
  EncodeWhen when = EncodeWhen::Checking;
  // Its place among a page's files when the options choose it (0 the page's picture, then the
  // GPU files in the order given), nullopt when they do not.
  std::function<std::optional<size_t>(const vorpak::PictureOptions& picture)> chosen = {};
  // Refuses, before any work, options that do not go with it (called for every row, chosen
  // or not); may be empty.
  std::function<void(const vorpak::Options& options, bool chosen)> refuse = {};
  std::function<EncodedPicture(const PageJob& job)> encode = {};
  // Writes the file (savePngFile for the plain PNG, whose failure messages name each field).
  void (*save)(const std::vector<uint8_t>& file, const std::string& path) = &savePictureFile;
};

const std::vector<PictureEncoder>& pictureEncoders();

// The rows the options choose, in their places: the page's picture first.
std::vector<const PictureEncoder*> chosenEncoders(const vorpak::PictureOptions& picture);

// The size the report gives for a file of this row.
size_t reportedSize(const PictureEncoder& encoder, const std::vector<uint8_t>& file);

// The page's rows as the encoders read them: RGBA, each row after its filter byte (zeroBefore).
ScanRows pageRows(const vorpak::Canvas& canvas);

}  // namespace output

// run: see run.h for what this folder holds and may use.
//
// The stages and writers return what happened (the loaded names, the pages, the compressed
// size, the files with their labels, the binary table's magic) and the reporter prints it.
// Progress text without a line end is flushed at once, so it shows while the next step works.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "options/options.h"
#include "sheet/sheet.h"

namespace run {

class Reporter {
 public:
  Reporter() = default;
  // silent: prints nothing at all (a watch's rebuilds report through a line of their own).
  explicit Reporter(bool silent) : silent_(silent) {}

  // "Loading images .. ", and with verbose a line end so each Load line stands alone.
  void loading(bool verbose);
  // "Load NAME" (verbose runs only), before the entry's own failure if it has one.
  void loaded(const std::string& name);
  // "Number: N".
  void loadedCount(size_t count);
  // "Scale F .." before each set of files of --scale.
  void scaling(const std::string& factor);
  // "Making atlas .. ".
  void packing();
  // The first page's side and density; each page's own line when there are several or they
  // are not square. densities holds each page's percentage.
  void pages(const std::vector<vorpak::Page>& pages, const std::vector<double>& densities);
  // "Making image .. ", then "compress .. ", then "Complete: <KB> KB".
  void drawing();
  void compressing();
  void compressed(size_t bytes);
  // "Encoding <label> .. " before compressed() for a GPU-compressed picture ("Encoding ASTC 4x4 .. ").
  void encodingGpu(std::string_view label);
  // "    PSNR: D dB" (or "    PSNR: exact"), after compressed() for a lossy picture.
  void quality(double psnr);
  // "Saving <label> ..": the picture encoder's label ("Saving PNG ..", "Saving WebP ..").
  void savingPicture(std::string_view label);
  // "<label>: <path>" with the label right-aligned in 8 columns ("Complete", "     CSV").
  void file(std::string_view label, const std::string& path);
  // The binary table's magic as a signed decimal line.
  void magic(int32_t value);
  // Help or version text, as it is.
  void text(const std::string& text);

  // --if-changed found nothing to do: "Up to date: N images, nothing to do (<manifest>)".
  void upToDate(size_t images, const std::string& manifest);
  // --watch, once the first build is over: "Watching <directory> for changes (Ctrl-C ends)".
  void watching(const std::string& directory);
  // A watch's one line per rebuild, the local time first:
  //   "[HH:MM:SS] Rebuilt in S.SS s: N images, P page(s)"
  //   "[HH:MM:SS] Up to date after S.SS s: nothing to do"   (--if-changed found no change)
  //   "[HH:MM:SS] Rebuild failed after S.SS s"              (the error report follows on stderr)
  void rebuilt(double seconds, size_t images, size_t pages);
  void rebuildSkipped(double seconds);
  void rebuildFailed(double seconds);

  // The progress text that stands on the current line without its end (what a progress bar
  // on the same terminal would cover and repeats), or "" when standard output is no terminal,
  // the reporter is silent, or the line is complete.
  std::string openLine() const;

 private:
  void openText(const char* text);  // progress text without a line end, flushed at once

  bool silent_ = false;
  std::string open_;
};

}  // namespace run

// run: the run driver (run.h) and the reporter (this header), the one place that writes
// standard output. Uses every folder below it (platform, options, image, sheet, input,
// prepare, pack, output, formats); only the command line uses it.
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

#include "sheet/sheet.h"

namespace vorpak_main {

class Reporter {
 public:
  // "Loading images .. ", and with verbose a line end so each Load line stands alone.
  void loading(bool verbose);
  // "Load NAME" (verbose runs only), before the entry's own failure if it has one.
  void loaded(const std::string& name);
  // "Number: N".
  void loadedCount(size_t count);
  // "Making atlas .. ".
  void packing();
  // The first page's side and density; each page's own line when there are several or they
  // are not square. densities holds each page's percentage.
  void pages(const std::vector<vorpak::Page>& pages, const std::vector<double>& densities);
  // "Making image .. ", then "compress .. ", then "Complete: <KB> KB".
  void drawing();
  void compressing();
  void compressed(size_t bytes);
  // "Saving PNG ..".
  void savingPicture();
  // "<label>: <path>" with the label right-aligned in 8 columns ("Complete", "     CSV").
  void file(std::string_view label, const std::string& path);
  // The binary table's magic as a signed decimal line.
  void magic(int32_t value);
  // Help or version text, as it is.
  void text(const std::string& text);
};

}  // namespace vorpak_main

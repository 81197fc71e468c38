// The load stage: every scanned image file decoded to RGBA pixels, with one record each.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "options/options.h"
#include "vorpak/sheet.h"

namespace stages {

struct ImageFile {
  std::string name;  // the image's name in every output
  std::string path;  // what is opened
};

// Records come in the order of files, each with its load index, the options' padding and
// the decoded size. With options.verbose, "Load NAME" is printed for each file in that order.
// The first file (in that order) that cannot be decoded ends the run with "Cannot load image
// ...", after its own Load line and before any later file's.
//
// The files are decoded on threadCount() threads (stages/pool.h); what is printed, the records
// and the error are the same as with one.
// loaded, when given, is called on the calling thread with the count of records taken so far.
vorpak::Sheet loadImages(const std::vector<ImageFile>& files, const vorpak::Options& options,
                         const std::function<void(size_t)>& loaded = {});

}  // namespace stages

// The load stage: every scanned image file decoded to RGBA pixels, with one record each.
#pragma once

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
// the decoded size. With options.verbose, "Load NAME" is printed before each file is read.
// The first file that cannot be decoded ends the run with "Cannot load image ...".
vorpak::Sheet loadImages(const std::vector<ImageFile>& files, const vorpak::Options& options);

}  // namespace stages

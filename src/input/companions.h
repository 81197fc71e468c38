// Companion files (--companion): for an image name.png, the file name<SUFFIX>.png (or .bmp)
// beside it is its companion for that suffix, an input of the image and no image of its own.
#pragma once

#include <string>
#include <vector>

#include "input/load.h"
#include "options/options.h"

namespace input {

struct CompanionFiles {
  std::vector<ImageFile> images;  // the scanned files less the companions, in their order
  // By suffix (as --companion lists them), then by place in images: the companion's file, or
  // an empty path where the suffix's --companion-fill colour stands in.
  std::vector<std::vector<ImageFile>> files;
};

// Tells the companions from the images. Refuses, naming the files, an image without a
// companion of a suffix that has no fill colour, a companion without its image, and an image
// with two companions of one suffix (a .png and a .bmp).
CompanionFiles findCompanions(const std::vector<ImageFile>& scanned,
                              const std::vector<vorpak::Companion>& companions);

// The companions' pixels into sheet.companions, decoded as images are (loadImages), or filled
// with their colour. sheet holds the images of files.images, as loaded. A companion of
// another size than its image is refused, naming both files and sizes.
void loadCompanions(vorpak::SpriteSheet& sheet, const CompanionFiles& files,
                    const std::vector<vorpak::Companion>& companions);

}  // namespace input

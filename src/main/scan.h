// The scan stage: which entries of the input directory are images, in the order the
// platform lists them (never sorted).
#pragma once

#include <string>
#include <vector>

#include "stages/load.h"

namespace vorpak_main {

// The entry's own name, and its path: the directory argument joined with the name by "/".
// Entries directly in directory whose names pass isImageName; "." and ".." are skipped and
// subdirectories are not entered. Fails with "<dir>: <OS text>" when the listing cannot be
// opened, and with "Base directory must be absolute" when the argument is empty and an
// image is found (no path can be formed from it).
std::vector<stages::ImageFile> scanDirectory(const std::string& directory);

// True when name ends in ".png" or ".bmp" (case-sensitive). The extension starts at the last
// "." that is neither the first character nor right after a "/", "\" or ":".
bool isImageName(const std::string& path);

}  // namespace vorpak_main

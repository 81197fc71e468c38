// The scan stage: which entries of the input directory are images, in the order the
// platform lists them unless asked to sort them.
#pragma once

#include <string>
#include <vector>

#include "input/load.h"

namespace vorpak_main {

struct ScanRules {
  // Descend into subdirectories; names become paths relative to the directory, "/" between
  // components. Symbolic links to directories are not followed (so no loop can form), and a
  // directory reached twice (a bind mount) is read once; hidden directories are entered like
  // any other. Links to files are taken as they are without it.
  bool recursive = false;
  // Entries in byte order of their names (the full relative names when recursive) instead of
  // the listing order, which differs between file systems.
  bool byName = false;
};

// The entry's name, and its path: the directory argument joined with the name by "/".
// Entries whose names pass isImageName; "." and ".." are skipped and, unless rules.recursive,
// subdirectories are not entered. Fails with "<dir>: <OS text>" when a listing cannot be
// opened, and with "Base directory must be absolute" when the argument is empty and an
// image is found (no path can be formed from it).
std::vector<stages::ImageFile> scanDirectory(const std::string& directory, const ScanRules& rules = {});

// True when name ends in ".png" or ".bmp" (case-sensitive). The extension starts at the last
// "." that is neither the first character nor right after a "/", "\" or ":".
bool isImageName(const std::string& path);

}  // namespace vorpak_main

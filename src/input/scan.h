// The scan stage: which entries of the input directory are images, in the order the
// platform lists them unless asked to sort them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "input/load.h"

namespace input {

struct ScanRules {
  // Descend into subdirectories; names become paths relative to the directory, "/" between
  // components. Symbolic links to directories are not followed (so no loop can form), and a
  // directory reached twice (a bind mount) is read once; hidden directories are entered like
  // any other. Links to files are taken as they are without it.
  bool recursive = false;
  // Entries in byte order of their names (the full relative names when recursive) instead of
  // the listing order, which differs between file systems.
  bool byName = false;
  // The files this run writes: entries of the output directory ("" the working directory;
  // the same directory however it is reached) for which ownOutput(name) holds are left out,
  // so a run never packs its own earlier output. No test when ownOutput is empty.
  std::string outputDirectory = {};
  std::function<bool(const std::string& fileName)> ownOutput = {};
};

// The entry's name, and its path: the directory argument joined with the name by "/".
// Entries whose names pass isImageName; "." and ".." are skipped and, unless rules.recursive,
// subdirectories are not entered. Fails with "<dir>: <OS text>" when a listing cannot be
// opened, and with "Base directory must be absolute" when the argument is empty and an
// image is found (no path can be formed from it).
std::vector<ImageFile> scanDirectory(const std::string& directory, const ScanRules& rules = {});

// True when name ends in ".png" or ".bmp" (case-sensitive). The extension starts at the last
// "." that is neither the first character nor right after a "/", "\" or ":".
bool isImageName(const std::string& path);

}  // namespace input

// Everything one run is asked to do, parsed once from the command line and read by every
// stage. The defaults are the plain run: three tables' worth of output, nothing opt-in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sheet/imagemeta.h"

namespace vorpak {

struct Options {
  // The short options n, p and v.
  bool noRotate = false;
  int32_t padding = 1;
  bool verbose = false;
  std::optional<std::string> directory;  // absent: print the help file

  // Opt-in long options (double dash, two letters or more).
  bool help = false;                                   // --help
  bool version = false;                                // --version
  std::vector<std::string> formats = {"csv", "vorp"};  // --format: the data files, in the order written
  std::string outputDirectory;                         // --output: "" is the working directory
  std::optional<std::string> stem;                     // --name: instead of the directory's last component
  std::string packer = "guillotine";                   // --packer
  std::string sizeRule;                                // --size: square-pot, pot or any; "" the packer's own
  int32_t maxSize = 0;                                 // --max-size: no page side above it; 0 no limit
  std::vector<std::string> templates;                  // --template: mustache files, one data file each

  // Sprite preparation (long options too); all off in the plain run.
  std::optional<int32_t> trimAlpha;  // --trim[=ALPHA]: crop to the pixels whose alpha is above ALPHA
  int32_t extrude = 0;               // --extrude N: edge pixels repeated N times into the padding
  bool alias = false;                // --alias: identical images share one cell
  bool premultiply = false;          // --premultiply: colours stored multiplied by alpha
  bool sortByName = false;           // --sort name: entries loaded in byte order of their names
  bool recursive = false;            // --recursive: subdirectories entered, names are relative paths

  // What the data files say beyond positions; all off in the plain run.
  bool animations = false;     // --animations: names ending in a number are animation frames
  std::optional<Pivot> pivot;  // --pivot X,Y: every image's pivot
  std::string pivotsFile;      // --pivots FILE: pivots by image name; "" none
  bool ninePatch = false;      // --nine-patch: *.9.png images are read as nine-patches
};

}  // namespace vorpak

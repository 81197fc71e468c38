// Everything one run is asked to do, parsed once from the command line and read by every
// stage. The defaults are the plain run: three tables' worth of output, nothing opt-in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

  // Sprite preparation (long options too); all off in the plain run.
  std::optional<int32_t> trimAlpha;  // --trim[=ALPHA]: crop to the pixels whose alpha is above ALPHA
  int32_t extrude = 0;               // --extrude N: edge pixels repeated N times into the padding
  bool alias = false;                // --alias: identical images share one cell
  bool premultiply = false;          // --premultiply: colours stored multiplied by alpha
  bool sortByName = false;           // --sort name: entries loaded in byte order of their names
  bool recursive = false;            // --recursive: subdirectories entered, names are relative paths

  // Fast iteration (long options too); all off in the plain run.
  bool watch = false;      // --watch: rebuild on every burst of changes to the inputs, until interrupted
  bool ifChanged = false;  // --if-changed: do nothing when the manifest says the outputs are current
  bool quiet = false;      // --quiet: no progress bar on a terminal (standard output is unchanged)
  bool preview = false;    // --preview: also write <stem>_preview.html beside the outputs
  // The arguments as given, less --watch, --if-changed and --quiet: what the outputs were asked
  // with, as the manifest records it.
  std::vector<std::string> outputArguments;
};

}  // namespace vorpak

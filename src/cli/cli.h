// cli: the command line and the program's entry point (main.cpp). The short-option scanner
// (short_options.cpp), the long-option table (long_options.cpp), the checks across options
// (checks.cpp), the help and version text (help.cpp) and parseOptions, which runs them in
// order (cli.cpp). Uses every folder below it: it asks the formats and the packers what they
// are called and what they can do, and it hands the typed options to the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options/options.h"

namespace cli {

using vorpak::Options;

// args holds the whole command line, program name first. Options are taken in the order
// n, p, v, each scanning left to right up to a "--"; then the long options (double dash,
// two letters or more) that remain. What is left must not begin with a dash, and its first
// argument is the directory. Every value is checked here, once: the result holds typed
// values only (the formats by pointer, the default pair when --format is not given, the stem
// filled in from the directory when --name is not given).
Options parseOptions(std::vector<std::string> args);

// A value of p: optional sign, then decimal digits, within the signed 32-bit range.
int32_t convertInt(const std::string& text);

// The output file name: the last component of the directory argument as typed, then suffix.
std::string outputName(const std::string& directory, const std::string& suffix);

// The text printed without a directory: Usage.txt from the working directory, up to its first
// NUL byte, then a line end. Fails with "Usage.txt: <OS text>" when it cannot be read.
std::string usageText();

// --help: Usage.txt when the working directory has one, else the help text built into the
// program; a line end is added when the text does not end in one.
std::string helpText();

// --version: "vorpak X.Y.Z" and a line end, then "built from commit C" (with ", with local
// changes" when the checkout had some) when the program was built from a git checkout.
std::string versionText();

// Made by the build from Usage.txt.
extern const char* const kBuiltInUsage;

// Made by the build from the checkout: "commit C" or "commit C, with local changes"; empty when
// built from anything else.
extern const char* const kBuiltFrom;

}  // namespace cli

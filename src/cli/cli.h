// The command line: options n (no turns), p (padding), v (verbose), the opt-in long
// options, and one directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options/options.h"

namespace vorpak_main {

using vorpak::Options;

// args holds the whole command line, program name first. Options are taken in the order
// n, p, v, each scanning left to right up to a "--"; then the long options (double dash,
// two letters or more) that remain. What is left must not begin with a dash, and its first
// argument is the directory.
Options parseOptions(std::vector<std::string> args);

// A value of p: optional sign, then decimal digits, within the signed 32-bit range.
int32_t convertInt(const std::string& text);

// The output file name: the last component of the directory argument as typed, then suffix.
std::string outputName(const std::string& directory, const std::string& suffix);

// Writes Usage.txt from the working directory, up to its first NUL byte, then a line end.
void printHelp();

// --help: Usage.txt as printHelp does when the working directory has one, else the help text
// built into the program.
void printHelpAnywhere();

// --version: "vorpak X.Y.Z".
void printVersion();

// Made by the build from Usage.txt.
extern const char* const kBuiltInUsage;

}  // namespace vorpak_main

// The parts of parseOptions, each in a file of its own; see cli.h for the whole.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "options/options.h"

namespace cli {

// short_options.cpp: removes the first argument matching the one-letter flag (-n, --n, -N,
// ...) up to a "--"; a second one is left for the final check.
bool takeFlag(std::vector<std::string>& args, char option);

// short_options.cpp: removes every occurrence of an integer option with its value (-pN, -p=N,
// -p N, --p N, --p=N); the last one wins.
std::optional<int32_t> takeInt(std::vector<std::string>& args, char option);

// long_options.cpp: takes every known long option with its value, left to right up to a
// "--", checking each value as it is read. Returns the format names --format gave, in order
// (none when it was not given); checkOptions looks them up.
std::optional<std::vector<std::string>> takeLongOptions(std::vector<std::string>& args,
                                                        vorpak::Options& options);

// long_options.cpp: whether arg is one of the long options that change how a run goes but not
// what it writes (--watch, --if-changed, --quiet): the manifest's record leaves them out.
bool changesNoOutput(const std::string& arg);

// checks.cpp: the options' values checked together before any work is done: the format names
// become the formats (the default pair when none were given, repeats dropped), turning is
// switched off (with noTurnNote saying why) where the formats cannot share turned images, and
// the combinations the formats and the padding cannot hold are refused.
void checkOptions(vorpak::Options& options, const std::optional<std::vector<std::string>>& formatNames);

}  // namespace cli

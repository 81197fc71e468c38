// run: see reporter.h for what this folder holds and may use.
//
// One run: the stages from the input directory to the atlas and its data files.
#pragma once

#include "options/options.h"

namespace run {

// Prints progress on stdout and writes <stem>_atlas.png and the data files the options ask
// for (by default <stem>_assign.csv and <stem>_assign.vorp) into the working directory.
void run(const vorpak::Options& options);

}  // namespace run

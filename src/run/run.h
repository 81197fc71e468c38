// run: the run driver (this header); one build from the files to every output file (build.h),
// the pages drawn and encoded side by side (pipeline.h) and the plan of the files (plan.h); the
// runs that repeat (iterate.h: --if-changed and --watch) and their manifest (manifest.h); the
// reporter (reporter.h), the one place that writes standard output, and the progress bar on
// standard error (progressbar.h). Uses every folder below it (platform, options, image, sheet,
// input, prepare, pack, output, formats); only the command line uses it.
//
// One run: the stages from the input directory to the atlas and its data files.
#pragma once

#include "options/options.h"

namespace run {

// Prints progress on stdout and writes <stem>_atlas.png and the data files the options ask
// for (by default <stem>_assign.csv and <stem>_assign.vorp) into the output directory (the
// working directory unless --output names another); with --if-changed or --watch, as
// iterate.h says.
void run(const vorpak::Options& options);

}  // namespace run

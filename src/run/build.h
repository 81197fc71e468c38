// run: see run.h for what this folder holds and may use.
//
// One build, from the files to every output file, as the plain run (run.cpp) and the repeating
// ones (iterate.h: --if-changed, --watch) start it. How it goes is the preparation table's
// choice (prepare/prepare.h): when no chosen step needs the images' pixels before the layout,
// the layout comes from the files' headers and each image decodes straight into its page; else
// every image is loaded and prepared first. Either way the pages are drawn and encoded by one
// pipeline (pipeline.h), and the files planned (plan.h) and written. A failure is reported as
// when every image is loaded first: the loading speaks first, in the order of files.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "formats/format.h"
#include "input/load.h"
#include "input/scan.h"
#include "options/options.h"
#include "run/progressbar.h"
#include "run/reporter.h"

namespace run {

// IMG_Quit and SDL_Quit once the libraries are up, on every way out of the run.
struct MediaSession {
  MediaSession();
  ~MediaSession();
  MediaSession(const MediaSession&) = delete;
  MediaSession& operator=(const MediaSession&) = delete;
};

// Where the outputs go. The output directory must exist before any work is done, so a typo
// costs nothing: fails with a File error naming it.
formats::Destination destinationFor(const vorpak::Options& options);

// The scan's rules for this run: the options' own, and the run's pictures in the output
// directory left out (a run never packs its own earlier output).
input::ScanRules scanRulesFor(const vorpak::Options& options, const formats::Destination& destination);

// What a build did.
struct Built {
  bool skipped = false;  // --if-changed found nothing to do
  size_t images = 0;
  size_t pages = 0;
  std::vector<std::string> written;  // every output file, as opened, in the order written
};

// The stages from the files to every output file, with the media libraries up. scan gives the
// files; it is called after the first progress text, where a scan failure has always been
// reported. The bar shows while loading and compressing (progressbar.h decides whether).
Built buildAtlas(const vorpak::Options& options, const formats::Destination& destination,
                 const std::function<std::vector<input::ImageFile>()>& scan, Reporter& report,
                 ProgressBar& bar);

// The files a build reads besides the images, as the options give them: its templates and its
// pivots file. They are inputs as the images are: the manifest records them, the watch follows them.
std::vector<std::string> userFilesOf(const vorpak::Options& options);

// A bar for this run's options: none with --quiet, and none with -v, whose Load lines would
// run through it.
inline bool wantsProgressBar(const vorpak::Options& options) {
  return !options.iterate.quiet && !options.verbose;
}

}  // namespace run

/*
 * Picks the kind of run from the options, or does a single build with its own reporter, media
 * session and bar.
 */
#include "run/run.h"

#include <unistd.h>

#include "input/scan.h"
#include "run/build.h"
#include "run/iterate.h"
#include "run/progressbar.h"
#include "run/reporter.h"

namespace run {

void run(const vorpak::Options& options) {
  // Watching is tested first, so with both options set runWatching() gets the run.
  if (options.iterate.watch) return runWatching(options);
  if (options.iterate.ifChanged) return runIfChanged(options);
  const formats::Destination destination = destinationFor(options);
  Reporter report;
  MediaSession media;
  ProgressBar bar(STDERR_FILENO, wantsProgressBar(options));
  const input::ScanRules rules = scanRulesFor(options, destination);
  buildAtlas(
      options, destination, [&] { return input::scanDirectory(*options.scan.directory, rules); }, report,
      bar);
}

}  // namespace run

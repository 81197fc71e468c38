// run: see run.h for what this folder holds and may use.
//
// The runs that repeat themselves cheaply: --if-changed (the manifest decides whether to build)
// and --watch (a build per burst of changes), each around build.h's one build.
#pragma once

#include <functional>

#include "options/options.h"
#include "run/build.h"
#include "run/reporter.h"

namespace run {

// One rebuild of a watch, reported in one line; a failure of any kind is reported as main
// reports one (so an allocation failure does not end the watch). Whether it succeeded.
bool rebuildReported(Reporter& said, const std::function<Built()>& rebuild);

// The run with --if-changed (and without --watch).
void runIfChanged(const vorpak::Options& options);

// The run with --watch; returns only by an error (an interrupt ends the process).
void runWatching(const vorpak::Options& options);

}  // namespace run

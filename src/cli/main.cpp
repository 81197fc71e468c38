// Entry: parse the command line, then print the help file or make one atlas.
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/error.h"
#include "run/reporter.h"
#include "run/run.h"

namespace {

int reportFailure(const vorpak::Error& error) {
  std::fflush(stdout);
  std::fputs(vorpak::formatReport(error).c_str(), stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocks of half a megabyte and more are mapped on their own and given back when freed. The
  // allocator would otherwise raise that bound as large blocks come and go, and keep the
  // encoders' band buffers in each thread's heap for the rest of the run.
  mallopt(M_MMAP_THRESHOLD, 512 * 1024);
  try {
    const std::vector<std::string> args(argv, argv + argc);
    const auto options = cli::parseOptions(args);
    run::Reporter report;
    if (options.help)
      report.text(cli::helpText());
    else if (options.version)
      report.text(cli::versionText());
    else if (options.scan.directory) {
      if (!options.noTurnNote.empty()) std::fprintf(stderr, "%s\n", options.noTurnNote.c_str());
      run::run(options);
    } else
      report.text(cli::usageText());
    return 0;
  } catch (...) {
    return reportFailure(vorpak::currentError());
  }
}

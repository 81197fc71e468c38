// Entry: parse the command line, then print the help file or make one atlas.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/error.h"
#include "run/run.h"

namespace {

int reportFailure(const vorpak::Error& error) {
  std::fflush(stdout);
  std::fputs(vorpak::formatReport(error).c_str(), stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv, argv + argc);
    const auto options = vorpak_main::parseOptions(args);
    if (options.help)
      vorpak_main::printHelpAnywhere();
    else if (options.version)
      vorpak_main::printVersion();
    else if (options.directory)
      vorpak_main::run(options);
    else
      vorpak_main::printHelp();
    return 0;
  } catch (const vorpak::Error& error) {
    return reportFailure(error);
  } catch (const std::bad_alloc&) {
    return reportFailure(
        vorpak::Error(vorpak::ErrorKind::Memory, "Out of memory", std::source_location::current()));
  } catch (const std::exception& e) {
    return reportFailure(
        vorpak::Error(vorpak::ErrorKind::Unexpected, e.what(), std::source_location::current()));
  }
}

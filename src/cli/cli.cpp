/*
 * Turns the command line into typed options by passing one shrinking argument list through the
 * option takers, so whatever is left over must be the directory.
 */
#include "cli/cli.h"

#include <string>
#include <vector>

#include "cli/parts.h"
#include "platform/error.h"

namespace cli {

using vorpak::ErrorKind;
using vorpak::raise;

Options parseOptions(std::vector<std::string> args) {
  if (args.empty()) raise(ErrorKind::Argument, "Invalid arguments string passed: program name missing");
  Options options;
  // Recorded before the takers below erase what they recognize from args.
  for (size_t k = 1; k < args.size(); ++k)
    if (!changesNoOutput(args[k])) options.iterate.outputArguments.push_back(args[k]);
  // Flags go first, so in "-p -n" the -n is gone before p looks for its value.
  options.pack.noRotate = takeFlag(args, 'n');
  if (const auto padding = takeInt(args, 'p')) options.pack.padding = *padding;
  options.verbose = takeFlag(args, 'v');
  const std::optional<std::vector<std::string>> formatNames = takeLongOptions(args, options);
  checkOptions(options, formatNames);
  for (size_t k = 1; k < args.size() && args[k] != "--"; ++k)
    if (!args[k].empty() && args[k][0] == '-') raise(ErrorKind::Argument, "Unrecognized option " + args[k]);
  if (args.size() > 1) {
    options.scan.directory = args[1];
    if (!options.data.stem) options.data.stem = outputName(*options.scan.directory, "");
  }
  return options;
}

std::string outputName(const std::string& directory, const std::string& suffix) {
  auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
  size_t end = directory.size();
  while (end > 0 && isSeparator(directory[end - 1])) --end;
  // Only separators were given: "///" yields "/" plus the suffix, not an empty name.
  if (end == 0 && !directory.empty()) return directory.substr(0, 1) + suffix;
  // The search starts at the last kept character, so "a/b//" gives "b"; the colon makes "C:art"
  // give "art".
  const size_t start = directory.find_last_of("/\\:", end == 0 ? 0 : end - 1);
  const size_t from = (start == std::string::npos || end == 0) ? 0 : start + 1;
  return directory.substr(from, end - from) + suffix;
}

}  // namespace cli

// The command line: arguments are the input split on NUL bytes, program name first.
// vorpak::Error is the program's way of refusing input; anything else is a finding.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/error.h"

namespace {

// convertInt accepts exactly an optional sign and decimal digits within int32; checked
// against the standard parser so a wrong value or a wrong refusal both show up.
void checkConvert(const std::string& text) {
  bool wellFormed = !text.empty();
  size_t from = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (from == text.size()) wellFormed = false;
  for (size_t i = from; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') wellFormed = false;
  bool inRange = false;
  int64_t expected = 0;
  if (wellFormed) {
    // from_chars takes a '-' but not a '+'; strip leading zeros so long zero runs still parse.
    const bool negative = text[0] == '-';
    size_t digits = from;
    while (digits + 1 < text.size() && text[digits] == '0') ++digits;
    const char* first = text.data() + digits;
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, expected);
    if (ec == std::errc() && end == last) {
      if (negative) expected = -expected;
      inRange = expected >= INT32_MIN && expected <= INT32_MAX;
    }
  }
  try {
    const int32_t got = cli::convertInt(text);
    if (!wellFormed || !inRange || got != expected) std::abort();
  } catch (const vorpak::Error&) {
    if (wellFormed && inRange) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  checkConvert(raw);

  std::vector<std::string> args{"vorpak"};
  size_t start = 0;
  for (;;) {
    const size_t nul = raw.find('\0', start);
    args.push_back(raw.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
    if (nul == std::string::npos) break;
    start = nul + 1;
  }
  for (size_t k = 1; k < args.size(); ++k) checkConvert(args[k]);

  try {
    const vorpak::Options options = cli::parseOptions(args);
    if (options.scan.directory) {
      (void)cli::outputName(*options.scan.directory, "_atlas.png");
      (void)cli::outputName(*options.scan.directory, "_assign.vorp");
    }
  } catch (const vorpak::Error&) {
  }
  // The bare argument list, without a program name, must be refused cleanly too.
  try {
    (void)cli::parseOptions({});
    std::abort();
  } catch (const vorpak::Error&) {
  }
  for (size_t k = 1; k < args.size(); ++k) (void)cli::outputName(args[k], "_assign.csv");
  return 0;
}

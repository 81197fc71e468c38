// The short options: n, p and v, in any letter case, as -N, -Nvalue, -N=value, --N and --N=value,
// and the conversion of p's value.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/parts.h"
#include "platform/error.h"

namespace cli {

using vorpak::ErrorKind;
using vorpak::raise;

namespace {

struct Match {
  bool matches = false;
  std::string value;  // the attached value, possibly empty
};

bool equalsIgnoreCase(const std::string& a, char option) {
  return a.size() == 1 && std::tolower(static_cast<unsigned char>(a[0])) == option;
}

// -N, -Nvalue, -N=value, --N, --N=value; names compare without regard to case.
Match matchOption(const std::string& arg, char option) {
  if (arg.empty() || arg[0] != '-') return {};
  std::string rest = arg.substr(1);
  const bool longForm = rest.size() >= 2 && rest[0] == '-';
  if (longForm) rest.erase(0, 1);
  std::string name, value;
  if (const auto eq = rest.find('='); eq != std::string::npos) {
    name = rest.substr(0, eq);
    value = rest.substr(eq + 1);
  } else if (longForm) {
    name = rest;
  } else if (!rest.empty()) {
    name = rest.substr(0, 1);
    value = rest.substr(1);
  }
  if (!equalsIgnoreCase(name, option)) return {};
  return {true, value};
}

}  // namespace

bool takeFlag(std::vector<std::string>& args, char option) {
  for (size_t k = 1; k < args.size() && args[k] != "--"; ++k)
    if (matchOption(args[k], option).matches) {
      args.erase(args.begin() + static_cast<ptrdiff_t>(k));
      return true;
    }
  return false;
}

std::optional<int32_t> takeInt(std::vector<std::string>& args, char option) {
  std::optional<int32_t> result;
  for (size_t k = 1; k < args.size() && args[k] != "--";) {
    const Match m = matchOption(args[k], option);
    if (!m.matches) {
      ++k;
      continue;
    }
    const std::string typed = args[k];
    args.erase(args.begin() + static_cast<ptrdiff_t>(k));
    std::string value = m.value;
    if (value.empty()) {
      if (k >= args.size()) raise(ErrorKind::Argument, "Missing value for argument " + typed + ".");
      value = args[k];
      args.erase(args.begin() + static_cast<ptrdiff_t>(k));
    }
    result = convertInt(value);
  }
  return result;
}

int32_t convertInt(const std::string& text) {
  const std::string tail = " when converting from type string to type int";
  size_t k = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) k = 1;
  if (k == text.size()) raise(ErrorKind::Conversion, "Unexpected end of input" + tail);
  // Every character is checked before the range, so a bad character is reported as such
  // even in a number that is also too long.
  for (size_t i = k; i < text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i])))
      raise(ErrorKind::Conversion, std::string("Unexpected '") + text[i] + "'" + tail);
  int64_t magnitude = 0;
  const int64_t limit = negative ? int64_t{INT32_MAX} + 1 : INT32_MAX;
  for (size_t i = k; i < text.size(); ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > limit) raise(ErrorKind::Conversion, "Overflow in integral conversion");
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace cli

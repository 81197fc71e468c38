#include "input/pivots.h"

#include <charconv>
#include <cmath>
#include <set>

#include "input/textfile.h"
#include "platform/error.h"

namespace input {

namespace {

// A whole decimal number, or nothing.
bool parseNumber(const std::string& text, double& value) {
  if (text.empty() || text.front() == '+') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// X,Y at the end of text (after its last two commas' first), or false.
bool splitPivot(const std::string& text, size_t from, vorpak::Pivot& pivot) {
  const size_t comma = text.find(',', from);
  if (comma == std::string::npos) return false;
  return parseNumber(text.substr(from, comma - from), pivot.x) &&
         parseNumber(text.substr(comma + 1), pivot.y);
}

}  // namespace

vorpak::Pivot parsePivot(const std::string& text, const std::string& option) {
  vorpak::Pivot pivot;
  if (!splitPivot(text, 0, pivot))
    vorpak::raise(vorpak::ErrorKind::Argument,
                  "Option " + option + " takes X,Y (fractions of the image, e.g. 0.5,1), not `" + text + "'");
  return pivot;
}

std::vector<vorpak::NamedPivot> parsePivotFile(const std::string& text, const std::string& file) {
  std::vector<vorpak::NamedPivot> out;
  std::set<std::string> seen;
  size_t number = 0;
  for (size_t from = 0; from < text.size();) {
    const size_t end = std::min(text.find('\n', from), text.size());
    std::string line = text.substr(from, end - from);
    from = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t last = line.rfind(',');
    const size_t middle =
        last == std::string::npos || last == 0 ? std::string::npos : line.rfind(',', last - 1);
    vorpak::NamedPivot entry{middle == std::string::npos ? "" : line.substr(0, middle), {}, number};
    auto fail = [&](const std::string& cause) {
      vorpak::raise(vorpak::ErrorKind::Argument,
                    "Pivot file `" + file + "' line " + std::to_string(number) + ": " + cause);
    };
    if (middle == std::string::npos || entry.name.empty() || !splitPivot(line, middle + 1, entry.pivot))
      fail("expected NAME,X,Y with X and Y decimal numbers, got `" + line + "'");
    if (!seen.insert(entry.name).second) fail("`" + entry.name + "' has a pivot already");
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<vorpak::NamedPivot> readPivotFile(const std::string& path) {
  return parsePivotFile(readTextFile(path, "pivot file"), path);
}

}  // namespace input

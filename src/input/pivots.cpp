#include "input/pivots.h"

#include <charconv>
#include <cmath>
#include <set>

#include "input/textfile.h"
#include "platform/error.h"

namespace input {

namespace {

// Spaces and tabs, as spreadsheet programs and people put them after commas.
std::string trimmed(const std::string& text) {
  const size_t from = text.find_first_not_of(" \t");
  if (from == std::string::npos) return {};
  return text.substr(from, text.find_last_not_of(" \t") - from + 1);
}

// A whole decimal number (spaces around it allowed), or nothing.
bool parseNumber(const std::string& text, double& value) {
  const std::string number = trimmed(text);
  if (number.empty() || number.front() == '+') return false;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  return error == std::errc() && end == number.data() + number.size() && std::isfinite(value);
}

// X,Y at the end of text (after its last two commas' first), or false.
bool splitPivot(const std::string& text, size_t from, vorpak::Pivot& pivot) {
  const size_t comma = text.find(',', from);
  if (comma == std::string::npos) return false;
  return parseNumber(text.substr(from, comma - from), pivot.x) &&
         parseNumber(text.substr(comma + 1), pivot.y);
}

// A name between CSV's double quotes at the start of line ("" inside for a quote); `rest` is
// set to where the text after the closing quote begins. Raises through fail.
template <typename Fail>
std::string quotedName(const std::string& line, size_t& rest, Fail fail) {
  std::string name;
  for (size_t k = 1; k < line.size(); ++k) {
    if (line[k] != '"') {
      name += line[k];
    } else if (k + 1 < line.size() && line[k + 1] == '"') {
      name += '"';
      ++k;
    } else {
      rest = k + 1;
      return name;
    }
  }
  fail("the quoted name has no closing quote");
  return {};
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
  // Spreadsheet programs start UTF-8 text with a byte-order mark; it is no part of the first name.
  const size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (size_t from = start; from < text.size();) {
    const size_t end = std::min(text.find('\n', from), text.size());
    std::string line = text.substr(from, end - from);
    from = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    auto fail = [&](const std::string& cause) {
      vorpak::raise(vorpak::ErrorKind::Argument,
                    "Pivot file `" + file + "' line " + std::to_string(number) + ": " + cause);
    };
    vorpak::NamedPivot entry{{}, {}, number};
    std::string numbers;  // "X,Y"
    if (line[0] == '"') {
      size_t rest = 0;
      entry.name = quotedName(line, rest, fail);
      const size_t comma = line.find_first_not_of(" \t", rest);
      if (comma == std::string::npos || line[comma] != ',')
        fail("expected a comma after the quoted name `" + entry.name + "'");
      numbers = line.substr(comma + 1);
    } else {
      // Unquoted, the name is all before the last two commas, so it may hold commas itself.
      const size_t last = line.rfind(',');
      const size_t middle =
          last == std::string::npos || last == 0 ? std::string::npos : line.rfind(',', last - 1);
      if (middle == std::string::npos || middle == 0)
        fail("expected NAME,X,Y with X and Y decimal numbers, got `" + line + "'");
      entry.name = line.substr(0, middle);
      numbers = line.substr(middle + 1);
    }
    if (entry.name.empty()) fail("the name is empty");
    const size_t comma = numbers.find(',');
    if (comma == std::string::npos)
      fail("expected NAME,X,Y with X and Y decimal numbers, got `" + line + "'");
    const std::string x = numbers.substr(0, comma), y = numbers.substr(comma + 1);
    if (!parseNumber(x, entry.pivot.x)) fail("X `" + trimmed(x) + "' is not a decimal number");
    if (!parseNumber(y, entry.pivot.y)) fail("Y `" + trimmed(y) + "' is not a decimal number");
    if (!seen.insert(entry.name).second) fail("`" + entry.name + "' has a pivot already");
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<vorpak::NamedPivot> readPivotFile(const std::string& path) {
  return parsePivotFile(readTextFile(path, "pivot file"), path);
}

}  // namespace input

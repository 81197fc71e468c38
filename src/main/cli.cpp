#include "main/cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "formats/format.h"
#include "input/pivots.h"
#include "stages/pack.h"
#include "vorpak/error.h"
#include "vorpak/version.h"

namespace vorpak_main {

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

// Removes the first argument matching a flag; a second one is left for the final check.
bool takeFlag(std::vector<std::string>& args, char option) {
  for (size_t k = 1; k < args.size() && args[k] != "--"; ++k)
    if (matchOption(args[k], option).matches) {
      args.erase(args.begin() + static_cast<ptrdiff_t>(k));
      return true;
    }
  return false;
}

// Removes every occurrence of an integer option with its value; the last one wins.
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

// What the long options collect before they are checked together.
struct LongValues {
  Options& options;
  bool formatsGiven = false;
  bool attached = false;  // the option being applied was given as "--name=value"
};

// A long option: "--name value" or "--name=value" when it takes a value, "--name" when not.
// Names compare without regard to case, as the short ones do.
struct LongOption {
  std::string_view name;
  bool takesValue;
  void (*apply)(LongValues& values, const std::string& value);
  bool valueIfAttached = false;  // without takesValue: "--name=value" is accepted as well
};

// A whole number from low to high as the value of an option, or a clear error naming both.
int32_t boundedValue(const std::string& option, const std::string& text, int32_t low, int32_t high) {
  const bool digits = !text.empty() && text.size() <= 10 &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits)
    if (const int64_t value = std::stoll(text); value >= low && value <= high)
      return static_cast<int32_t>(value);
  raise(ErrorKind::Argument, "Option " + option + " takes a whole number from " + std::to_string(low) +
                                 " to " + std::to_string(high) + ", not `" + text + "'");
}

// Extrusion grows every image by twice this on each axis before packing; more than this is
// no longer an edge for any texture filter.
constexpr int32_t kMostExtrude = 1024;

// Splits "a,b,c" into its non-empty parts.
std::vector<std::string> commaList(const std::string& text) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t comma = text.find(',', from);
    std::string part = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    if (!part.empty()) parts.push_back(std::move(part));
    if (comma == std::string::npos) return parts;
    from = comma + 1;
  }
}

const LongOption kLongOptions[] = {
    {"help", false, [](LongValues& v, const std::string&) { v.options.help = true; }},
    {"version", false, [](LongValues& v, const std::string&) { v.options.version = true; }},
    {"format", true,
     [](LongValues& v, const std::string& value) {
       // The first --format replaces the default pair; later ones add to it.
       if (!v.formatsGiven) v.options.formats.clear();
       v.formatsGiven = true;
       for (std::string& name : commaList(value)) v.options.formats.push_back(std::move(name));
     }},
    {"output", true, [](LongValues& v, const std::string& value) { v.options.outputDirectory = value; }},
    {"name", true, [](LongValues& v, const std::string& value) { v.options.stem = value; }},
    {"trim", false,
     [](LongValues& v, const std::string& value) {
       v.options.trimAlpha = v.attached ? boundedValue("--trim=ALPHA", value, 0, 254) : 0;
     },
     true},
    {"extrude", true,
     [](LongValues& v, const std::string& value) {
       v.options.extrude = boundedValue("--extrude", value, 0, kMostExtrude);
     }},
    {"alias", false, [](LongValues& v, const std::string&) { v.options.alias = true; }},
    {"premultiply", false, [](LongValues& v, const std::string&) { v.options.premultiply = true; }},
    {"sort", true,
     [](LongValues& v, const std::string& value) {
       if (value != "name")
         raise(ErrorKind::Argument, "Unknown order `" + value + "' for --sort (known: name)");
       v.options.sortByName = true;
     }},
    {"recursive", false, [](LongValues& v, const std::string&) { v.options.recursive = true; }},
    {"packer", true,
     [](LongValues& v, const std::string& value) {
       std::string known;
       for (const stages::Packer& packer : stages::packers()) {
         if (packer.name == value) {
           v.options.packer = value;
           return;
         }
         known += (known.empty() ? "" : ", ") + std::string(packer.name);
       }
       raise(ErrorKind::Argument, "Unknown packer `" + value + "' (known: " + known + ")");
     }},
    {"size", true,
     [](LongValues& v, const std::string& value) {
       if (value != "square-pot" && value != "pot" && value != "any")
         raise(ErrorKind::Argument,
               "Unknown size rule `" + value + "' for --size (known: square-pot, pot, any)");
       v.options.sizeRule = value;
     }},
    {"max-size", true,
     [](LongValues& v, const std::string& value) {
       v.options.maxSize = boundedValue("--max-size", value, 1, 1 << 30);
     }},
    {"animations", false, [](LongValues& v, const std::string&) { v.options.animations = true; }},
    {"pivot", true,
     [](LongValues& v, const std::string& value) { v.options.pivot = input::parsePivot(value, "--pivot"); }},
    {"pivots", true,
     [](LongValues& v, const std::string& value) {
       if (value.empty()) raise(ErrorKind::Argument, "Option --pivots needs a file name");
       v.options.pivotsFile = value;
     }},
    {"nine-patch", false, [](LongValues& v, const std::string&) { v.options.ninePatch = true; }},
    {"template", true,
     [](LongValues& v, const std::string& value) {
       if (value.empty()) raise(ErrorKind::Argument, "Option --template needs a file name");
       v.options.templates.push_back(value);
     }},
};

const LongOption* findLongOption(const std::string& arg, std::string& value, bool& attached) {
  if (arg.size() < 4 || arg[0] != '-' || arg[1] != '-') return nullptr;
  const size_t eq = arg.find('=');
  const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
  for (const LongOption& option : kLongOptions) {
    if (option.name.size() != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < name.size() && same; ++k)
      same = std::tolower(static_cast<unsigned char>(name[k])) == option.name[k];
    if (!same) continue;
    attached = eq != std::string::npos;
    value = attached ? arg.substr(eq + 1) : "";
    return &option;
  }
  return nullptr;
}

// Takes every known long option with its value, left to right up to a "--".
void takeLongOptions(std::vector<std::string>& args, Options& options) {
  LongValues values{options};
  for (size_t k = 1; k < args.size() && args[k] != "--";) {
    std::string value;
    bool attached = false;
    const LongOption* option = findLongOption(args[k], value, attached);
    if (!option) {
      ++k;
      continue;
    }
    const std::string typed = args[k];
    args.erase(args.begin() + static_cast<ptrdiff_t>(k));
    if (option->takesValue && !attached) {
      if (k >= args.size()) raise(ErrorKind::Argument, "Missing value for argument " + typed + ".");
      value = args[k];
      args.erase(args.begin() + static_cast<ptrdiff_t>(k));
    } else if (!option->takesValue && attached && !option->valueIfAttached) {
      raise(ErrorKind::Argument, "Option " + typed.substr(0, typed.find('=')) + " takes no value");
    }
    values.attached = attached;
    option->apply(values, value);
  }
  // Templates alone replace the default pair of tables, as --format does.
  if (!options.templates.empty() && !values.formatsGiven) options.formats.clear();
}

const char* turnName(vorpak::Turn turn) {
  return turn == vorpak::Turn::Clockwise ? "clockwise" : "anticlockwise";
}

// The long options' values, checked together before any work is done.
void checkLongOptions(Options& options) {
  std::vector<std::string> unique;
  for (const std::string& name : options.formats) {
    if (!formats::findFormat(name)) {
      std::string known;
      for (const formats::Format* format : formats::allFormats())
        known += (known.empty() ? "" : ", ") + std::string(format->name);
      raise(ErrorKind::Argument, "Unknown format `" + name + "' (known: " + known + ")");
    }
    if (std::find(unique.begin(), unique.end(), name) == unique.end()) unique.push_back(name);
  }
  if (unique.empty() && options.templates.empty())
    raise(ErrorKind::Argument, "No output format given to --format");
  options.formats = unique;
  // A turned image can be stored only one way; formats whose readers undo different turns
  // cannot share one atlas picture, and some formats cannot say an image is turned at all.
  if (!options.noRotate)
    for (const std::string& name : options.formats)
      if (!formats::findFormat(name)->holdsTurns)
        raise(ErrorKind::Argument,
              "Format " + name +
                  " cannot describe a turned image; give -n to turn no image, or make it "
                  "in a separate run");
  if (!options.noRotate && !options.templates.empty())
    for (const std::string& name : options.formats)
      if (formats::findFormat(name)->turn != vorpak::Turn::Clockwise)
        raise(ErrorKind::Argument,
              "Templates describe turned images as stored a quarter clockwise, format " + name +
                  " anticlockwise; give -n to turn no image, or make them in separate runs");
  if (!options.noRotate)
    for (const std::string& name : options.formats) {
      const formats::Format* first = formats::findFormat(options.formats.front());
      const formats::Format* other = formats::findFormat(name);
      if (other->turn != first->turn)
        raise(ErrorKind::Argument,
              "Formats " + std::string(first->name) + " and " + std::string(other->name) +
                  " store turned images in opposite directions (" + turnName(first->turn) + " and " +
                  turnName(other->turn) + "); give -n to turn no image, or make them in separate runs");
    }
  // The two tables hold a position and a size only: a consumer could not put a trimmed image
  // back where it stood in its original.
  if (options.trimAlpha)
    for (const std::string& name : options.formats)
      if (name == "csv" || name == "vorp")
        raise(ErrorKind::Argument, "Format " + name +
                                       " cannot record trimming (it has no original size or offset); with "
                                       "--trim, give --format json-hash, json-array or atlas");
  // Nor a pivot, a nine-slice or an animation.
  const char* meta = options.animations            ? "--animations"
                     : options.pivot               ? "--pivot"
                     : !options.pivotsFile.empty() ? "--pivots"
                     : options.ninePatch           ? "--nine-patch"
                                                   : nullptr;
  if (meta)
    for (const std::string& name : options.formats)
      if (name == "csv" || name == "vorp")
        raise(ErrorKind::Argument,
              "Format " + name + " cannot record what " + meta +
                  " gives; give --format json-hash, json-array, json-multi, atlas, xml or "
                  "css, or --template");
  // The copied edges lie in the padding: with less, they would cover the neighbouring cells.
  if (options.extrude > 0 && options.extrude > options.padding) {
    const std::string n = std::to_string(options.extrude);
    raise(ErrorKind::Argument, "Option --extrude " + n + " needs a padding of at least " + n + " (-p " + n +
                                   "); the padding is " + std::to_string(options.padding));
  }
  if (options.stem && (options.stem->empty() || options.stem->find_first_of("/\\") != std::string::npos))
    raise(ErrorKind::Argument,
          "Name `" + *options.stem + "' must be a file name without a directory separator");
}

}  // namespace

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

Options parseOptions(std::vector<std::string> args) {
  if (args.empty()) raise(ErrorKind::Argument, "Invalid arguments string passed: program name missing");
  Options options;
  options.noRotate = takeFlag(args, 'n');
  if (const auto padding = takeInt(args, 'p')) options.padding = *padding;
  options.verbose = takeFlag(args, 'v');
  takeLongOptions(args, options);
  checkLongOptions(options);
  for (size_t k = 1; k < args.size() && args[k] != "--"; ++k)
    if (!args[k].empty() && args[k][0] == '-') raise(ErrorKind::Argument, "Unrecognized option " + args[k]);
  if (args.size() > 1) options.directory = args[1];
  return options;
}

std::string outputName(const std::string& directory, const std::string& suffix) {
  auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
  size_t end = directory.size();
  while (end > 0 && isSeparator(directory[end - 1])) --end;
  if (end == 0 && !directory.empty()) return directory.substr(0, 1) + suffix;
  const size_t start = directory.find_last_of("/\\:", end == 0 ? 0 : end - 1);
  const size_t from = (start == std::string::npos || end == 0) ? 0 : start + 1;
  return directory.substr(from, end - from) + suffix;
}

namespace {

// Usage.txt from the working directory, up to its first NUL byte. Fails with
// "Usage.txt: <OS text>" when it cannot be read, unless quiet, when it gives nullopt.
std::optional<std::string> readUsageFile(bool quiet) {
  const char* name = "Usage.txt";
  auto fail = [&]() -> std::optional<std::string> {
    if (quiet) return std::nullopt;
    raise(ErrorKind::File, std::string(name) + ": " + std::strerror(errno));
  };
  const int fd = ::open(name, O_RDONLY);
  if (fd < 0) return fail();
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      const int err = errno;
      ::close(fd);
      errno = err;
      return fail();
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  text.resize(std::strlen(text.c_str()));
  return text;
}

}  // namespace

void printHelp() {
  const std::string text = *readUsageFile(false);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

void printHelpAnywhere() {
  const std::optional<std::string> file = readUsageFile(true);
  const std::string text = file ? *file : std::string(kBuiltInUsage);
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stdout);
}

void printVersion() { std::printf("vorpak %s\n", vorpak::kVersion); }

}  // namespace vorpak_main

// The long options: a double dash and a name of two letters or more, in any letter case, one
// row each in kLongOptions. Each row checks its value as it reads it and stores it typed.
#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/parts.h"
#include "image/gpuformat.h"
#include "input/pivots.h"
#include "output/imagedata.h"
#include "output/picture.h"
#include "pack/geometry.h"
#include "pack/pack.h"
#include "platform/error.h"

namespace cli {

using vorpak::ErrorKind;
using vorpak::Options;
using vorpak::raise;

namespace {

// What the long options collect before they are checked together.
struct LongValues {
  Options& options;
  std::optional<std::vector<std::string>> formatNames;  // every --format's names, in order
  bool attached = false;  // the option being applied was given as "--name=value"
  // --companion-fill's colours by suffix, matched to --companion's suffixes once all are read.
  std::vector<std::pair<std::string, std::array<uint8_t, 4>>> companionFills;
};

// A long option: "--name value" or "--name=value" when it takes a value, "--name" when not.
// Names compare without regard to case, as the short ones do.
struct LongOption {
  std::string_view name;
  bool takesValue;
  void (*apply)(LongValues& values, const std::string& value);
  bool valueIfAttached = false;  // without takesValue: "--name=value" is accepted as well
};

// Whether an argument after an option whose value is optional looks like that value (a number,
// or "max" for --optimize): taking it for the directory would surprise whoever typed it.
bool looksLikeValue(const LongOption& option, const std::string& arg) {
  if (option.name == "optimize" && arg == "max") return true;
  return std::any_of(arg.begin(), arg.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         std::all_of(arg.begin(), arg.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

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

// --mesh-tolerance: pixels, a decimal from 0 to 64 (a mesh may grow no further than that).
double meshTolerance(const std::string& text) {
  const bool plain = !text.empty() && text.size() <= 8 &&
                     text.find_first_not_of("0123456789.") == text.npos &&
                     std::count(text.begin(), text.end(), '.') <= 1 && text != ".";
  if (plain)
    if (const double value = std::stod(text); value <= 64) return value;
  raise(ErrorKind::Argument,
        "Option --mesh-tolerance takes a distance in pixels from 0 to 64 (0.5, 2), not `" + text + "'");
}

// Extrusion grows every image by twice this on each axis before packing; more than this is
// no longer an edge for any texture filter.
constexpr int32_t kMostExtrude = 1024;

// Splits "a,b,c" into its parts; "" gives none, which each option refuses in its own words.
std::vector<std::string> commaList(const char* option, const std::string& text) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  size_t from = 0;
  for (;;) {
    const size_t comma = text.find(',', from);
    std::string part = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    // A stray comma is most likely a name left out, so it is not passed over in silence.
    if (part.empty())
      raise(ErrorKind::Argument, std::string("Option ") + option + " has an empty item in `" + text +
                                     "'; separate items with one comma");
    parts.push_back(std::move(part));
    if (comma == std::string::npos) return parts;
    from = comma + 1;
  }
}

// --bleed without a count: enough passes to cross two texels of mipmap level 3 (what --align 8
// keeps apart), so the padding, the room alignment adds and a sprite's transparent holes near
// its edges all take a colour.
constexpr int32_t kDefaultBleed = 16;
constexpr int32_t kMostBleed = 4096;
constexpr int32_t kMostAlign = 1024;
// Factors are read with at most six decimals, from 0.000001 to this many times the size.
constexpr int64_t kMostScale = 16;

// A factor as millionths ("0.5" is 500000): digits with at most one point and six decimals,
// above 0 and at most kMostScale.
// "a, b, c".
std::string joined(const std::vector<std::string_view>& names) {
  std::string text;
  for (const std::string_view name : names) text += (text.empty() ? "" : ", ") + std::string(name);
  return text;
}

int64_t scaleFactor(const std::string& text) {
  int64_t whole = 0, fraction = 0;
  int decimals = -1, digits = 0;
  bool good = !text.empty();
  for (char c : text) {
    if (c == '.' && decimals < 0) {
      decimals = 0;
    } else if (c >= '0' && c <= '9' && decimals < 6 && digits < 9) {
      ++digits;
      if (decimals < 0) {
        whole = whole * 10 + (c - '0');
      } else {
        fraction = fraction * 10 + (c - '0');
        ++decimals;
      }
    } else {
      good = false;
    }
  }
  for (int d = decimals < 0 ? 0 : decimals; d < 6; ++d) fraction *= 10;
  const int64_t millionths = whole * 1000000 + fraction;
  if (!good || digits == 0 || millionths <= 0 || millionths > kMostScale * 1000000)
    raise(ErrorKind::Argument, "Option --scale takes factors above 0 and at most " +
                                   std::to_string(kMostScale) +
                                   " with at most six decimals (0.5, 1, 2), not `" + text + "'");
  return millionths;
}

// --companion's suffixes: each names a file beside an image, so it holds no directory separator.
void addCompanions(Options& options, const std::string& value) {
  const std::vector<std::string> suffixes = commaList("--companion", value);
  if (suffixes.empty()) raise(ErrorKind::Argument, "Option --companion needs at least one suffix (_n)");
  for (const std::string& suffix : suffixes) {
    if (suffix.find_first_of("/\\") != std::string::npos)
      raise(ErrorKind::Argument, "Companion suffix `" + suffix + "' must not hold a directory separator");
    for (const vorpak::Companion& known : options.prepare.companions)
      if (known.suffix == suffix)
        raise(ErrorKind::Argument, "Suffix " + suffix + " is given twice to --companion");
    options.prepare.companions.push_back({suffix, std::nullopt});
  }
}

// SUFFIX=R,G,B,A, each channel 0 to 255.
std::pair<std::string, std::array<uint8_t, 4>> companionFill(const std::string& value) {
  const size_t eq = value.rfind('=');
  const std::vector<std::string> channels = eq == std::string::npos
                                                ? std::vector<std::string>{}
                                                : commaList("--companion-fill", value.substr(eq + 1));
  if (eq == std::string::npos || eq == 0 || channels.size() != 4)
    raise(ErrorKind::Argument,
          "Option --companion-fill takes SUFFIX=R,G,B,A (_n=128,128,255,255), not `" + value + "'");
  std::array<uint8_t, 4> colour{};
  for (size_t k = 0; k < 4; ++k)
    colour[k] = static_cast<uint8_t>(boundedValue("--companion-fill", channels[k], 0, 255));
  return {value.substr(0, eq), colour};
}

// Each fill to its suffix, and the normal map's suffix: the one given, else _n when it is a
// companion.
void settleCompanions(const LongValues& values) {
  std::vector<vorpak::Companion>& companions = values.options.prepare.companions;
  const auto find = [&](const std::string& suffix) {
    return std::find_if(companions.begin(), companions.end(),
                        [&](const vorpak::Companion& c) { return c.suffix == suffix; });
  };
  for (const auto& [suffix, colour] : values.companionFills) {
    const auto at = find(suffix);
    if (at == companions.end())
      raise(ErrorKind::Argument,
            "Option --companion-fill gives a colour to `" + suffix + "', which --companion does not name");
    at->fill = colour;
  }
  vorpak::DataOptions& data = values.options.data;
  if (data.normalMapGiven && find(data.normalMap) == companions.end())
    raise(ErrorKind::Argument,
          "Option --normal-map names `" + data.normalMap + "', which --companion does not name");
  if (!data.normalMapGiven && find("_n") != companions.end()) data.normalMap = "_n";
}

// A new option also gets a row in the option-pair table (tests/option_pairs_test.cpp), which
// runs it beside every other option.
const LongOption kLongOptions[] = {
    {"help", false, [](LongValues& v, const std::string&) { v.options.help = true; }},
    {"version", false, [](LongValues& v, const std::string&) { v.options.version = true; }},
    {"format", true,
     [](LongValues& v, const std::string& value) {
       // The first --format replaces the default pair; later ones add to it.
       if (!v.formatNames) v.formatNames.emplace();
       for (std::string& name : commaList("--format", value)) v.formatNames->push_back(std::move(name));
     }},
    {"output", true, [](LongValues& v, const std::string& value) { v.options.data.outputDirectory = value; }},
    {"name", true, [](LongValues& v, const std::string& value) { v.options.data.stem = value; }},
    {"trim", false,
     [](LongValues& v, const std::string& value) {
       v.options.prepare.trimAlpha = v.attached ? boundedValue("--trim=ALPHA", value, 0, 254) : 0;
     },
     true},
    {"extrude", true,
     [](LongValues& v, const std::string& value) {
       v.options.prepare.extrude = boundedValue("--extrude", value, 0, kMostExtrude);
     }},
    {"alias", false, [](LongValues& v, const std::string&) { v.options.prepare.alias = true; }},
    {"premultiply", false, [](LongValues& v, const std::string&) { v.options.prepare.premultiply = true; }},
    {"sort", true,
     [](LongValues& v, const std::string& value) {
       if (value != "name")
         raise(ErrorKind::Argument, "Unknown order `" + value + "' for --sort (known: name)");
       v.options.scan.sortByName = true;
     }},
    {"recursive", false, [](LongValues& v, const std::string&) { v.options.scan.recursive = true; }},
    {"bleed", false,
     [](LongValues& v, const std::string& value) {
       v.options.picture.bleed = v.attached ? boundedValue("--bleed=N", value, 1, kMostBleed) : kDefaultBleed;
     },
     true},
    {"align", true,
     [](LongValues& v, const std::string& value) {
       const int32_t n = boundedValue("--align", value, 1, kMostAlign);
       if ((n & (n - 1)) != 0)
         raise(ErrorKind::Argument, "Option --align takes a power of two (1, 2, 4, ... " +
                                        std::to_string(kMostAlign) + "), not `" + value + "'");
       v.options.pack.align = n;
     }},
    {"scale", true,
     [](LongValues& v, const std::string& value) {
       const std::vector<std::string> parts = commaList("--scale", value);
       if (parts.empty()) raise(ErrorKind::Argument, "No factor given to --scale");
       for (const std::string& part : parts) {
         const int64_t factor = scaleFactor(part);
         if (std::find(v.options.prepare.scales.begin(), v.options.prepare.scales.end(), factor) !=
             v.options.prepare.scales.end())
           raise(ErrorKind::Argument, "Factor " + part + " is given twice to --scale");
         v.options.prepare.scales.push_back(factor);
       }
     }},
    {"optimize", false,
     [](LongValues& v, const std::string& value) {
       v.options.picture.optimize =
           !v.attached      ? 1
           : value == "max" ? output::kMaxOptimizeLevel
                            : boundedValue("--optimize=LEVEL", value, 1, output::kMaxOptimizeLevel);
     },
     true},
    {"quantize", false,
     [](LongValues& v, const std::string& value) {
       v.options.picture.quantize = v.attached ? boundedValue("--quantize=QUALITY", value, 0, 100) : 0;
     },
     true},
    {"no-dither", false, [](LongValues& v, const std::string&) { v.options.picture.noDither = true; }},
    {"image-format", true,
     [](LongValues& v, const std::string& value) {
       std::vector<std::string_view> known;
       for (const output::PictureEncoder& encoder : output::pictureEncoders()) {
         if (encoder.imageFormatName == value) {
           v.options.picture.imageFormat = encoder.imageFormat;
           return;
         }
         if (!encoder.imageFormatName.empty() &&
             std::find(known.begin(), known.end(), encoder.imageFormatName) == known.end())
           known.push_back(encoder.imageFormatName);
       }
       raise(ErrorKind::Argument,
             "Unknown image format `" + value + "' for --image-format (known: " + joined(known) + ")");
     }},
    {"webp-quality", true,
     [](LongValues& v, const std::string& value) {
       v.options.picture.webpQuality = boundedValue("--webp-quality", value, 0, 100);
     }},
    {"webp-lossless", false,
     [](LongValues& v, const std::string&) { v.options.picture.webpLossless = true; }},
    {"avif-quality", true,
     [](LongValues& v, const std::string& value) {
       v.options.picture.avifQuality = boundedValue("--avif-quality", value, 0, 100);
     }},
    {"avif-lossless", false,
     [](LongValues& v, const std::string&) { v.options.picture.avifLossless = true; }},
    {"gpu-format", true,
     [](LongValues& v, const std::string& value) {
       const std::vector<std::string> names = commaList("--gpu-format", value);
       if (names.empty()) raise(ErrorKind::Argument, "Option --gpu-format needs at least one format name");
       for (const std::string& name : names) {
         const std::optional<vorpak::GpuFormat> format = vorpak::findGpuFormat(name);
         if (!format) {
           std::string known;
           for (const vorpak::GpuFormatInfo& info : vorpak::gpuFormatTable())
             known += (known.empty() ? "" : ", ") + std::string(info.name);
           raise(ErrorKind::Argument,
                 "Unknown GPU format `" + name + "' for --gpu-format (known: " + known + ")");
         }
         std::vector<vorpak::GpuFormat>& chosen = v.options.picture.gpuFormats;
         if (std::find(chosen.begin(), chosen.end(), *format) == chosen.end()) chosen.push_back(*format);
       }
     }},
    {"gpu-quality", true,
     [](LongValues& v, const std::string& value) {
       static constexpr std::pair<std::string_view, vorpak::GpuQuality> kPresets[] = {
           {"fastest", vorpak::GpuQuality::Fastest},
           {"fast", vorpak::GpuQuality::Fast},
           {"medium", vorpak::GpuQuality::Medium},
           {"thorough", vorpak::GpuQuality::Thorough},
           {"exhaustive", vorpak::GpuQuality::Exhaustive}};
       for (const auto& [name, quality] : kPresets)
         if (value == name) {
           v.options.picture.gpuQuality = quality;
           v.options.picture.gpuQualityGiven = true;
           return;
         }
       raise(ErrorKind::Argument,
             "Unknown quality `" + value +
                 "' for --gpu-quality (known: fastest, fast, medium, thorough, exhaustive)");
     }},
    {"gpu-premultiply", false,
     [](LongValues& v, const std::string&) { v.options.picture.gpuPremultiply = true; }},
    {"gpu-flip-y", false, [](LongValues& v, const std::string&) { v.options.picture.gpuFlipY = true; }},
    {"packer", true,
     [](LongValues& v, const std::string& value) {
       std::string known;
       for (const pack::Packer& packer : pack::packers()) {
         if (packer.name == value) {
           v.options.pack.packer = packer.kind;
           return;
         }
         known += (known.empty() ? "" : ", ") + std::string(packer.name);
       }
       raise(ErrorKind::Argument, "Unknown packer `" + value + "' (known: " + known + ")");
     }},
    {"size", true,
     [](LongValues& v, const std::string& value) {
       std::string known;
       for (const pack::SizeRuleName& rule : pack::sizeRuleNames()) {
         if (rule.name == value) {
           v.options.pack.sizeRule = rule.rule;
           return;
         }
         known += (known.empty() ? "" : ", ") + std::string(rule.name);
       }
       raise(ErrorKind::Argument, "Unknown size rule `" + value + "' for --size (known: " + known + ")");
     }},
    {"max-size", true,
     [](LongValues& v, const std::string& value) {
       v.options.pack.maxSize = boundedValue("--max-size", value, 1, pack::kMaxSide);
     }},
    {"watch", false, [](LongValues& v, const std::string&) { v.options.iterate.watch = true; }},
    {"if-changed", false, [](LongValues& v, const std::string&) { v.options.iterate.ifChanged = true; }},
    {"quiet", false, [](LongValues& v, const std::string&) { v.options.iterate.quiet = true; }},
    {"preview", false, [](LongValues& v, const std::string&) { v.options.data.preview = true; }},
    {"template", true,
     [](LongValues& v, const std::string& value) {
       if (value.empty()) raise(ErrorKind::Argument, "Option --template needs a file name");
       v.options.data.templates.push_back(value);
     }},
    {"animations", false, [](LongValues& v, const std::string&) { v.options.prepare.animations = true; }},
    {"pivot", true,
     [](LongValues& v, const std::string& value) {
       v.options.prepare.pivot = input::parsePivot(value, "--pivot");
     }},
    {"pivots", true,
     [](LongValues& v, const std::string& value) {
       if (value.empty()) raise(ErrorKind::Argument, "Option --pivots needs a file name");
       v.options.prepare.pivotsFile = value;
     }},
    {"nine-patch", false, [](LongValues& v, const std::string&) { v.options.prepare.ninePatch = true; }},
    // Companion sheets: the suffixes, a missing companion's colour, the suffix of the normal map.
    {"companion", true, [](LongValues& v, const std::string& value) { addCompanions(v.options, value); }},
    {"companion-fill", true,
     [](LongValues& v, const std::string& value) { v.companionFills.push_back(companionFill(value)); }},
    {"normal-map", true,
     [](LongValues& v, const std::string& value) {
       v.options.data.normalMap = value;
       v.options.data.normalMapGiven = true;
     }},
    {"mesh", false, [](LongValues& v, const std::string&) { v.options.prepare.mesh = true; }},
    {"mesh-tolerance", true,
     [](LongValues& v, const std::string& value) { v.options.prepare.meshTolerance = meshTolerance(value); }},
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

}  // namespace

bool changesNoOutput(const std::string& arg) {
  std::string value;
  bool attached = false;
  const LongOption* option = findLongOption(arg, value, attached);
  return option && (option->name == "watch" || option->name == "if-changed" || option->name == "quiet");
}

std::optional<std::vector<std::string>> takeLongOptions(std::vector<std::string>& args, Options& options) {
  LongValues values{options, std::nullopt, false, {}};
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
    } else if (option->valueIfAttached && !attached && k < args.size() && looksLikeValue(*option, args[k])) {
      const std::string name = "--" + std::string(option->name);
      raise(ErrorKind::Argument, "Option " + name + " takes its value only as " + name + "=" + args[k] +
                                     ": a separate `" + args[k] +
                                     "' would be taken for the directory (write ./" + args[k] +
                                     " for a folder of that name)");
    }
    values.attached = attached;
    option->apply(values, value);
  }
  settleCompanions(values);
  return values.formatNames;
}

}  // namespace cli

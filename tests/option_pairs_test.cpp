// Every pair of opt-in options, run on one small mixed folder: a run either succeeds and its data
// file agrees with its pictures (every image listed once, inside its page, its pixels those of
// the source as prepared: nine-patch marks cut off, scaled, trimmed, premultiplied; lossy
// pictures within a tolerance), or it stops with a clear one-line message before any file is
// written. kRows is the table, one row per option with a representative value; src/cli/
// long_options.cpp points here, so a new option gets a row and is tried beside all others.
//
// The runs are in-process (parseOptions and run, standard output and error captured), so the
// few hundred of them take seconds. The test prints which pairs work and which are refused,
// with the message; kMustWork lists the pairs that may not be refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <webp/decode.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "formats/format.h"
#include "platform/error.h"
#include "prepare/scale.h"
#include "run/run.h"
#include "support/avif_read.h"
#include "support/fixtures.h"
#include "support/mesh_check.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

// Files a row may name; replaced by real paths when the row runs.
const std::string kTemplateFile = "@TEMPLATE";
// The placeholder is recognised only as a whole argument, so a row must pass it as an element of
// its own; `--pivots=@PIVOTS` would go through unreplaced.
const std::string kPivotsFile = "@PIVOTS";

// One entry of the table. When two rows are paired, their arguments are joined in table order on a
// single command line, so an option that both rows need, such as `--format`, appears there twice.
struct Row {
  // The name by which kMustWork and kKnownFaults refer to the row; a pair is labelled with both
  // names joined by " + ", the earlier row first.
  std::string label;
  std::vector<std::string> args;
};

// One row per opt-in option, with what it needs to run at all (-p for --extrude, a format that
// carries trims, pivots, nine-slices and animations), so that its pairs are tried, not refused.
const std::vector<Row> kRows = {
    {"trim", {"--trim", "--format", "json-hash"}},
    {"extrude", {"--extrude", "1", "-p", "2"}},
    {"alias", {"--alias"}},
    {"premultiply", {"--premultiply"}},
    {"sort", {"--sort", "name"}},
    {"recursive", {"--recursive"}},
    {"maxrects", {"--packer", "maxrects"}},
    {"polygon", {"--packer", "polygon", "--format", "json-hash"}},
    {"size", {"--size", "any"}},
    {"max-size", {"--max-size", "64"}},
    {"bleed", {"--bleed"}},
    {"align", {"--align", "4"}},
    {"scale", {"--scale", "0.5,1"}},
    {"optimize", {"--optimize"}},
    {"quantize", {"--quantize"}},
    {"no-dither", {"--no-dither", "--quantize"}},
    {"webp-lossless", {"--image-format", "webp", "--webp-lossless"}},
    {"webp-lossy", {"--image-format", "webp", "--webp-quality", "90"}},
    {"avif-lossless", {"--image-format", "avif", "--avif-lossless"}},
    {"avif-lossy", {"--image-format", "avif", "--avif-quality", "90"}},
    {"xml", {"--format", "xml"}},
    {"css", {"--format", "css"}},
    {"json-hash+atlas", {"--format", "json-hash,atlas"}},
    {"json-array", {"--format", "json-array"}},
    {"json-multi", {"--format", "json-multi"}},
    {"template", {"--template", kTemplateFile}},
    {"animations", {"--animations", "--format", "json-hash"}},
    {"pivot", {"--pivot", "0.5,1", "--format", "json-hash"}},
    {"pivots", {"--pivots", kPivotsFile, "--format", "json-hash"}},
    {"nine-patch", {"--nine-patch", "--format", "json-hash"}},
    {"preview", {"--preview"}},
    {"if-changed", {"--if-changed"}},
    {"quiet", {"--quiet"}},
    {"gpu-format", {"--gpu-format", "astc4x4,bc3,etc2"}},
    {"gpu-quality", {"--gpu-format", "astc8x8", "--gpu-quality", "fastest"}},
    {"gpu-phaser4", {"--gpu-format", "etc2", "--gpu-premultiply", "--gpu-flip-y"}},
    // Companion sheets: the folder has no companions, so every image takes the fill colour.
    {"companion", {"--companion", "_n", "--companion-fill", "_n=128,128,255,255"}},
    {"normal-map",
     {"--companion", "_n,_m", "--companion-fill", "_n=128,128,255,255", "--companion-fill", "_m=0,0,0,0",
      "--normal-map", "_m", "--format", "json-multi"}},
    {"mesh", {"--mesh", "--mesh-tolerance", "1", "--format", "json-hash"}},
};

// Long options that get no row, and why.
const std::map<std::string, std::string> kNoRow = {
    {"help", "prints the help and runs nothing"},
    {"version", "prints the version and runs nothing"},
    {"watch", "runs until interrupted (iterate tests)"},
    {"output", "every run of the table uses it"},
    {"name", "changes the stem only"},
    {"format", "has rows of its own per format"},
    {"webp-quality", "in the webp-lossy row"},
    {"avif-quality", "in the avif-lossy row"},
    {"image-format", "in the webp and avif rows"},
    {"companion-fill", "in the companion rows"},
};

// Pairs that must work, their labels in table order; a single label is that row alone.
const std::vector<std::vector<std::string>> kMustWork = {
    {"trim"},
    {"extrude"},
    {"alias"},
    {"premultiply"},
    {"sort"},
    {"recursive"},
    {"maxrects"},
    {"size"},
    {"bleed"},
    {"align"},
    {"scale"},
    {"optimize"},
    {"quantize"},
    {"no-dither"},
    {"webp-lossless"},
    {"webp-lossy"},
    {"json-array"},
    {"json-multi"},
    {"template"},
    {"animations"},
    {"pivot"},
    {"pivots"},
    {"nine-patch"},
    {"preview"},
    {"if-changed"},
    {"quiet"},
    {"trim", "alias"},
    {"trim", "extrude"},
    {"trim", "scale"},
    {"alias", "recursive"},
    {"bleed", "align"},
    {"max-size", "json-array"},
    {"premultiply", "json-array"},
    // Formats that cannot share turned images turn none instead of refusing the run.
    {"xml"},
    {"css"},
    {"json-hash+atlas"},
    {"xml", "nine-patch"},
    {"maxrects", "css"},
    {"json-hash+atlas", "template"},
    {"maxrects", "nine-patch"},
    {"scale", "nine-patch"},
    {"gpu-format"},
    {"gpu-quality"},
    {"gpu-phaser4"},
    {"scale", "gpu-format"},
    {"webp-lossless", "gpu-format"},
    {"avif-lossless"},
    {"avif-lossy"},
    {"bleed", "avif-lossless"},
    {"scale", "avif-lossy"},
    {"avif-lossless", "gpu-format"},
    {"json-hash+atlas", "gpu-format"},
    {"companion"},
    {"normal-map"},
    {"trim", "companion"},
    {"alias", "companion"},
    {"scale", "companion"},
    {"webp-lossy", "companion"},
    {"nine-patch", "companion"},
    {"gpu-format", "companion"},
    {"scale", "normal-map"},
    {"mesh"},
    {"polygon"},
    {"trim", "polygon"},
    {"polygon", "size"},
    {"polygon", "max-size"},
    {"polygon", "scale"},
    {"trim", "mesh"},
    {"scale", "mesh"},
    {"extrude", "mesh"},
    {"max-size", "mesh"},
};

// Pairs whose run is known to disagree with its pictures until the fault named is fixed; the
// test reports them and fails once one of them agrees, so that its entry is taken out.
const std::map<std::string, std::string> kKnownFaults = {};

// ---- The folder ---------------------------------------------------------------------------

struct Source {
  std::string name;  // relative, "/" between components
  // RGBA, four bytes a pixel, row by row, as written to the folder: the marks of a nine-patch are
  // still there, and prepared() takes them off.
  vorpak::Pixels pixels;
};

// Every pixel differs from its neighbours; alpha falls off towards a transparent margin whose
// colour is not black, as painting programs leave it.
vorpak::Pixels sprite(int w, int h, int margin, uint8_t seed) {
  vorpak::Pixels p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Four bytes per pixel; the index is widened to size_t before the multiplication so that it
      // is not computed in int.
      uint8_t* q = &p.rgba[(static_cast<size_t>(y) * w + x) * 4];
      // The sums wrap modulo 256 on purpose of the cast: seed 230 at x = 9 gives 329, stored as
      // 73. Neighbours still differ, since a step in x adds 11 and a step in y adds 7 to the next
      // channel.
      q[0] = static_cast<uint8_t>(seed + 11 * x);
      q[1] = static_cast<uint8_t>(seed * 3 + 7 * y);
      q[2] = static_cast<uint8_t>(x * y + seed);
      // The top margin is one row deeper than the other three, so the visible region is not
      // centred and a mix-up of top and bottom offsets shows. The 40 x 12 image with margin 2
      // keeps x 2 to 37 and y 3 to 9, a 36 x 7 region at (2, 3).
      const bool inside = x >= margin && y >= margin + 1 && x < w - margin && y < h - margin;
      // Alpha rises by 13 per step right or down and is clamped before the cast, which would
      // otherwise wrap: x + y = 12 gives 252, 13 gives 265 and so 255. Inside pixels are never
      // fully transparent, as the lowest value is above 96.
      q[3] = inside ? static_cast<uint8_t>(std::min(255, 96 + 13 * (x + y))) : 0;
    }
  return p;
}

// A nine-patch: a one-pixel border of marks around an opaque picture.
vorpak::Pixels ninePatch(int w, int h) {
  // Only the colours of this sprite survive: the loop below sets the alpha of each pixel again,
  // and blackens the border.
  vorpak::Pixels p = sprite(w, h, 0, 150);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* q = &p.rgba[(static_cast<size_t>(y) * w + x) * 4];
      const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      // The alpha gradient of sprite() is replaced by full opacity, so nothing inside the border
      // can be trimmed away.
      if (!border) {
        q[3] = 255;
        continue;
      }
      // Marks stand on the top row and the left column only, clear of the corners. At 18 x 14 they
      // cover x 4 to 13 and y 3 to 10; the rest of the border is transparent black.
      const bool mark = (y == 0 && x >= 4 && x < w - 4) || (x == 0 && y >= 3 && y < h - 3);
      q[0] = q[1] = q[2] = 0;
      q[3] = mark ? 255 : 0;
    }
  return p;
}

// The images are chosen to give the options something to act on: gem and gem_copy are pixel for
// pixel the same, the walk images are numbered and differ by one in the seed, button carries
// nine-patch marks, and inner lies in a subfolder. The pivots file names wide.png, so renaming
// that image means changing the file's text too.
std::vector<Source> folderSources() {
  vorpak::Pixels tile = sprite(24, 24, 0, 70);
  // Opaque throughout, because writeFolder stores this image as a 24-bit BMP and drops the alpha.
  // Left as sprite() made it, the expected pixels would have a transparent top row that the file
  // cannot carry.
  for (size_t i = 3; i < tile.rgba.size(); i += 4) tile.rgba[i] = 255;
  return {
      {"wide.png", sprite(40, 12, 2, 10)},       {"tall.png", sprite(12, 36, 1, 40)},
      {"big.png", sprite(48, 40, 3, 90)},        {"button.9.png", ninePatch(18, 14)},
      {"walk_1.png", sprite(16, 16, 2, 120)},    {"walk_2.png", sprite(16, 16, 2, 121)},
      {"walk_3.png", sprite(16, 16, 2, 122)},    {"gem.png", sprite(20, 20, 4, 200)},
      {"gem_copy.png", sprite(20, 20, 4, 200)},  {"tile.bmp", tile},
      {"sub/inner.png", sprite(10, 24, 1, 230)},
  };
}

// Writes the sources to disk, with the extension choosing the encoding: BMP without alpha for
// .bmp, an RGBA PNG for anything else. A .bmp source must therefore be fully opaque to compare
// equal later.
void writeFolder(const fs::path& dir, const std::vector<Source>& sources) {
  for (const Source& s : sources) {
    const fs::path path = dir / s.name;
    // Names may hold a subfolder, which has to exist before the file is written.
    fs::create_directories(path.parent_path());
    if (path.extension() == ".bmp") {
      Bytes rgb;
      for (size_t i = 0; i < s.pixels.rgba.size(); i += 4)
        rgb.insert(rgb.end(), {s.pixels.rgba[i], s.pixels.rgba[i + 1], s.pixels.rgba[i + 2]});
      fixtures::writeFile(path, fixtures::makeBmp24(s.pixels.width, s.pixels.height, rgb));
    } else {
      fixtures::writeFile(path, fixtures::makeRgbaPng(s.pixels.width, s.pixels.height, s.pixels.rgba));
    }
  }
}

// ---- Running in-process -------------------------------------------------------------------

// Standard output or error sent to a scratch file while it lives.
class Captured {
 public:
  // Takes descriptor 1 or 2. Working on the descriptor rather than on a C++ stream buffer also
  // catches what is written through stdio or directly to the descriptor.
  explicit Captured(int fd) : fd_(fd), file_(std::tmpfile()) {
    // Text already buffered belongs to the real stream, so it is flushed before the descriptor is
    // pointed at the scratch file.
    std::fflush(fd == 1 ? stdout : stderr);
    // The duplicate keeps the real stream open while the descriptor is redirected; release() puts
    // it back from here.
    saved_ = ::dup(fd);
    ::dup2(::fileno(file_), fd);
  }
  // Restores the stream when the object dies without an explicit release(); after one, this does
  // nothing more.
  ~Captured() { release(); }
  // Ends the capture and returns the text. The order matters: flush into the scratch file, restore
  // the descriptor, then read the file back.
  std::string release() {
    // A negative saved_ means the stream is already restored and the file closed, so a further
    // call just returns the text kept from the first.
    if (saved_ < 0) return text_;
    // Buffered output must reach the scratch file while the descriptor still points there; flushed
    // later, it would land on the real stream and be absent from the text.
    std::fflush(fd_ == 1 ? stdout : stderr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
    // The duplicated descriptor shares its file offset with file_, which now stands at the end of
    // what was written.
    std::rewind(file_);
    // The character is held as an int so that a byte of value 255 is not taken for EOF.
    for (int c; (c = std::fgetc(file_)) != EOF;) text_ += static_cast<char>(c);
    std::fclose(file_);
    return text_;
  }

 private:
  int fd_;
  // Owned from construction until release() closes it.
  std::FILE* file_;
  // The real stream's duplicate while capturing, -1 once it has been restored.
  int saved_ = -1;
  std::string text_;
};

// What one in-process run came to. A run that returned has ok set; one that threw has a refusal, a
// fault or both, and a fault outweighs a refusal when the results are judged.
struct Outcome {
  bool ok = false;
  // Also filled for an internal failure, in which case fault is set as well.
  std::string refusal;  // the error's message when refused
  std::string fault;    // what is wrong with the run; "" when nothing
  std::string out, err;
  // As parsed from the arguments; still the defaults if parsing itself threw.
  vorpak::Options options;
};

// Runs the program's parser and its work in this process and turns exceptions into an Outcome. An
// Error counts as a refusal unless its kind is Enforcement or Unexpected, which mean the program
// tripped over itself and are faults whatever their message says.
Outcome runInProcess(const std::vector<std::string>& args) {
  Outcome o;
  // Declared outside the try block, so both streams stay captured while a handler runs.
  Captured out(1), err(2);
  try {
    o.options = cli::parseOptions(args);
    run::run(o.options);
    // Reached only if neither parsing nor running threw.
    o.ok = true;
  } catch (const vorpak::Error& e) {
    o.refusal = e.message;
    if (e.kind == vorpak::ErrorKind::Enforcement || e.kind == vorpak::ErrorKind::Unexpected)
      o.fault =
          std::string("an internal failure, not a refusal: ") + vorpak::kindName(e.kind) + ": " + e.message;
  } catch (const std::exception& e) {
    o.fault = std::string("an exception escaped the program's error type: ") + e.what();
  }
  // Released before returning, so that what the test prints afterwards goes to the real streams
  // again.
  o.out = out.release();
  o.err = err.release();
  return o;
}

// ---- Reading what a run wrote -------------------------------------------------------------

struct Frame {
  // The name as the data file gives it; for CSS it is the class, without the extension.
  std::string name;
  std::string picture;             // file name of its page's picture
  // For a turned frame the picture holds h x w pixels at (x, y): a 36 x 7 region stands there as 7
  // x 36.
  int x = 0, y = 0, w = 0, h = 0;  // the kept region in the picture, unturned size
  vorpak::Turn turn = vorpak::Turn::None;
  // Where the kept region starts in the prepared source, and that source's full size. With nothing
  // trimmed the offsets are 0 and the size equals w x h.
  int offsetX = 0, offsetY = 0, sourceW = 0, sourceH = 0;
  std::optional<fixtures::CheckedMesh> mesh = std::nullopt;  // --mesh: vertices (source) and triangles
  std::vector<std::array<double, 2>> uv = {};                // verticesUV
};

// The per-page files of a data format: <stem><suffix><ext>, or <stem><suffix>_<k><ext>.
std::vector<fs::path> pageFiles(const fs::path& dir, const std::string& base, const std::string& ext) {
  // The unnumbered file wins if it exists; numbered pages are looked for only without it. Counting
  // starts at 0 and stops at the first gap. With no file at all the list is empty, and checkSet
  // later reports the images as having no frame.
  if (fs::exists(dir / (base + ext))) return {dir / (base + ext)};
  std::vector<fs::path> files;
  for (int k = 0; fs::exists(dir / (base + "_" + std::to_string(k) + ext)); ++k)
    files.push_back(dir / (base + "_" + std::to_string(k) + ext));
  return files;
}

// Builds a Frame from one JSON entry, whichever JSON layout it came from; the caller supplies the
// name and picture because the layouts keep them in different places. A true `rotated` means
// clockwise here, unlike the CSV table's flag.
Frame jsonFrame(const std::string& name, const nlohmann::json& f, const std::string& picture) {
  Frame fr{name,
           picture,
           f["frame"]["x"],
           f["frame"]["y"],
           f["frame"]["w"],
           f["frame"]["h"],
           f["rotated"].get<bool>() ? vorpak::Turn::Clockwise : vorpak::Turn::None,
           f["spriteSourceSize"]["x"],
           f["spriteSourceSize"]["y"],
           f["sourceSize"]["w"],
           f["sourceSize"]["h"]};
  // Entries without vertices leave the mesh unset, which checkSet reports as "no mesh" when the
  // run asked for one.
  if (f.contains("vertices")) {
    fr.mesh.emplace();
    for (const auto& v : f["vertices"]) fr.mesh->vertices.push_back({v[0], v[1]});
    for (const auto& t : f["triangles"]) fr.mesh->triangles.push_back({t[0], t[1], t[2]});
    for (const auto& v : f["verticesUV"]) fr.uv.push_back({v[0], v[1]});
  }
  return fr;
}

// Drops each escaping backslash and keeps the character after it: `button\.9` becomes `button.9`.
// A lone backslash at the very end stays. Only single-character escapes are undone, not
// hexadecimal ones.
std::string cssUnescape(const std::string& text) {
  std::string out;
  for (size_t k = 0; k < text.size(); ++k)
    out += text[k] == '\\' && k + 1 < text.size() ? text[++k] : text[k];
  return out;
}

// Reads a CSS length; std::stoi stops at the unit, so `-40px` gives -40. Text that does not begin
// with a number throws.
int px(const std::string& text) { return text == "0" ? 0 : std::stoi(text); }

// The frames of one set of files, read from the first data file the run wrote that this test
// reads (JSON, the template's JSON, XML, CSS, the CSV table), with the format's name.
std::pair<std::string, std::vector<Frame>> readFrames(const fs::path& dir, const std::string& stem,
                                                      const vorpak::Options& options) {
  // When a run writes several formats, only one is read: the order of the checks below decides,
  // not the order on the command line. A pair of xml and template, say, is judged by the
  // template's JSON.
  std::set<std::string> chosen;
  for (const formats::Format* f : options.data.formats) chosen.insert(std::string(f->name));
  std::vector<Frame> frames;
  // Reads pages whose `meta` names one picture per file. In the array layout each frame carries
  // its own file name; in the hash layout the name is the key.
  const auto jsonPages = [&](const std::vector<fs::path>& files, bool array) {
    for (const fs::path& file : files) {
      const auto doc = nlohmann::json::parse(fixtures::readText(file));
      const std::string picture = doc["meta"]["image"];
      if (array)
        for (const auto& f : doc["frames"]) frames.push_back(jsonFrame(f["filename"], f, picture));
      else
        for (const auto& [name, f] : doc["frames"].items()) frames.push_back(jsonFrame(name, f, picture));
    }
  };
  if (chosen.count("json-hash")) {
    jsonPages(pageFiles(dir, stem, ".json"), false);
    return {"json-hash", frames};
  }
  if (chosen.count("json-array")) {
    jsonPages(pageFiles(dir, stem + "_array", ".json"), true);
    return {"json-array", frames};
  }
  // One file covers all pages here, so the picture's name comes from each texture and not from
  // `meta`.
  if (chosen.count("json-multi")) {
    const auto doc = nlohmann::json::parse(fixtures::readText(dir / (stem + "_multi.json")));
    for (const auto& texture : doc["textures"])
      for (const auto& f : texture["frames"]) frames.push_back(jsonFrame(f["filename"], f, texture["image"]));
    return {"json-multi", frames};
  }
  // Templates are not among the named formats, so they are recognised by the option itself. The
  // `_json-hash` suffix matches the template file that the test passes, json-hash.json.mustache;
  // another template would need another suffix here.
  if (!options.data.templates.empty()) {
    jsonPages(pageFiles(dir, stem + "_json-hash", ".json"), false);
    return {"template", frames};
  }
  if (chosen.count("xml")) {
    const std::regex atlas(R"re(<TextureAtlas imagePath="([^"]*)")re");
    // The four frame attributes form one optional group: they match together or not at all, so
    // testing the first of them is enough to tell whether an image was trimmed.
    const std::regex sub(
        R"re(<SubTexture name="([^"]*)" x="(-?\d+)" y="(-?\d+)" width="(\d+)" height="(\d+)"(?: frameX="(-?\d+)" frameY="(-?\d+)" frameWidth="(\d+)" frameHeight="(\d+)")?)re");
    for (const fs::path& file : pageFiles(dir, stem, ".xml")) {
      const std::string text = fixtures::readText(file);
      std::smatch m;
      // A file without the atlas element adds no frames, and its images then show up as missing.
      if (!std::regex_search(text, m, atlas)) continue;
      const std::string picture = m[1];
      for (auto it = std::sregex_iterator(text.begin(), text.end(), sub); it != std::sregex_iterator();
           ++it) {
        const std::smatch& s = *it;
        Frame f{s[1], picture, std::stoi(s[2]), std::stoi(s[3]), std::stoi(s[4]), std::stoi(s[5])};
        const bool trimmed = s[6].matched;
        // The format stores the offset negated: frameX="-2" means that the kept region starts at x
        // = 2 of the original.
        f.offsetX = trimmed ? -std::stoi(s[6]) : 0;
        f.offsetY = trimmed ? -std::stoi(s[7]) : 0;
        // Without frame attributes nothing was cut away, so the original is as large as the
        // region.
        f.sourceW = trimmed ? std::stoi(s[8]) : f.w;
        f.sourceH = trimmed ? std::stoi(s[9]) : f.h;
        frames.push_back(f);
      }
    }
    return {"xml", frames};
  }
  if (chosen.count("css")) {
    const std::string text = fixtures::readText(dir / (stem + ".css"));
    // One rule per line is expected. The groups are the class, width, height, the paddings top,
    // right, bottom and left, the picture, and the background position x and y.
    const std::regex rule(
        R"re(^\.(\S+) \{.* width: (\S+); height: (\S+); padding: (\S+) (\S+) (\S+) (\S+); background: url\("([^"]*)"\) (\S+) (\S+) no-repeat)re");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, rule)) continue;
      // The background is shifted left and up to bring the image into view, so its position is the
      // negative of the region's place in the picture.
      Frame f{cssUnescape(m[1]), m[8], -px(m[9]), -px(m[10]), px(m[2]), px(m[3])};
      // Padding stands in for what trimming removed: top and left are the offsets, and all four
      // sides restore the original size. A 36 x 7 region padded 3, 2, 2, 2 gives 2 + 36 + 2 = 40
      // by 3 + 7 + 2 = 12.
      f.offsetY = px(m[4]);
      f.offsetX = px(m[7]);
      f.sourceW = f.offsetX + f.w + px(m[5]);
      f.sourceH = f.offsetY + f.h + px(m[6]);
      frames.push_back(f);  // named by class: the extension is matched up by the caller
    }
    return {"css", frames};
  }
  if (chosen.count("csv")) {
    std::string picture;
    // The table does not name its picture, and the extension depends on the image format, so the
    // file is found by its stem.
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().stem() == stem + "_atlas") picture = entry.path().filename();
    std::istringstream lines(fixtures::readText(dir / (stem + "_assign.csv")));
    std::string line;
    std::getline(lines, line);  // W,H,N
    // The name takes as much as it can while five fields remain at the end of the line, so a name
    // holding commas is read whole: `a,b.png,1,2,3,4,0` names `a,b.png`. The optional \r is there
    // because std::getline leaves it on lines ending in CRLF.
    const std::regex row(R"re(^(.*),(\d+),(\d+),(\d+),(\d+),([01])\r?$)re");
    while (std::getline(lines, line)) {
      std::smatch m;
      if (!std::regex_match(line, m, row)) continue;
      // In this table the flag 1 means turned anticlockwise; width and height are read as the
      // unturned size, like those of the other formats.
      Frame f{m[1],
              picture,
              std::stoi(m[2]),
              std::stoi(m[3]),
              std::stoi(m[4]),
              std::stoi(m[5]),
              m[6] == "1" ? vorpak::Turn::Anticlockwise : vorpak::Turn::None};
      // The table has no columns for trimming, so the original is taken to be exactly the region.
      f.sourceW = f.w;
      f.sourceH = f.h;
      frames.push_back(f);
    }
    return {"csv", frames};
  }
  // An empty format name tells checkSet that none of the chosen formats can be read here, which it
  // reports as a fault.
  return {"", frames};
}

struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
};

// Decodes by file extension to four 8-bit channels, so that the comparison needs no knowledge of
// the image format. Data that does not decode gives nullopt, not an exception, for checkSet to
// report with the frame's name.
std::optional<Picture> decodePicture(const fs::path& path) {
  const Bytes file = fixtures::readFile(path);
  Picture p;
  if (path.extension() == ".avif") {
    try {
      const avifread::Rgba8 decoded = avifread::decode(file);
      p.w = static_cast<int>(decoded.width);
      p.h = static_cast<int>(decoded.height);
      p.rgba = decoded.rgba;
    } catch (const std::runtime_error&) {
      return std::nullopt;
    }
  } else if (path.extension() == ".webp") {
    uint8_t* data = WebPDecodeRGBA(file.data(), file.size(), &p.w, &p.h);
    if (!data) return std::nullopt;
    // The decoder owns its buffer: the pixels are copied out first and the buffer is handed back
    // to the library that allocated it.
    p.rgba.assign(data, data + static_cast<size_t>(p.w) * p.h * 4);
    WebPFree(data);
  } else {
    int channels = 0;
    // The final 4 asks for RGBA whatever the file stores, so a picture saved without alpha or with
    // a palette compares in the same layout; `channels` receives the file's own count.
    uint8_t* data =
        stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &p.w, &p.h, &channels, 4);
    if (!data) return std::nullopt;
    p.rgba.assign(data, data + static_cast<size_t>(p.w) * p.h * 4);
    stbi_image_free(data);
  }
  return p;
}

// ---- The source as prepared ---------------------------------------------------------------

vorpak::Pixels prepared(const Source& source, const vorpak::Options& options, int64_t scale) {
  // Starts from a copy and applies the steps in a fixed order: marks off, scale, premultiply.
  // Scaling with the marks still on would blend the border into the picture, and premultiplying
  // before scaling would give different rounded values.
  vorpak::Pixels p = source.pixels;
  // Copies rows 1 to h - 2 and, of each, columns 1 to w - 2, so the 18 x 14 button becomes 16 x
  // 12.
  if (options.prepare.ninePatch && source.name.ends_with(".9.png")) {
    vorpak::Pixels inner{p.width - 2, p.height - 2, {}};
    for (int y = 1; y + 1 < p.height; ++y)
      inner.rgba.insert(inner.rgba.end(), p.rgba.begin() + (static_cast<size_t>(y) * p.width + 1) * 4,
                        p.rgba.begin() + (static_cast<size_t>(y) * p.width + p.width - 1) * 4);
    p = std::move(inner);
  }
  // The program's own scaler makes the expected pixels, so this test checks where scaled pixels
  // end up, not how good the scaling is.
  if (scale != prepare::kScaleUnit) p = prepare::scalePixels(p, scale);
  // Adding 127 before dividing by 255 rounds to the nearest value: colour 150 at alpha 100 is
  // 15127 / 255 = 59, where plain division would give 58. Colours under alpha 0 become 0.
  if (options.prepare.premultiply)
    for (size_t i = 0; i < p.rgba.size(); i += 4)
      for (size_t c = 0; c < 3; ++c)
        p.rgba[i + c] = static_cast<uint8_t>((p.rgba[i + c] * p.rgba[i + 3] + 127) / 255);
  return p;
}

// A bled transparent pixel takes its colour from the visible pixels next to it (their mean):
// each channel lies within their range, give or take `slack`. True as well when it has no
// visible neighbour.
bool bledFromNeighbours(const Picture& page, int x, int y, int slack) {
  const uint8_t* p = &page.rgba[(static_cast<size_t>(y) * page.w + x) * 4];
  // Started the wrong way round, so that the first visible neighbour sets both ends of the range.
  int low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
  bool visible = false;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      // Neighbours are looked up on the whole page, not just inside the frame, since a bled colour
      // may come from an image packed alongside.
      if (x + dx < 0 || y + dy < 0 || x + dx >= page.w || y + dy >= page.h) continue;
      const uint8_t* q = &page.rgba[(static_cast<size_t>(y + dy) * page.w + x + dx) * 4];
      // Passes over transparent neighbours, and the pixel itself, which the caller knows to be
      // transparent.
      if (q[3] == 0) continue;
      visible = true;
      for (int c = 0; c < 3; ++c)
        low[c] = std::min<int>(low[c], q[c]), high[c] = std::max<int>(high[c], q[c]);
    }
  // With no visible neighbour the loop does not run and the answer is true. Otherwise the slack
  // widens the range at both ends: visible values 40 to 60 with slack 8 accept 32 to 68.
  for (int c = 0; c < 3 && visible; ++c)
    if (p[c] + slack < low[c] || p[c] > high[c] + slack) return false;
  return true;
}

// The name the data files give a source, and whether this run loads it.
std::optional<std::string> listedName(const Source& s, const vorpak::Options& options) {
  // Images in subfolders are loaded only under --recursive, so without it a frame for
  // sub/inner.png counts as naming no image of the folder.
  if (!options.scan.recursive && s.name.find('/') != std::string::npos) return std::nullopt;
  // The six characters of `.9.png` give way to `.png`: button.9.png is listed as button.png.
  // Without --nine-patch it is an ordinary image and keeps its name.
  if (options.prepare.ninePatch && s.name.ends_with(".9.png"))
    return s.name.substr(0, s.name.size() - 6) + ".png";
  return s.name;
}

// Cuts at the last dot only, so `button.9.png` gives `button.9`; a name without a dot is returned
// whole.
std::string classOf(const std::string& name) { return name.substr(0, name.rfind('.')); }

// What is wrong with one set of files, or "".
std::string checkSet(const fs::path& dir, const std::string& stem, int64_t scale,
                     const vorpak::Options& options, const std::vector<Source>& sources) {
  const auto [format, frames] = readFrames(dir, stem, options);
  if (format.empty()) return "no data file this test reads";
  // Keyed by the name the data file should use, and by class for CSS, whose rules have no
  // extension. The pointers refer into `sources`, which must outlive this call.
  std::map<std::string, const Source*> expected;
  for (const Source& s : sources)
    if (const auto name = listedName(s, options)) expected[format == "css" ? classOf(*name) : *name] = &s;
  std::set<std::string> seen;
  // Pictures decoded so far, by file name, since many frames share a page.
  std::map<std::string, Picture> pictures;
  // Quantizing loses colours even in a lossless format, so it relaxes the comparison just as a
  // lossy encoder does.
  const bool lossy =
      options.picture.quantize ||
      (options.picture.imageFormat == vorpak::ImageFormat::Webp && !options.picture.webpLossless) ||
      (options.picture.imageFormat == vorpak::ImageFormat::Avif && !options.picture.avifLossless);
  // The polygon packer draws each image only inside its mesh: what lies outside is left clear.
  const bool clearRgbFree = options.picture.bleed || options.picture.quantize ||
                            options.pack.packer == vorpak::PackerKind::Polygon ||
                            options.picture.imageFormat != vorpak::ImageFormat::Png;
  for (const Frame& f : frames) {
    const std::string where = format + " frame `" + f.name + "'";
    const auto source = expected.find(f.name);
    if (source == expected.end()) return where + " names no image of the folder";
    if (!seen.insert(f.name).second) return where + " is listed twice";
    if (!pictures.count(f.picture)) {
      const auto picture = decodePicture(dir / f.picture);
      if (!picture) return where + ": its picture `" + f.picture + "' is missing or does not decode";
      pictures[f.picture] = *picture;
    }
    const Picture& page = pictures[f.picture];
    // Made anew for each frame from the source in memory, never from the written folder, so the
    // comparison does not depend on the program's own reading of files.
    const vorpak::Pixels want = prepared(*source->second, options, scale);
    if (f.sourceW != want.width || f.sourceH != want.height)
      return where + ": original " + std::to_string(f.sourceW) + "x" + std::to_string(f.sourceH) +
             ", the prepared source is " + std::to_string(want.width) + "x" + std::to_string(want.height);
    // Checked before pixels are compared, because the loops below index the source at these
    // offsets without further tests.
    if (f.offsetX < 0 || f.offsetY < 0 || f.offsetX + f.w > want.width || f.offsetY + f.h > want.height)
      return where + ": kept region outside the original";
    // A quarter turn swaps the sides, so the region's footprint on the page is h x w. As with the
    // offsets, the bounds must hold before the page is indexed.
    const bool turned = f.turn != vorpak::Turn::None;
    const int standW = turned ? f.h : f.w, standH = turned ? f.w : f.h;
    if (f.x < 0 || f.y < 0 || f.x + standW > page.w || f.y + standH > page.h)
      return where + " lies outside its page";
    // What trimming cut away must be transparent.
    for (int y = 0; y < want.height; ++y)
      for (int x = 0; x < want.width; ++x)
        if ((x < f.offsetX || y < f.offsetY || x >= f.offsetX + f.w || y >= f.offsetY + f.h) &&
            want.rgba[(static_cast<size_t>(y) * want.width + x) * 4 + 3] >
                (options.prepare.trimAlpha ? *options.prepare.trimAlpha : 0))
          return where + ": a visible pixel was cut off at " + std::to_string(x) + "," + std::to_string(y);
    if (options.prepare.mesh) {
      // A pixel is visible when its alpha is strictly above the threshold. The same rule decides
      // above what trimming may cut, so mesh and trim are judged alike.
      const int threshold = options.prepare.trimAlpha.value_or(0);
      const auto visible = [&](int x, int y) {
        return want.rgba[(static_cast<size_t>(y) * want.width + x) * 4 + 3] > threshold;
      };
      // A mesh tolerance of 2 is assumed when the run does not set one. Vertices are checked
      // against the whole prepared source and the UVs against the frame's place on the page, hence
      // both the offsets and the position are passed.
      const std::string faults =
          !f.mesh ? "no mesh"
                  : fixtures::frameMeshFaults(*f.mesh, f.uv, want.width, want.height, visible,
                                              options.prepare.meshTolerance.value_or(2), f.offsetX, f.offsetY,
                                              f.x, f.y, f.h, f.turn == vorpak::Turn::Clockwise);
      if (!faults.empty()) return where + ": its mesh: " + faults;
    }
    double sum = 0;
    int worst = 0, compared = 0;
    for (int i = 0; i < f.h; ++i)
      for (int j = 0; j < f.w; ++j) {
        // Maps column j and row i of the unturned region to its place on the page. In a 36 x 7
        // region, pixel (0, 0) lands at (6, 0) when turned clockwise and at (0, 35) when turned
        // anticlockwise.
        int ax = j, ay = i;
        if (f.turn == vorpak::Turn::Anticlockwise) ax = i, ay = f.w - 1 - j;
        if (f.turn == vorpak::Turn::Clockwise) ax = f.h - 1 - i, ay = j;
        const uint8_t* got = &page.rgba[(static_cast<size_t>(f.y + ay) * page.w + f.x + ax) * 4];
        const uint8_t* exp =
            &want.rgba[(static_cast<size_t>(f.offsetY + i) * want.width + f.offsetX + j) * 4];
        // Where the source is transparent and the run may alter or clear hidden colours, only
        // alpha is compared. A PNG written without those options must keep hidden colours as well.
        const size_t from = exp[3] == 0 && clearRgbFree ? 3 : 0;
        // The polygon packer gives what lies outside a frame's mesh to its neighbours.
        if (options.pack.packer == vorpak::PackerKind::Polygon && exp[3] == 0 && f.mesh &&
            fixtures::trianglesAt(*f.mesh, f.offsetX + j + 0.5, f.offsetY + i + 0.5, true) == 0)
          continue;
        // Counts pixels, not channels. A pixel compared by alpha alone still weighs as four
        // channels in the mean, the three colours adding nothing.
        ++compared;
        // Looks at the page's pixel rather than the source's, since bleeding changes colours that
        // the comparison below skips. The slack is wider for lossy pictures, whose visible
        // neighbours have themselves been altered.
        if (options.picture.bleed && exp[3] == 0 && got[3] == 0 &&
            !bledFromNeighbours(page, f.x + ax, f.y + ay, lossy ? 48 : 8))
          return where + ": pixel " + std::to_string(j) + "," + std::to_string(i) +
                 " is transparent beside visible pixels but took none of their colours under --bleed";
        for (size_t c = from; c < 4; ++c) {
          // Widened to int first, so that the difference may go negative before std::abs.
          const int d = std::abs(int{got[c]} - int{exp[c]});
          if (d != 0 && !lossy)
            return where + ": pixel " + std::to_string(j) + "," + std::to_string(i) + " channel " +
                   std::to_string(c) + " is " + std::to_string(got[c]) + ", the source as prepared has " +
                   std::to_string(exp[c]);
          // Lossless runs have returned by now at the first difference, so these totals grow only
          // for lossy ones.
          sum += d;
          worst = std::max(worst, d);
        }
      }
    // Guards the division when no pixel was compared. For 36 x 7 = 252 pixels the limit of 16
    // below is passed once the differences add up to more than 252 * 4 * 16 = 16128.
    const double mean = compared > 0 ? sum / (4.0 * compared) : 0;
    // On these patterns (every pixel differs from its neighbours) a frame drawn one pixel off
    // or turned the wrong way differs by far more on average than the lossy encoders do.
    if (lossy && mean > 16)
      return where + ": differs from the source as prepared by " + std::to_string(mean) + " on average, " +
             std::to_string(worst) + " at most";
  }
  // The loop above catches unknown and repeated names; this catches missing ones. Images that
  // share pixels under --alias each need a frame of their own.
  for (const auto& [name, source] : expected)
    if (!seen.count(name)) return format + " lists no frame for `" + name + "'";
  return "";
}

// Checks the set of files of each scale in turn and returns the first fault, prefixed with the
// set's stem. It is meant for runs that succeeded, with the options that parseOptions returned for
// them.
std::string checkRun(const fs::path& out, const vorpak::Options& options,
                     const std::vector<Source>& sources) {
  // No --scale means one set at full size; kScaleUnit is the value at which prepared() leaves the
  // pixels alone.
  const std::vector<int64_t> scales =
      options.prepare.scales.empty() ? std::vector<int64_t>{prepare::kScaleUnit} : options.prepare.scales;
  for (const int64_t scale : scales) {
    // The scale enters the stem only when there is more than one; a single scale writes under the
    // plain stem.
    const std::string stem = options.prepare.scales.size() > 1
                                 ? *options.data.stem + "@" + prepare::scaleText(scale) + "x"
                                 : *options.data.stem;
    if (std::string fault = checkSet(out, stem, scale, options, sources); !fault.empty())
      return stem + ": " + fault;
  }
  return "";
}

// ---- The table ----------------------------------------------------------------------------

struct Tried {
  // Row labels joined by " + ", the key by which kKnownFaults and kMustWork are looked up.
  std::string labels;
  // Whether the run returned normally; it stays true if its files then turn out to be wrong, which
  // only fault tells.
  bool works = false;
  std::string refusal;
  // Empty when the run worked and agreed, or was refused properly; anything else fails the test
  // unless kKnownFaults lists the labels.
  std::string fault;
};

TEST(OptionPairs, EveryLongOptionHasARowOrAReason) {
  // The options are read from the source text, so a new one is noticed without being registered
  // here.
  const std::string text = fixtures::readText(fs::path(VORPAK_SOURCE_ROOT) / "src/cli/long_options.cpp");
  const std::string table = text.substr(text.find("kLongOptions[]"));
  // Relies on the table's layout: each entry on a new line, indented by four spaces, its quoted
  // name first. An entry formatted differently would go unseen.
  const std::regex name(R"re(\n    \{"([a-z0-9-]+)",)re");
  std::set<std::string> options;
  for (auto it = std::sregex_iterator(table.begin(), table.end(), name); it != std::sregex_iterator(); ++it)
    options.insert((*it)[1]);
  // Keeps the test from passing on an empty list when the pattern no longer fits the table.
  ASSERT_GT(options.size(), 20u) << "the option list was not found in long_options.cpp";
  for (const std::string& option : options) {
    // Compares the whole argument, or up to the `=`, so that `--pivot` is not considered covered
    // by a row that only uses `--pivots`.
    const bool inRow = std::any_of(kRows.begin(), kRows.end(), [&](const Row& row) {
      return std::any_of(row.args.begin(), row.args.end(), [&](const std::string& arg) {
        return arg == "--" + option || arg.starts_with("--" + option + "=");
      });
    });
    EXPECT_TRUE(inRow || kNoRow.count(option))
        << "--" << option << " has no row in kRows and no reason in kNoRow";
  }
}

TEST(OptionPairs, EachPairWorksAndAgreesOrIsRefusedBeforeAnyFile) {
  fixtures::TempDir scratch;
  const fs::path in = scratch / "art";
  const std::vector<Source> sources = folderSources();
  writeFolder(in, sources);
  const fs::path pivots = scratch / "pivots.txt";
  // A single line, `wide.png,0.5,1`, giving one image of the folder a pivot of its own.
  fixtures::writeFile(pivots,
                      Bytes{'w', 'i', 'd', 'e', '.', 'p', 'n', 'g', ',', '0', '.', '5', ',', '1', '\n'});
  const std::string tmpl = std::string(VORPAK_SOURCE_ROOT) + "/examples/templates/json-hash.json.mustache";

  // Each row alone, then with each later row, so a pair comes up once and in table order. Three
  // rows would give 0, 0+1, 0+2, 1, 1+2, 2; n rows give n + n(n - 1) / 2 runs.
  std::vector<std::vector<size_t>> combinations;
  for (size_t a = 0; a < kRows.size(); ++a) {
    combinations.push_back({a});
    for (size_t b = a + 1; b < kRows.size(); ++b) combinations.push_back({a, b});
  }
  std::vector<Tried> results;
  int counter = 0;
  for (const std::vector<size_t>& rows : combinations) {
    Tried tried;
    // The argument list begins with the program's name, as on a real command line.
    std::vector<std::string> args = {"vorpak"};
    for (const size_t r : rows) {
      tried.labels += (tried.labels.empty() ? "" : " + ") + kRows[r].label;
      for (const std::string& arg : kRows[r].args)
        args.push_back(arg == kTemplateFile ? tmpl : arg == kPivotsFile ? pivots.string() : arg);
    }
    // A new folder for each run, so that the check for files left by a refused run and the effect
    // of --if-changed do not depend on earlier runs.
    const fs::path out = scratch / ("out" + std::to_string(counter++));
    // Made beforehand because the emptiness check after a refusal needs a directory to look into.
    fs::create_directories(out);
    args.insert(args.end(), {"--output", out.string(), in.string()});
    const Outcome o = runInProcess(args);
    tried.works = o.ok;
    tried.refusal = o.refusal;
    tried.fault = o.fault;
    // A run that returned is judged by its files. One that threw is judged by its message and by
    // the folder it left, unless runInProcess has already found a fault.
    if (o.ok) {
      tried.fault = checkRun(out, o.options, sources);
    } else if (tried.fault.empty()) {
      if (o.refusal.empty() || o.refusal.find('\n') != std::string::npos)
        tried.fault = "refused without a one-line message: `" + o.refusal + "'";
      else if (!fs::is_empty(out))
        tried.fault = "refused (" + o.refusal + ") after writing " +
                      fs::begin(fs::directory_iterator(out))->path().filename().string();
    }
    results.push_back(tried);
    // Removed at once, so the scratch space holds the output of one run at a time.
    fs::remove_all(out);
  }

  std::ostringstream summary;
  size_t working = 0, refused = 0;
  for (const Tried& t : results) {
    // Faulty runs count neither as working nor as refused; the summary derives their number from
    // what is left.
    if (!t.fault.empty()) continue;
    t.works ? ++working : ++refused;
  }
  summary << "Option pairs: " << working << " work, " << refused << " refused, "
          << results.size() - working - refused << " faulty, of " << results.size() << "\n";
  for (const Tried& t : results)
    summary << (t.fault.empty() ? (t.works ? "  works    " : "  refused  ") : "  FAULT    ") << t.labels
            << (t.fault.empty() ? (t.works ? "" : ": " + t.refusal) : ": " + t.fault) << "\n";
  // Printed before any expectation, so the full table is there even if an assertion below ends the
  // test early.
  std::cout << summary.str();

  for (const Tried& t : results) {
    // A listed pair is expected to fail: once its fault is gone, this check fails instead and asks
    // for the entry's removal.
    if (const auto known = kKnownFaults.find(t.labels); known != kKnownFaults.end())
      EXPECT_NE(t.fault, "") << t.labels << " agrees now (" << known->second
                             << "): take it out of kKnownFaults";
    else
      EXPECT_EQ(t.fault, "") << t.labels;
  }
  // The labels are joined here exactly as they were above, so a pair written in the other order
  // than the table's is not found.
  for (const std::vector<std::string>& pair : kMustWork) {
    std::string labels;
    for (const std::string& label : pair) labels += (labels.empty() ? "" : " + ") + label;
    const auto found =
        std::find_if(results.begin(), results.end(), [&](const Tried& t) { return t.labels == labels; });
    // Stops the test, since the next line dereferences the result; a misspelt or reordered label
    // ends up here.
    ASSERT_NE(found, results.end()) << "kMustWork names a combination the table does not have: " << labels;
    // Asks only that the run was not refused; whether its files agree has been checked in the loop
    // above.
    EXPECT_TRUE(found->works) << labels << " must work; refused: " << found->refusal;
  }
}

}  // namespace

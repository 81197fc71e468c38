// The JSON data files that PixiJS and Phaser load with their ordinary atlas loaders:
//
//   {"frames": {"<name>": FRAME, ...}, "meta": META}          json-hash   <stem>.json
//   {"frames": [{"filename": "<name>", FRAME...}, ...], "meta"} json-array  <stem>_array.json
//
// FRAME: "frame" {x, y, w, h} the image (without padding) in the atlas, w and h as it stands
// unturned; "rotated": stored turned a quarter clockwise (it then covers h x w pixels from
// x, y); "trimmed", "spriteSourceSize" {x, y, w, h} (the kept region within the original)
// and "sourceSize" {w, h} (the original). META: app, version, image (the atlas PNG's file
// name), format "RGBA8888", size {w, h}, scale "1". Frames come in byte order of names.
#include <nlohmann/json.hpp>

#include "formats/format.h"
#include "vorpak/version.h"

namespace formats {

namespace {

using Json = nlohmann::ordered_json;

Json frameFields(const vorpak::Assign& image, const vorpak::ImageFacts& facts) {
  return {
      {"frame", {{"x", imageLeft(image)}, {"y", imageTop(image)}, {"w", image.width}, {"h", image.height}}},
      {"rotated", image.rotated},
      {"trimmed", facts.trimmed},
      {"spriteSourceSize",
       {{"x", facts.offsetX}, {"y", facts.offsetY}, {"w", image.width}, {"h", image.height}}},
      {"sourceSize", {{"w", facts.sourceWidth}, {"h", facts.sourceHeight}}},
  };
}

Json meta(const AtlasData& data) {
  const vorpak::Page& page = data.sheet.pages.front();
  return {
      {"app", "vorpak"},
      {"version", vorpak::kVersion},
      {"image", data.pictures.front()},
      {"format", "RGBA8888"},
      {"size", {{"w", page.width}, {"h", page.height}}},
      {"scale", "1"},
  };
}

void writeJson(const std::string& path, const Json& document) {
  std::printf("    JSON: %s\n", path.c_str());
  // ensure_ascii off: UTF-8 names stay as they are; quotes, backslashes and control
  // characters are escaped.
  writeTextFile(path, document.dump(1, '\t', false) + "\n");
}

void writeHash(const AtlasData& data) {
  Json frames = Json::object();
  for (const vorpak::Assign* image : byName(data.sheet.images))
    frames[image->name] = frameFields(*image, data.sheet.factsOf(*image));
  writeJson(data.destination.file(".json"), {{"frames", frames}, {"meta", meta(data)}});
}

void writeArray(const AtlasData& data) {
  Json frames = Json::array();
  for (const vorpak::Assign* image : byName(data.sheet.images)) {
    Json frame = {{"filename", image->name}};
    frame.update(frameFields(*image, data.sheet.factsOf(*image)));
    frames.push_back(std::move(frame));
  }
  writeJson(data.destination.file("_array.json"), {{"frames", frames}, {"meta", meta(data)}});
}

// JSON text is UTF-8; a name that is not cannot be written faithfully.
std::string utf8Fault(const std::string& name) {
  for (size_t k = 0; k < name.size();) {
    const auto c = static_cast<unsigned char>(name[k]);
    const size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || k + length > name.size()) return "is not valid UTF-8";
    uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(name[k + i]);
      if ((next & 0xC0) != 0x80) return "is not valid UTF-8";
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return "is not valid UTF-8";
    k += length;
  }
  return {};
}

}  // namespace

extern const Format jsonHashFormat{"json-hash", writeHash, vorpak::Turn::Clockwise, utf8Fault};
extern const Format jsonArrayFormat{"json-array", writeArray, vorpak::Turn::Clockwise, utf8Fault};

}  // namespace formats

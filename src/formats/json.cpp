// The JSON data files that PixiJS and Phaser load with their ordinary atlas loaders:
//
//   {"frames": {"<name>": FRAME, ...}, "meta": META}          json-hash   <stem>.json
//   {"frames": [{"filename": "<name>", FRAME...}, ...], "meta"} json-array  <stem>_array.json
//   {"textures": [{"image", "format", "size", "scale", "frames": [...]}, ...], "meta"}
//                                                              json-multi  <stem>_multi.json
//
// With several pages, json-hash and json-array write one file per page (<stem>_<k>.json,
// <stem>_array_<k>.json); json-multi (Phaser's multi-atlas) holds every page in one file.
//
// FRAME: "frame" {x, y, w, h} the image (without padding) in the atlas, w and h as it stands
// unturned; "rotated": stored turned a quarter clockwise (it then covers h x w pixels from
// x, y); "trimmed", "spriteSourceSize" {x, y, w, h} (the kept region within the original)
// and "sourceSize" {w, h} (the original). META: app, version, image (the atlas PNG's file
// name), format "RGBA8888", size {w, h}, scale 1 (a number, as in
// json-multi; PixiJS and Phaser read either form). Frames come in byte order of names.
#include <nlohmann/json.hpp>

#include "formats/format.h"
#include "platform/version.h"

namespace formats {

namespace {

using Json = nlohmann::ordered_json;

Json frameFields(const vorpak::Sprite& image, const vorpak::SpriteOrigin& facts) {
  return {
      {"frame", {{"x", imageLeft(image)}, {"y", imageTop(image)}, {"w", image.width}, {"h", image.height}}},
      {"rotated", image.rotated},
      {"trimmed", facts.trimmed},
      {"spriteSourceSize",
       {{"x", facts.offsetX}, {"y", facts.offsetY}, {"w", image.width}, {"h", image.height}}},
      {"sourceSize", {{"w", facts.sourceWidth}, {"h", facts.sourceHeight}}},
  };
}

Json pageSize(const vorpak::Page& page) { return {{"w", page.width}, {"h", page.height}}; }

Json meta(const AtlasData& data, int32_t page) {
  return {
      {"app", "vorpak"},
      {"version", vorpak::kVersion},
      {"image", data.pictures[static_cast<size_t>(page)]},
      {"format", "RGBA8888"},
      {"size", pageSize(data.sheet.pages[static_cast<size_t>(page)])},
      {"scale", 1},
  };
}

Json frameArray(const AtlasData& data, int32_t page) {
  Json frames = Json::array();
  for (const vorpak::Sprite* image : byName(data.sheet, page)) {
    Json frame = {{"filename", image->name}};
    frame.update(frameFields(*image, data.sheet.factsOf(*image)));
    frames.push_back(std::move(frame));
  }
  return frames;
}

Written writeJson(const std::string& path, const Json& document) {
  // ensure_ascii off: UTF-8 names stay as they are; quotes, backslashes and control
  // characters are escaped.
  writeTextFile(path, document.dump(1, '\t', false) + "\n");
  return {};
}

// One data file per page: <stem><suffix>.json, or <stem><suffix>_<k>.json with several pages.
std::string pageFile(const AtlasData& data, const std::string& suffix, int32_t page) {
  if (data.sheet.pages.size() == 1) return data.destination.file(suffix + ".json");
  return data.destination.file(suffix + "_" + std::to_string(page) + ".json");
}

std::vector<DataFile> hashFiles(const AtlasData& data) {
  std::vector<DataFile> files;
  for (int32_t page = 0; page < static_cast<int32_t>(data.sheet.pages.size()); ++page) {
    const std::string path = pageFile(data, "", page);
    files.push_back({"JSON", path, [&data, path, page] {
                       Json frames = Json::object();
                       for (const vorpak::Sprite* image : byName(data.sheet, page))
                         frames[image->name] = frameFields(*image, data.sheet.factsOf(*image));
                       return writeJson(path, {{"frames", frames}, {"meta", meta(data, page)}});
                     }});
  }
  return files;
}

std::vector<DataFile> arrayFiles(const AtlasData& data) {
  std::vector<DataFile> files;
  for (int32_t page = 0; page < static_cast<int32_t>(data.sheet.pages.size()); ++page) {
    const std::string path = pageFile(data, "_array", page);
    files.push_back(
        {"JSON", path, [&data, path, page] {
           return writeJson(path, {{"frames", frameArray(data, page)}, {"meta", meta(data, page)}});
         }});
  }
  return files;
}

// Phaser's multi-atlas: every page in one file, as "textures", each with its own frames.
Written writeMulti(const AtlasData& data, const std::string& path) {
  Json textures = Json::array();
  for (int32_t page = 0; page < static_cast<int32_t>(data.sheet.pages.size()); ++page)
    textures.push_back({{"image", data.pictures[static_cast<size_t>(page)]},
                        {"format", "RGBA8888"},
                        {"size", pageSize(data.sheet.pages[static_cast<size_t>(page)])},
                        {"scale", 1},
                        {"frames", frameArray(data, page)}});
  return writeJson(path,
                   {{"textures", textures}, {"meta", {{"app", "vorpak"}, {"version", vorpak::kVersion}}}});
}

std::vector<DataFile> multiFiles(const AtlasData& data) {
  const std::string path = data.destination.file("_multi.json");
  return {{"JSON", path, [&data, path] { return writeMulti(data, path); }}};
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

extern const Format jsonHashFormat{.name = "json-hash",
                                   .files = hashFiles,
                                   .turn = vorpak::Turn::Clockwise,
                                   .nameFault = utf8Fault,
                                   .recordsTrim = true};
extern const Format jsonArrayFormat{.name = "json-array",
                                    .files = arrayFiles,
                                    .turn = vorpak::Turn::Clockwise,
                                    .nameFault = utf8Fault,
                                    .recordsTrim = true};
extern const Format jsonMultiFormat{.name = "json-multi",
                                    .files = multiFiles,
                                    .turn = vorpak::Turn::Clockwise,
                                    .nameFault = utf8Fault,
                                    .recordsTrim = true};

}  // namespace formats

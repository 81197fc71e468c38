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
// name as a relative URL: urlReference percent-encodes "#", "?", "%" and the like), format
// "RGBA8888", size {w, h}, scale 1 (a number, as in json-multi; PixiJS and Phaser read either
// form; with --scale the factor, as 0.5). Frames come in byte order of names.
//
// With --pivot/--pivots a frame gets "anchor" {x, y} (fractions of the untrimmed image; PixiJS
// and Phaser read it); a nine-slice (--nine-patch) gets "borders" {left, top, right, bottom}
// (PixiJS) and "scale9Borders" {x, y, w, h}, the centre rectangle (Phaser). With --animations,
// json-hash gets "animations" {name: [frame names in frame order]} before "meta", for PixiJS's
// Spritesheet; json-array does not (PixiJS keys its frames by position, Phaser reads no
// animations from atlases). With --mesh a frame gets "vertices", "verticesUV" and "triangles"
// (formats/meshdata.h): [[x, y], ...], [[u, v], ...] and [[a, b, c], ...].
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "formats/escape.h"
#include "formats/format.h"
#include "formats/meshdata.h"
#include "platform/version.h"

namespace formats {

namespace {

using Json = nlohmann::ordered_json;

Json frameFields(const vorpak::SpriteSheet& sheet, const vorpak::Sprite& image) {
  const vorpak::SpriteOrigin facts = sheet.factsOf(image);
  Json fields = {
      {"frame", {{"x", imageLeft(image)}, {"y", imageTop(image)}, {"w", image.width}, {"h", image.height}}},
      {"rotated", image.rotated},
      {"trimmed", facts.trimmed},
      {"spriteSourceSize",
       {{"x", facts.offsetX}, {"y", facts.offsetY}, {"w", image.width}, {"h", image.height}}},
      {"sourceSize", {{"w", facts.sourceWidth}, {"h", facts.sourceHeight}}},
  };
  const vorpak::ImageMeta meta = sheet.metaOf(image);
  // PixiJS reads anchor (Texture.defaultAnchor), Phaser reads anchor or pivot.
  if (meta.pivot) fields["anchor"] = {{"x", meta.pivot->x}, {"y", meta.pivot->y}};
  if (const auto& s = meta.nineSlice) {
    // PixiJS: distances from each edge (Texture.defaultBorders); Phaser: the centre rectangle.
    fields["borders"] = {{"left", s->left}, {"top", s->top}, {"right", s->right}, {"bottom", s->bottom}};
    fields["scale9Borders"] = {{"x", s->left},
                               {"y", s->top},
                               {"w", int64_t{image.width} - s->left - s->right},
                               {"h", int64_t{image.height} - s->top - s->bottom}};
  }
  if (const std::optional<FrameMesh> m = frameMesh(sheet, image, vorpak::Turn::Clockwise)) {
    // [[x, y], ...] and [[a, b, c], ...]: whole coordinates as integers, others as the shortest
    // decimal of their double (meshdata.h makes that the mesh's own single-precision value).
    auto coordinate = [](double v) { return v == std::floor(v) ? Json(static_cast<int64_t>(v)) : Json(v); };
    auto points = [&](const std::vector<std::array<double, 2>>& list) {
      Json out = Json::array();
      for (const auto& [x, y] : list) out.push_back(Json::array({coordinate(x), coordinate(y)}));
      return out;
    };
    fields["vertices"] = points(m->vertices);
    fields["verticesUV"] = points(m->verticesUV);
    fields["triangles"] = m->triangles;
  }
  return fields;
}

// The animations with a frame on this page: name -> the page's frames in frame order, for
// PixiJS's Spritesheet.animations. An animation spanning pages lists on each page the frames
// that page holds.
Json animations(const AtlasData& data, int32_t page) {
  std::map<std::string, std::map<int32_t, std::string>> found;
  for (const vorpak::Sprite* image : byName(data.sheet, page))
    if (const vorpak::ImageMeta meta = data.sheet.metaOf(*image); !meta.animation.empty())
      found[meta.animation][meta.frame] = image->name;
  Json out = Json::object();
  for (const auto& [name, frames] : found) {
    Json list = Json::array();
    for (const auto& [frame, image] : frames) list.push_back(image);
    out[name] = std::move(list);
  }
  return out;
}

// The factor the pictures were made at (--scale): PixiJS takes it as the textures' resolution.
Json scaleOf(const vorpak::SpriteSheet& sheet) {
  if (sheet.scale == 1000000) return 1;
  return static_cast<double>(sheet.scale) / 1e6;
}

Json pageSize(const vorpak::Page& page) { return {{"w", page.width}, {"h", page.height}}; }

// Companion pages (--companion): "companions" {suffix: the page's picture for it}, which
// readers that do not know it pass over; in json-multi's textures also "normalMap", the normal
// map's page, which Phaser's multi-atlas loader links to the texture. Not in the copies naming
// GPU pages: Phaser's compressed multi-atlas loader (3.90, 4.3) never completes when a texture
// names a normalMap (and would hand its file's bytes on unparsed), so there the normal map is
// loaded as a texture of its own and set as the atlas's data source (README).
void addCompanions(Json& object, const AtlasData& data, int32_t page, bool normalMap) {
  if (data.companionSuffixes.empty()) return;
  Json pages = Json::object();
  for (size_t k = 0; k < data.companionSuffixes.size(); ++k) {
    pages[data.companionSuffixes[k]] = urlReference(data.companionPicture(k, page));
    if (normalMap && data.variant.empty() && data.companionSuffixes[k] == data.normalMap)
      object["normalMap"] = urlReference(data.companionPicture(k, page));
  }
  object["companions"] = std::move(pages);
}

Json meta(const AtlasData& data, int32_t page) {
  Json out = {
      {"app", "vorpak"},
      {"version", vorpak::kVersion},
      {"image", urlReference(data.pictures[static_cast<size_t>(page)])},
      {"format", "RGBA8888"},
      {"size", pageSize(data.side(page))},
      {"scale", scaleOf(data.sheet)},
  };
  addCompanions(out, data, page, false);
  return out;
}

Json frameArray(const AtlasData& data, int32_t page) {
  Json frames = Json::array();
  for (const vorpak::Sprite* image : byName(data.sheet, page)) {
    Json frame = {{"filename", image->name}};
    frame.update(frameFields(data.sheet, *image));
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
std::vector<DataFile> hashFiles(const AtlasData& data) {
  std::vector<DataFile> files;
  for (int32_t page = 0; page < static_cast<int32_t>(data.sheet.pages.size()); ++page) {
    const std::string path = pageFile(data, "", ".json", page);
    files.push_back({"JSON", path, [&data, path, page] {
                       Json frames = Json::object();
                       for (const vorpak::Sprite* image : byName(data.sheet, page))
                         frames[image->name] = frameFields(data.sheet, *image);
                       Json document = {{"frames", frames}};
                       if (Json found = animations(data, page); !found.empty())
                         document["animations"] = std::move(found);
                       document["meta"] = meta(data, page);
                       return writeJson(path, document);
                     }});
  }
  return files;
}

std::vector<DataFile> arrayFiles(const AtlasData& data) {
  std::vector<DataFile> files;
  for (int32_t page = 0; page < static_cast<int32_t>(data.sheet.pages.size()); ++page) {
    const std::string path = pageFile(data, "_array", ".json", page);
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
  for (int32_t page = 0; page < static_cast<int32_t>(data.sheet.pages.size()); ++page) {
    Json texture = {{"image", urlReference(data.pictures[static_cast<size_t>(page)])}};
    addCompanions(texture, data, page, true);
    texture.update({{"format", "RGBA8888"},
                    {"size", pageSize(data.side(page))},
                    {"scale", scaleOf(data.sheet)},
                    {"frames", frameArray(data, page)}});
    textures.push_back(std::move(texture));
  }
  return writeJson(path,
                   {{"textures", textures}, {"meta", {{"app", "vorpak"}, {"version", vorpak::kVersion}}}});
}

std::vector<DataFile> multiFiles(const AtlasData& data) {
  const std::string path = data.destination.file("_multi" + data.variant + ".json");
  return {{"JSON", path, [&data, path] { return writeMulti(data, path); }}};
}

// JSON text is UTF-8; a name that is not cannot be written faithfully.
}  // namespace

extern const Format jsonHashFormat{.name = "json-hash",
                                   .files = hashFiles,
                                   .turn = vorpak::Turn::Clockwise,
                                   .nameFault = utf8Fault,
                                   .recordsTrim = true,
                                   .carriesAnimations = true,
                                   .carriesPivots = true,
                                   .carriesNineSlices = true,
                                   .carriesMeshes = true,
                                   .gpuReaders = true};
extern const Format jsonArrayFormat{.name = "json-array",
                                    .files = arrayFiles,
                                    .turn = vorpak::Turn::Clockwise,
                                    .nameFault = utf8Fault,
                                    .recordsTrim = true,
                                    .carriesPivots = true,
                                    .carriesNineSlices = true,
                                    .carriesMeshes = true,
                                    .gpuReaders = true};
extern const Format jsonMultiFormat{.name = "json-multi",
                                    .files = multiFiles,
                                    .turn = vorpak::Turn::Clockwise,
                                    .nameFault = utf8Fault,
                                    .recordsTrim = true,
                                    .carriesPivots = true,
                                    .carriesNineSlices = true,
                                    .carriesMeshes = true,
                                    .gpuReaders = true};

}  // namespace formats

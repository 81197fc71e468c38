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

#include "formats/escape.h"
#include "formats/format.h"
#include "formats/jsontext.h"
#include "formats/meshdata.h"
#include "platform/version.h"

namespace formats {

namespace {

// A frame's members after its name (json-array puts "filename" first). A new member is one
// line here, in the place its readers expect it.
void frameFields(JsonText& json, const vorpak::SpriteSheet& sheet, const vorpak::Sprite& image) {
  const vorpak::SpriteOrigin facts = sheet.factsOf(image);
  json.key("frame").beginObject();
  json.field("x", imageLeft(image)).field("y", imageTop(image));
  json.field("w", image.width).field("h", image.height).endObject();
  json.field("rotated", image.rotated).field("trimmed", facts.trimmed);
  json.key("spriteSourceSize").beginObject();
  json.field("x", facts.offsetX).field("y", facts.offsetY);
  json.field("w", image.width).field("h", image.height).endObject();
  json.key("sourceSize").beginObject();
  json.field("w", facts.sourceWidth).field("h", facts.sourceHeight).endObject();
  const vorpak::ImageMeta meta = sheet.metaOf(image);
  // PixiJS reads anchor (Texture.defaultAnchor), Phaser reads anchor or pivot.
  if (meta.pivot) {
    json.key("anchor").beginObject();
    json.key("x").number(meta.pivot->x).key("y").number(meta.pivot->y).endObject();
  }
  if (const auto& s = meta.nineSlice) {
    // PixiJS: distances from each edge (Texture.defaultBorders); Phaser: the centre rectangle.
    json.key("borders").beginObject();
    json.field("left", s->left).field("top", s->top).field("right", s->right).field("bottom", s->bottom);
    json.endObject();
    json.key("scale9Borders").beginObject();
    json.field("x", s->left).field("y", s->top);
    json.field("w", int64_t{image.width} - s->left - s->right);
    json.field("h", int64_t{image.height} - s->top - s->bottom).endObject();
  }
  if (const std::optional<FrameMesh> m = frameMesh(sheet, image, vorpak::Turn::Clockwise)) {
    // [[x, y], ...] and [[a, b, c], ...]: whole coordinates as integers, others as the shortest
    // decimal of their double (meshdata.h makes that the mesh's own single-precision value).
    const auto points = [&json](std::string_view name, const std::vector<std::array<double, 2>>& list) {
      json.key(name).beginArray();
      for (const auto& point : list) {
        json.beginArray();
        for (const double v : point)
          v == std::floor(v) ? json.integer(static_cast<int64_t>(v)) : json.number(v);
        json.endArray();
      }
      json.endArray();
    };
    points("vertices", m->vertices);
    points("verticesUV", m->verticesUV);
    json.key("triangles").beginArray();
    for (const auto& triangle : m->triangles) {
      json.beginArray();
      for (const uint32_t corner : triangle) json.integer(corner);
      json.endArray();
    }
    json.endArray();
  }
}

// The animations with a frame on this page: name -> the page's frames in frame order, for
// PixiJS's Spritesheet.animations. An animation spanning pages lists on each page the frames
// that page holds. Nothing when the page has none.
void animations(JsonText& json, const AtlasData& data, int32_t page) {
  std::map<std::string, std::map<int32_t, std::string>> found;
  for (const vorpak::Sprite* image : byName(data.sheet, page))
    if (const vorpak::ImageMeta meta = data.sheet.metaOf(*image); !meta.animation.empty())
      found[meta.animation][meta.frame] = image->name;
  if (found.empty()) return;
  json.key("animations").beginObject();
  for (const auto& [name, frames] : found) {
    json.key(name).beginArray();
    for (const auto& [frame, image] : frames) json.string(image);
    json.endArray();
  }
  json.endObject();
}

// The factor the pictures were made at (--scale): PixiJS takes it as the textures' resolution.
void scaleOf(JsonText& json, const vorpak::SpriteSheet& sheet) {
  json.key("scale");
  if (sheet.scale == 1000000)
    json.integer(1);
  else
    json.number(static_cast<double>(sheet.scale) / 1e6);
}

void pageSize(JsonText& json, const vorpak::Page& page) {
  json.key("size").beginObject().field("w", page.width).field("h", page.height).endObject();
}

// Companion pages (--companion): "companions" {suffix: the page's picture for it}, which
// readers that do not know it pass over.
void companions(JsonText& json, const AtlasData& data, int32_t page) {
  if (data.companionSuffixes.empty()) return;
  json.key("companions").beginObject();
  for (size_t k = 0; k < data.companionSuffixes.size(); ++k)
    json.field(data.companionSuffixes[k], urlReference(data.companionPicture(k, page)));
  json.endObject();
}

// In json-multi's textures also "normalMap", the normal map's page, which Phaser's multi-atlas
// loader links to the texture. Not in the copies naming GPU pages: Phaser's compressed
// multi-atlas loader (3.90, 4.3) never completes when a texture names a normalMap (and would
// hand its file's bytes on unparsed), so there the normal map is loaded as a texture of its own
// and set as the atlas's data source (README).
void normalMap(JsonText& json, const AtlasData& data, int32_t page) {
  if (!data.variant.empty()) return;
  for (size_t k = 0; k < data.companionSuffixes.size(); ++k)
    if (data.companionSuffixes[k] == data.normalMap)
      json.field("normalMap", urlReference(data.companionPicture(k, page)));
}

void meta(JsonText& json, const AtlasData& data, int32_t page) {
  json.key("meta").beginObject();
  json.field("app", "vorpak").field("version", vorpak::kVersion);
  json.field("image", urlReference(data.pictures[static_cast<size_t>(page)]));
  json.field("format", "RGBA8888");
  pageSize(json, data.side(page));
  scaleOf(json, data.sheet);
  companions(json, data, page);
  json.endObject();
}

void frameArray(JsonText& json, const AtlasData& data, const std::vector<const vorpak::Sprite*>& images) {
  json.key("frames").beginArray();
  for (const vorpak::Sprite* image : images) {
    json.beginObject().field("filename", image->name);
    frameFields(json, data.sheet, *image);
    json.endObject();
  }
  json.endArray();
}

// More room than these frames take (about 330 bytes each, and their names).
void reserveFor(JsonText& json, const std::vector<const vorpak::Sprite*>& images) {
  size_t bytes = 4096;
  for (const vorpak::Sprite* image : images) bytes += 640 + 2 * image->name.size();
  json.reserve(bytes);
}

std::string hashText(const AtlasData& data, int32_t page) {
  JsonText json;
  const std::vector<const vorpak::Sprite*> images = byName(data.sheet, page);
  reserveFor(json, images);
  json.beginObject().key("frames").beginObject();
  for (const vorpak::Sprite* image : images) {
    json.key(image->name).beginObject();
    frameFields(json, data.sheet, *image);
    json.endObject();
  }
  json.endObject();
  animations(json, data, page);
  meta(json, data, page);
  return json.endObject().finish();
}

std::string arrayText(const AtlasData& data, int32_t page) {
  JsonText json;
  const std::vector<const vorpak::Sprite*> images = byName(data.sheet, page);
  reserveFor(json, images);
  json.beginObject();
  frameArray(json, data, images);
  meta(json, data, page);
  return json.endObject().finish();
}

// Phaser's multi-atlas: every page in one file, as "textures", each with its own frames.
std::string multiText(const AtlasData& data) {
  JsonText json;
  // Sorted once, then parted by page: each page keeps the names' order.
  const std::vector<const vorpak::Sprite*> sorted = byName(data.sheet.images);
  std::vector<std::vector<const vorpak::Sprite*>> pages(data.sheet.pages.size());
  for (const vorpak::Sprite* image : sorted)
    if (const auto page = static_cast<size_t>(data.sheet.pageOf(*image)); page < pages.size())
      pages[page].push_back(image);
  reserveFor(json, sorted);
  json.beginObject().key("textures").beginArray();
  for (int32_t page = 0; page < static_cast<int32_t>(data.sheet.pages.size()); ++page) {
    json.beginObject();
    json.field("image", urlReference(data.pictures[static_cast<size_t>(page)]));
    normalMap(json, data, page);
    companions(json, data, page);
    json.field("format", "RGBA8888");
    pageSize(json, data.side(page));
    scaleOf(json, data.sheet);
    frameArray(json, data, pages[static_cast<size_t>(page)]);
    json.endObject();
  }
  json.endArray();
  json.key("meta").beginObject().field("app", "vorpak").field("version", vorpak::kVersion).endObject();
  return json.endObject().finish();
}

// One data file per page: <stem><suffix>.json, or <stem><suffix>_<k>.json with several pages.
std::vector<DataFile> pageFiles(const AtlasData& data, const char* suffix,
                                std::string (*text)(const AtlasData&, int32_t)) {
  std::vector<DataFile> files;
  for (int32_t page = 0; page < static_cast<int32_t>(data.sheet.pages.size()); ++page)
    files.push_back(textFile("JSON", pageFile(data, suffix, ".json", page),
                             [&data, text, page] { return text(data, page); }));
  return files;
}

std::vector<DataFile> hashFiles(const AtlasData& data) { return pageFiles(data, "", hashText); }
std::vector<DataFile> arrayFiles(const AtlasData& data) { return pageFiles(data, "_array", arrayText); }

std::vector<DataFile> multiFiles(const AtlasData& data) {
  return {textFile("JSON", data.destination.file("_multi" + data.variant + ".json"),
                   [&data] { return multiText(data); })};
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

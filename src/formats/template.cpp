#include "formats/template.h"

#include <algorithm>
#include <cstdio>
#include <kainjow/mustache.hpp>
#include <map>
#include <regex>

#include "formats/escape.h"
#include "formats/write.h"
#include "input/textfile.h"
#include "platform/error.h"
#include "platform/version.h"

namespace formats {

namespace {

namespace mustache = kainjow::mustache;
using vorpak::ErrorKind;
using vorpak::raise;

enum class Kind { Json, Xml, Plain };

Kind kindOf(const Template& tmpl) {
  std::string ext = tmpl.extension;
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".json") return Kind::Json;
  for (const char* xml : {".xml", ".html", ".htm", ".svg", ".plist", ".fnt"})
    if (ext == xml) return Kind::Xml;
  return Kind::Plain;
}

size_t lineAt(const std::string& text, size_t offset) {
  return 1 +
         static_cast<size_t>(std::count(text.begin(), text.begin() + std::min(offset, text.size()), '\n'));
}

// kainjow reports a byte offset ("... at 123"); a user wants the line.
std::string withLine(const Template& tmpl, const std::string& message) {
  std::smatch found;
  if (std::regex_search(message, found, std::regex(" at ([0-9]+)$")))
    return "Template `" + tmpl.path + "' line " +
           std::to_string(lineAt(tmpl.text, std::stoul(found[1].str()))) + ": " +
           message.substr(0, static_cast<size_t>(found.position(0)));
  return "Template `" + tmpl.path + "': " + message;
}

std::string number(int64_t value) { return std::to_string(value); }

mustache::data frameData(const vorpak::SpriteSheet& sheet, const vorpak::Sprite& image, int32_t page,
                         bool first, bool last) {
  const vorpak::SpriteOrigin facts = sheet.factsOf(image);
  const size_t dot = image.name.rfind('.');
  mustache::data frame;
  frame.set("name", image.name);
  frame.set("regionName", dot == std::string::npos ? image.name : image.name.substr(0, dot));
  frame.set("x", number(imageLeft(image)));
  frame.set("y", number(imageTop(image)));
  frame.set("w", number(image.width));
  frame.set("h", number(image.height));
  frame.set("rotated", image.rotated);
  frame.set("trimmed", facts.trimmed);
  frame.set("offsetX", number(facts.offsetX));
  frame.set("offsetY", number(facts.offsetY));
  frame.set("sourceW", number(facts.sourceWidth));
  frame.set("sourceH", number(facts.sourceHeight));
  frame.set("page", number(page));
  frame.set("first", first);
  frame.set("last", last);
  const vorpak::ImageMeta meta = sheet.metaOf(image);
  frame.set("animation", meta.animation);
  frame.set("index", number(meta.animation.empty() ? -1 : meta.frame));
  if (meta.pivot) {
    mustache::data pivot;
    pivot.set("x", decimal(meta.pivot->x));
    pivot.set("y", decimal(meta.pivot->y));
    frame.set("pivot", pivot);
  } else {
    frame.set("pivot", false);
  }
  if (const auto& s = meta.nineSlice) {
    mustache::data slice;
    for (const auto& [name, value] : {std::pair{"left", s->left},
                                      {"right", s->right},
                                      {"top", s->top},
                                      {"bottom", s->bottom},
                                      {"padLeft", s->padLeft},
                                      {"padRight", s->padRight},
                                      {"padTop", s->padTop},
                                      {"padBottom", s->padBottom}})
      slice.set(name, number(value));
    slice.set("centerW", number(int64_t{image.width} - s->left - s->right));
    slice.set("centerH", number(int64_t{image.height} - s->top - s->bottom));
    frame.set("nineSlice", slice);
  } else {
    frame.set("nineSlice", false);
  }
  return frame;
}

// The animations with a frame on the page, by name, each with the page's frames in order.
mustache::list animationData(const vorpak::SpriteSheet& sheet, int32_t page) {
  std::map<std::string, std::map<int32_t, std::string>> found;
  for (const vorpak::Sprite* image : byName(sheet, page))
    if (const vorpak::ImageMeta meta = sheet.metaOf(*image); !meta.animation.empty())
      found[meta.animation][meta.frame] = image->name;
  mustache::list out;
  size_t k = 0;
  for (const auto& [name, frames] : found) {
    mustache::list list;
    size_t i = 0;
    for (const auto& [frame, image] : frames) {
      mustache::data entry;
      entry.set("name", image);
      entry.set("index", number(frame));
      entry.set("first", i == 0);
      entry.set("last", ++i == frames.size());
      list.push_back(entry);
    }
    mustache::data animation;
    animation.set("name", name);
    animation.set("frames", list);
    animation.set("first", k == 0);
    animation.set("last", ++k == found.size());
    out.push_back(animation);
  }
  return out;
}

mustache::data pageData(const AtlasData& data, int32_t page) {
  const vorpak::SpriteSheet& sheet = data.sheet;
  const auto count = static_cast<int32_t>(sheet.pages.size());
  mustache::data root;
  root.set("app", "vorpak");
  root.set("version", vorpak::kVersion);
  root.set("image", data.pictures[static_cast<size_t>(page)]);
  root.set("format", "RGBA8888");
  root.set("scale", "1");
  root.set("width", number(sheet.pages[static_cast<size_t>(page)].width));
  root.set("height", number(sheet.pages[static_cast<size_t>(page)].height));
  root.set("page", number(page));
  root.set("pageCount", number(count));
  root.set("premultiplied", sheet.premultiplied);
  mustache::list pages;
  for (int32_t k = 0; k < count; ++k) {
    mustache::data entry;
    entry.set("page", number(k));
    entry.set("image", data.pictures[static_cast<size_t>(k)]);
    entry.set("width", number(sheet.pages[static_cast<size_t>(k)].width));
    entry.set("height", number(sheet.pages[static_cast<size_t>(k)].height));
    entry.set("first", k == 0);
    entry.set("last", k == count - 1);
    pages.push_back(entry);
  }
  root.set("pages", pages);
  mustache::list frames;
  const std::vector<const vorpak::Sprite*> images = byName(sheet, page);
  for (size_t k = 0; k < images.size(); ++k)
    frames.push_back(frameData(sheet, *images[k], page, k == 0, k + 1 == images.size()));
  root.set("hasFrames", !images.empty());
  root.set("frames", frames);
  const mustache::list animations = animationData(sheet, page);
  root.set("hasAnimations", !animations.empty());
  root.set("animations", animations);
  return root;
}

// Lookups as the plain context makes them, remembering the first name that resolves nowhere
// (mustache would print nothing for it) and any partial (none are supported).
class StrictContext : public mustache::basic_context<std::string> {
 public:
  explicit StrictContext(const mustache::data* root) : inner_(root) {}
  void push(const mustache::data* data) override { inner_.push(data); }
  void pop() override { inner_.pop(); }
  const mustache::data* get(const std::string& name) const override {
    const mustache::data* found = inner_.get(name);
    if (!found && unknown.empty()) unknown = name;
    return found;
  }
  const mustache::data* get_partial(const std::string& name) const override {
    if (partial.empty()) partial = name;
    return nullptr;
  }
  mutable std::string unknown;
  mutable std::string partial;

 private:
  mustache::context<std::string> inner_;
};

std::string render(const Template& tmpl, const mustache::data& root) {
  mustache::mustache engine(tmpl.text);
  if (!engine.is_valid()) raise(ErrorKind::Argument, withLine(tmpl, engine.error_message()));
  switch (kindOf(tmpl)) {
    case Kind::Json: engine.set_custom_escape(jsonString); break;
    case Kind::Xml: engine.set_custom_escape(xmlAttribute); break;
    case Kind::Plain: engine.set_custom_escape([](const std::string& text) { return text; }); break;
  }
  StrictContext context(&root);
  std::string text = engine.render(context);
  if (!context.partial.empty())
    raise(ErrorKind::Argument, "Template `" + tmpl.path + "' line " +
                                   std::to_string(lineAt(tmpl.text, tmpl.text.find(context.partial))) +
                                   ": partials ({{>" + context.partial + "}}) are not supported");
  if (!context.unknown.empty())
    raise(ErrorKind::Argument, "Template `" + tmpl.path + "' line " +
                                   std::to_string(lineAt(tmpl.text, tmpl.text.find(context.unknown))) +
                                   ": `" + context.unknown +
                                   "' is no field (the README lists the fields a template can use)");
  if (!engine.is_valid()) raise(ErrorKind::Argument, withLine(tmpl, engine.error_message()));
  return text;
}

// A made-up packed sheet whose booleans are all on (probe 0) or all off (probe 1), so that
// every section of a template is both entered and skipped once.
vorpak::SpriteSheet probeSheet(bool on) {
  vorpak::SpriteSheet sheet;
  sheet.pages = {{4, 4}, {4, 4}};
  sheet.premultiplied = on;
  for (int32_t k = 0; k < (on ? 1 : 2); ++k) {
    vorpak::Sprite image;
    image.name = "probe" + std::to_string(k) + ".png";
    image.width = image.height = 1;
    image.rotated = on;
    image.index = k;
    sheet.images.push_back(image);
    sheet.facts.push_back({2, 2, on ? 1 : 0, 0, on});
    vorpak::ImageMeta meta;
    if (on) {
      meta.pivot = vorpak::Pivot{0.5, 1};
      meta.nineSlice = vorpak::NineSlice{};
      meta.animation = "probe";
      meta.frame = k;
    }
    sheet.meta.push_back(meta);
  }
  return sheet;
}

}  // namespace

std::vector<Template> loadTemplates(const std::vector<std::string>& paths) {
  std::vector<Template> templates;
  for (const std::string& path : paths) {
    Template tmpl{path, input::readTextFile(path, "template"), {}, {}};
    std::string name = path.substr(path.find_last_of('/') + 1);
    if (name.size() > 9 && name.ends_with(".mustache")) name.resize(name.size() - 9);
    const size_t dot = name.rfind('.');
    tmpl.base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    tmpl.extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    for (const char* reserved : {"atlas", "array", "multi", "assign"})
      if (tmpl.base == reserved)
        raise(ErrorKind::Argument, "Template `" + path + "' would write <stem>_" + name +
                                       ", a name vorpak's own files use; rename the template");
    for (const Template& other : templates)
      if (other.base == tmpl.base && other.extension == tmpl.extension)
        raise(ErrorKind::Argument, "Templates `" + other.path + "' and `" + path +
                                       "' would write the same file; rename one of them");
    mustache::mustache parsed(tmpl.text);
    if (!parsed.is_valid()) raise(ErrorKind::Argument, withLine(tmpl, parsed.error_message()));
    templates.push_back(std::move(tmpl));
  }
  return templates;
}

std::string renderTemplate(const Template& tmpl, const AtlasData& data, int32_t page) {
  return render(tmpl, pageData(data, page));
}

namespace {

void checkTemplate(const Template& tmpl, const AtlasData& data) {
  const Kind kind = kindOf(tmpl);
  if (kind != Kind::Plain) {
    std::vector<std::string> names = data.pictures;
    for (const vorpak::Sprite& image : data.sheet.images) names.push_back(image.name);
    for (const vorpak::Sprite& image : data.sheet.aliases) names.push_back(image.name);
    for (const std::string& name : names)
      if (const std::string fault = kind == Kind::Json ? utf8Fault(name) : xmlFault(name); !fault.empty())
        raise(ErrorKind::Argument, "Name `" + name + "' " + fault + ": template `" + tmpl.path + "' (" +
                                       tmpl.extension + ") cannot hold it");
  }
  for (const bool on : {true, false}) {
    const vorpak::SpriteSheet sheet = probeSheet(on);
    const AtlasData probe{sheet, {"probe_0.png", "probe_1.png"}, data.destination, {}, {}, false};
    render(tmpl, pageData(probe, 0));
  }
  for (int32_t page = 0; page < static_cast<int32_t>(data.sheet.pages.size()); ++page)
    renderTemplate(tmpl, data, page);
}

}  // namespace

void checkTemplates(const std::vector<Template>& templates, const vorpak::SpriteSheet& sheet,
                    const Destination& to) {
  if (templates.empty()) return;
  // The records without their pixels, aliases among them.
  vorpak::SpriteSheet whole;
  whole.images = sheet.images;
  whole.images.insert(whole.images.end(), sheet.aliases.begin(), sheet.aliases.end());
  whole.pages = sheet.pages;
  whole.pageIndex = sheet.pageIndex;
  whole.facts = sheet.facts;
  whole.meta = sheet.meta;
  whole.premultiplied = sheet.premultiplied;
  const AtlasData data = atlasData(whole, to);
  for (const Template& tmpl : templates) checkTemplate(tmpl, data);
}

std::vector<DataFile> templateFiles(const Template& tmpl, const AtlasData& data) {
  std::vector<DataFile> files;
  for (int32_t page = 0; page < static_cast<int32_t>(data.sheet.pages.size()); ++page) {
    const std::string path = pageFile(data, "_" + tmpl.base, tmpl.extension, page);
    files.push_back({"TEMPLATE", path, [&tmpl, &data, path, page] {
                       writeTextFile(path, renderTemplate(tmpl, data, page));
                       return Written{};
                     }});
  }
  return files;
}

}  // namespace formats

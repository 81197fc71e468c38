/*
 * Turns user-written mustache templates into rows of the data-file registry and renders them, one
 * output file per atlas page. loadTemplates reads, names and parses the templates and gives their
 * rows two callbacks, check and files, which hold the template through a shared_ptr. The check
 * renders the made-up probe sheets and then the real pages for their errors alone; the files
 * render again when their text is asked for. Both go through pageData, which builds the value
 * tree, and render, which picks the escape and refuses names the tree lacks. templateTraits
 * derives the same flags earlier, with the same declaration parser.
 */
#include "formats/template.h"

#include <algorithm>
#include <cstdio>
#include <kainjow/mustache.hpp>
#include <map>
#include <memory>
#include <regex>

#include "formats/escape.h"
#include "formats/meshdata.h"
#include "formats/write.h"
#include "input/textfile.h"
#include "platform/error.h"
#include "platform/version.h"

namespace formats {

namespace {

namespace mustache = kainjow::mustache;
using vorpak::ErrorKind;
using vorpak::raise;

// The escape an output file needs. It also decides which image names checkTemplate refuses.
enum class Kind { Json, Xml, Plain };

Kind kindOf(const Template& tmpl) {
  std::string ext = tmpl.extension;
  // Lower-cased so that ".JSON" is escaped like ".json". The lambda takes unsigned char because
  // tolower is undefined for negative values other than EOF.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  // Godot's resource text reads strings with JSON's escapes.
  if (ext == ".json" || ext == ".tres" || ext == ".tscn") return Kind::Json;
  for (const char* xml : {".xml", ".html", ".htm", ".svg", ".plist", ".fnt"})
    if (ext == xml) return Kind::Xml;
  // An unlisted extension, or none at all, lands here and is written without escaping.
  return Kind::Plain;
}

size_t lineAt(const std::string& text, size_t offset) {
  return 1 +
         static_cast<size_t>(std::count(text.begin(), text.begin() + std::min(offset, text.size()), '\n'));
}

// kainjow reports a byte offset ("... at 123"); a user wants the line.
std::string withLine(const Template& tmpl, const std::string& message) {
  std::smatch found;
  // The pattern is anchored at the end, so just a trailing offset counts. For "... at 123" the
  // offset becomes a line in front and the " at 123" is cut off; a message without one passes
  // whole.
  if (std::regex_search(message, found, std::regex(" at ([0-9]+)$")))
    return "Template `" + tmpl.path + "' line " +
           std::to_string(lineAt(tmpl.text, std::stoul(found[1].str()))) + ": " +
           message.substr(0, static_cast<size_t>(found.position(0)));
  return "Template `" + tmpl.path + "': " + message;
}

// kainjow's data has strings, booleans, lists and objects but no number type, so numbers enter the
// tree as decimal text.
std::string number(int64_t value) { return std::to_string(value); }

// Half of twice, exactly: "3", "-1", "0.5", "-0.5".
std::string half(int64_t twice) {
  // Takes the magnitude first because the sign would be lost at zero: -1 halves to 0, and the
  // separate "-" makes it "-0.5". Likewise -3 gives 1 and then "-1.5".
  const int64_t whole = (twice < 0 ? -twice : twice) / 2;
  if (twice % 2 == 0) return number(twice / 2);
  return (twice < 0 ? "-" : "") + std::to_string(whole) + ".5";
}

// A list whose items know whether they are first and last, for separators.
mustache::list markedList(std::vector<mustache::data> items) {
  // The items must be mustache objects, as first and last are set on them as fields. A list of one
  // item has both flags true. The items arrive by value, so they can be moved out.
  mustache::list out;
  for (size_t k = 0; k < items.size(); ++k) {
    items[k].set("first", k == 0);
    items[k].set("last", k + 1 == items.size());
    out.push_back(std::move(items[k]));
  }
  return out;
}

// hasMesh, vertices, verticesUV ({x, y} each) and triangles ({a, b, c}), as the JSON formats
// write them; empty lists without --mesh.
void setMesh(mustache::data& frame, const vorpak::SpriteSheet& sheet, const vorpak::Sprite& image,
             vorpak::Turn turn) {
  const std::optional<FrameMesh> m = frameMesh(sheet, image, turn);
  auto points = [](const std::vector<std::array<double, 2>>& list) {
    std::vector<mustache::data> items;
    for (const auto& [x, y] : list) {
      mustache::data point;
      point.set("x", coordinateText(x));
      point.set("y", coordinateText(y));
      items.push_back(std::move(point));
    }
    return markedList(std::move(items));
  };
  std::vector<mustache::data> triangles;
  // Without a mesh the loop runs over an empty list. The four fields below are set all the same,
  // because a name missing from the frame would be refused by StrictContext as unknown.
  for (const auto& t : m ? m->triangles : std::vector<std::array<uint32_t, 3>>{}) {
    mustache::data triangle;
    triangle.set("a", number(t[0]));
    triangle.set("b", number(t[1]));
    triangle.set("c", number(t[2]));
    triangles.push_back(std::move(triangle));
  }
  frame.set("hasMesh", m && !m->triangles.empty());
  frame.set("vertices", points(m ? m->vertices : std::vector<std::array<double, 2>>{}));
  frame.set("verticesUV", points(m ? m->verticesUV : std::vector<std::array<double, 2>>{}));
  frame.set("triangles", markedList(std::move(triangles)));
}

// position and count refer to the frames of this page, not of the sheet, so id restarts at 1 and
// first and last are right for each page's own list.
mustache::data frameData(const vorpak::SpriteSheet& sheet, const vorpak::Sprite& image, int32_t page,
                         size_t position, size_t count, vorpak::Turn turn) {
  const vorpak::SpriteOrigin facts = sheet.factsOf(image);
  const bool first = position == 0, last = position + 1 == count;
  const int64_t pageHeight = sheet.pages[static_cast<size_t>(page)].height;
  // Widened to 64 bits before the sums below, so that doubling an offset or subtracting sizes
  // cannot overflow 32 bits.
  const int64_t w = image.width, h = image.height, sourceW = facts.sourceWidth, sourceH = facts.sourceHeight;
  mustache::data frame;
  frame.set("name", image.name);
  frame.set("regionName", vorpak::withoutExtension(image.name));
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
  frame.set("id", number(static_cast<int64_t>(position) + 1));
  // What mustache cannot compute: the width and height trimming cut away, the kept region's
  // centre less the original's with y up, and y counted up from the bottom.
  frame.set("trimW", number(sourceW - w));
  frame.set("trimH", number(sourceH - h));
  // Works on doubled values to stay in integers, and half undoes it. With offsetX 1, w 4 and
  // sourceW 10 it is 2 + 4 - 10 = -4, so "-2": the kept centre is at 3, the original's at 5.
  frame.set("centerOffsetX", half(2 * int64_t{facts.offsetX} + w - sourceW));
  // The signs are reversed against X because y points up here. With offsetY 1, h 5 and sourceH 10
  // it is 10 - 2 - 5 = 3, so "1.5": the kept centre lies 1.5 above the original's.
  frame.set("centerOffsetY", half(sourceH - 2 * int64_t{facts.offsetY} - h));
  // A turned image covers w rows of the page instead of h. On a page 64 high, with top 10, w 8 and
  // h 20, it gives 46 when turned and 34 when not.
  frame.set("yUp", number(pageHeight - imageTop(image) - (image.rotated ? w : h)));
  frame.set("offsetYUp", number(sourceH - facts.offsetY - h));
  frame.set("page", number(page));
  frame.set("first", first);
  frame.set("last", last);
  const vorpak::ImageMeta meta = sheet.metaOf(image);
  frame.set("animation", meta.animation);
  frame.set("inAnimation", !meta.animation.empty());
  // The animation's name decides, not the frame number, so the number of an image outside any
  // animation does not reach the template.
  frame.set("index", number(meta.animation.empty() ? -1 : meta.frame));
  if (meta.pivot) {
    mustache::data pivot;
    pivot.set("x", decimal(meta.pivot->x));
    pivot.set("y", decimal(meta.pivot->y));
    pivot.set("yUp", decimal(1 - meta.pivot->y));
    frame.set("pivot", pivot);
  } else {
    // Set to false rather than left out: the name then still resolves, {{#pivot}} is skipped and
    // {{^pivot}} is entered. nineSlice below follows the same rule.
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
    // What the two borders leave of the untrimmed or trimmed width as stored in the image: width
    // 10 with left 3 and right 2 gives 5.
    slice.set("centerW", number(int64_t{image.width} - s->left - s->right));
    slice.set("centerH", number(int64_t{image.height} - s->top - s->bottom));
    frame.set("nineSlice", slice);
  } else {
    frame.set("nineSlice", false);
  }
  setMesh(frame, sheet, image, turn);
  return frame;
}

// The animations with a frame on the page, by name, each with the page's frames in order and
// their ids (places in the page's frames list, from 1).
mustache::list animationData(const vorpak::SpriteSheet& sheet,
                             const std::vector<const vorpak::Sprite*>& images) {
  // Animation name to frame number to the image's name and id. The ordered maps do the sorting:
  // animations by the bytes of their names, frames by number, whatever order the images came in.
  std::map<std::string, std::map<int32_t, std::pair<std::string, size_t>>> found;
  for (size_t k = 0; k < images.size(); ++k)
    if (const vorpak::ImageMeta meta = sheet.metaOf(*images[k]); !meta.animation.empty())
      found[meta.animation][meta.frame] = {images[k]->name, k + 1};
  mustache::list out;
  size_t k = 0;
  for (const auto& [name, frames] : found) {
    mustache::list list;
    size_t i = 0;
    for (const auto& [frame, image] : frames) {
      mustache::data entry;
      entry.set("name", image.first);
      entry.set("id", number(static_cast<int64_t>(image.second)));
      entry.set("index", number(frame));
      entry.set("first", i == 0);
      // Advances i as it tests, so first has to be set before this line. The outer loop does the
      // same with k.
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

// The records on one page, in the order of all (byName's).
std::vector<const vorpak::Sprite*> onPage(const vorpak::SpriteSheet& sheet,
                                          const std::vector<const vorpak::Sprite*>& all, int32_t page) {
  // Filters without sorting again, so the name order of all carries over to the page's frames and
  // their ids.
  std::vector<const vorpak::Sprite*> images;
  for (const vorpak::Sprite* image : all)
    if (sheet.pageOf(*image) == page) images.push_back(image);
  return images;
}

// Companion pages (--companion) of a page: suffix, image (a URL reference), imageFile, first, last.
mustache::list companionPages(const AtlasData& data, int32_t page) {
  // Taken from the suffix list alone, so the list is empty when the run has no companions, and a
  // {{#companions}} section then prints nothing.
  mustache::list out;
  for (size_t k = 0; k < data.companionSuffixes.size(); ++k) {
    mustache::data entry;
    entry.set("suffix", data.companionSuffixes[k]);
    entry.set("image", urlReference(data.companionPicture(k, page)));
    entry.set("imageFile", data.companionPicture(k, page));
    entry.set("first", k == 0);
    entry.set("last", k + 1 == data.companionSuffixes.size());
    out.push_back(entry);
  }
  return out;
}

// The page's normal map (--normal-map) as a URL reference, or false.
mustache::data normalMapOf(const AtlasData& data, int32_t page) {
  // The normal map is one of the companions, so its picture is found by matching the suffix.
  // Without a match the field is false and still resolves.
  for (size_t k = 0; k < data.companionSuffixes.size(); ++k)
    if (data.companionSuffixes[k] == data.normalMap) return urlReference(data.companionPicture(k, page));
  return false;
}

// What a template sees for one page; records are every image of the sheet in byName's order.
mustache::data pageData(const AtlasData& data, const std::vector<const vorpak::Sprite*>& records,
                        int32_t page, vorpak::Turn turn) {
  const vorpak::SpriteSheet& sheet = data.sheet;
  const auto count = static_cast<int32_t>(sheet.pages.size());
  mustache::data root;
  // Fields set here are also visible inside frames and other sections, since mustache looks
  // outward when the inner object lacks a name. A frame's own page, first and last hide outer
  // ones.
  root.set("app", "vorpak");
  root.set("version", vorpak::kVersion);
  // image as JSON and CSS name the picture (a URL reference); imageFile for readers of paths.
  root.set("image", urlReference(data.pictures[static_cast<size_t>(page)]));
  root.set("imageFile", data.pictures[static_cast<size_t>(page)]);
  root.set("format", "RGBA8888");
  // As the JSON formats write the factor: 1, or the shortest decimal (0.5).
  root.set("scale", sheet.scale == 1000000 ? "1" : decimal(static_cast<double>(sheet.scale) / 1e6));
  root.set("width", number(sheet.pages[static_cast<size_t>(page)].width));
  root.set("height", number(sheet.pages[static_cast<size_t>(page)].height));
  root.set("page", number(page));
  root.set("pageCount", number(count));
  root.set("premultiplied", sheet.premultiplied);
  root.set("companions", companionPages(data, page));
  root.set("normalMap", normalMapOf(data, page));
  mustache::list pages;
  // Lists all pages whatever page the file describes, so a template can refer to its sibling
  // pictures. The pictures list needs an entry for each page.
  for (int32_t k = 0; k < count; ++k) {
    mustache::data entry;
    entry.set("page", number(k));
    entry.set("image", urlReference(data.pictures[static_cast<size_t>(k)]));
    entry.set("imageFile", data.pictures[static_cast<size_t>(k)]);
    entry.set("width", number(sheet.pages[static_cast<size_t>(k)].width));
    entry.set("height", number(sheet.pages[static_cast<size_t>(k)].height));
    entry.set("first", k == 0);
    entry.set("last", k == count - 1);
    entry.set("companions", companionPages(data, k));
    entry.set("normalMap", normalMapOf(data, k));
    pages.push_back(entry);
  }
  root.set("pages", pages);
  mustache::list frames;
  // Narrowed to this page before the loop, because ids, first and last are counted within the
  // result, and the animations below must use the same list for their ids to match.
  const std::vector<const vorpak::Sprite*> images = onPage(sheet, records, page);
  for (size_t k = 0; k < images.size(); ++k)
    frames.push_back(frameData(sheet, *images[k], page, k, images.size(), turn));
  root.set("hasFrames", !images.empty());
  root.set("frames", frames);
  const mustache::list animations = animationData(sheet, images);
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
    // A value of false is still a found value, so skipped sections are not reported. A misspelt
    // section name is caught here just like a misspelt field.
    const mustache::data* found = inner_.get(name);
    if (!found && unknown.empty() && !throughNonObject(name)) unknown = name;
    return found;
  }
  const mustache::data* get_partial(const std::string& name) const override {
    // Returns null for the partial but notes its name, so that render can refuse the template
    // after the pass instead of printing a gap.
    if (partial.empty()) partial = name;
    return nullptr;
  }
  // Mutable because the overridden lookups are const yet have to record what they saw. Both stay
  // empty when nothing was wrong.
  mutable std::string unknown;
  mutable std::string partial;

 private:
  // A dotted name (pivot.x) that reaches a value with no fields, such as pivot false, renders
  // nothing as in any mustache; only a name that no object has is unknown.
  bool throughNonObject(const std::string& name) const {
    // Names without a dot, and the lone "." for the current item, have no path to walk and are
    // left to the plain lookup.
    size_t dot = name.find('.');
    if (dot == std::string::npos || dot == 0) return false;
    const mustache::data* at = inner_.get(name.substr(0, dot));
    // Steps through one part of the name at a time while the value is an object. For pivot.x with
    // pivot false the loop does not run, a part is still left over, and the result is true.
    while (at && at->is_object() && dot != std::string::npos) {
      const size_t next = name.find('.', dot + 1);
      at = at->get(name.substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1));
      dot = next;
    }
    // Null means that a part was not found: pivot.z on a real pivot ends here with false and is
    // then reported as unknown.
    return at && !at->is_object() && dot != std::string::npos;
  }

  mustache::context<std::string> inner_;
};

// Renders one page and raises an argument error on any fault. checkTemplate calls it for that
// effect and drops the text; renderPage uses the text. The template is parsed anew on each call,
// as the escape is set on the engine.
std::string render(const Template& tmpl, const mustache::data& root) {
  mustache::mustache engine(tmpl.text);
  if (!engine.is_valid()) raise(ErrorKind::Argument, withLine(tmpl, engine.error_message()));
  switch (kindOf(tmpl)) {
    // Must be set before rendering, and replaces kainjow's default HTML escape, which would be
    // wrong for JSON. That is why Plain also sets one, which returns its text unchanged.
    case Kind::Json: engine.set_custom_escape(jsonString); break;
    case Kind::Xml: engine.set_custom_escape(xmlAttribute); break;
    case Kind::Plain: engine.set_custom_escape([](const std::string& text) { return text; }); break;
  }
  // Made for this pass alone, so names recorded for another page or a probe cannot leak in.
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
  // Asked a second time because rendering can itself set the engine's error.
  if (!engine.is_valid()) raise(ErrorKind::Argument, withLine(tmpl, engine.error_message()));
  return text;
}

// A made-up packed sheet whose booleans are all on (probe 0) or all off (probe 1), so that
// every section of a template is both entered and skipped once.
vorpak::SpriteSheet probeSheet(bool on) {
  vorpak::SpriteSheet sheet;
  // Two pages, so that the pages list has an item that is first and not last and one that is the
  // reverse.
  sheet.pages = {{4, 4}, {4, 4}};
  sheet.premultiplied = on;
  // One image when on, making first and last both true on it; two when off, so that each flag is
  // also false once.
  for (int32_t k = 0; k < (on ? 1 : 2); ++k) {
    vorpak::Sprite image;
    image.name = "probe" + std::to_string(k) + ".png";
    image.width = image.height = 1;
    image.rotated = on;
    image.index = k;
    sheet.images.push_back(image);
    // facts and meta gain one entry per image, in step with image.index, which is set to the same
    // k.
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
  // The smallest mesh that gives hasMesh true: three points and one triangle using all of them.
  if (on) sheet.meshes = {{{{0, 0}, {0, 1}, {1, 1}}, {{0, 1, 2}}}};
  return sheet;
}

// The declaration of what a template carries: {{! vorpak: carries ITEM, ITEM }} (see
// template.h). found is false without one; fault says what is wrong with it, at faultLine.
struct Declaration {
  bool found = false;
  bool turns = false;
  vorpak::Turn turn = vorpak::Turn::Clockwise;
  bool trims = false, pivots = false, nineSlices = false, animations = false, meshes = false;
  std::string fault;
  size_t faultLine = 0;
};

std::string trimmedText(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  // Blank text returns early, which also keeps npos out of the length sum below.
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// The items after "carries", into declared; false (with the fault set) on an unknown one.
bool readItems(const std::string& items, Declaration& declared) {
  // Accepted just as the whole list. In "trims, nothing" the word is an unknown item and a fault.
  if (items == "nothing") return true;
  size_t item = 0;
  // Cuts at commas and trims the pieces: "trims, turns clockwise" gives "trims" from 0, then
  // "turns clockwise" from 6. A trailing comma leaves an empty last piece, which is refused.
  for (;;) {
    const size_t comma = items.find(',', item);
    const std::string name = trimmedText(
        std::string_view(items).substr(item, comma == std::string::npos ? std::string::npos : comma - item));
    bool* flag = name == "trims"         ? &declared.trims
                 : name == "pivots"      ? &declared.pivots
                 : name == "nine-slices" ? &declared.nineSlices
                 : name == "animations"  ? &declared.animations
                 : name == "meshes"      ? &declared.meshes
                                         : nullptr;
    if (flag) {
      *flag = true;
    } else if (name == "turns clockwise" || name == "turns anticlockwise") {
      // One item sets two fields: that frames may be turned at all, and which way they then lie.
      declared.turns = true;
      declared.turn = name == "turns clockwise" ? vorpak::Turn::Clockwise : vorpak::Turn::Anticlockwise;
    } else {
      declared.fault = (name.empty() ? std::string("an empty item") : "`" + name + "'") +
                       " in the vorpak declaration (known: turns clockwise, turns anticlockwise, trims, "
                       "pivots, nine-slices, animations, meshes; or nothing)";
      return false;
    }
    if (comma == std::string::npos) return true;
    item = comma + 1;
  }
}

// Scans all mustache comments and skips those that do not begin with "vorpak:". It keeps going
// after a good declaration, because a second one is a fault.
Declaration readDeclaration(const std::string& text) {
  Declaration declared;
  constexpr std::string_view kHead = "vorpak:";
  for (size_t at = text.find("{{!"); at != std::string::npos; at = text.find("{{!", at + 3)) {
    const size_t from = text.find_first_not_of(" \t\r\n", at + 3);
    if (from == std::string::npos || text.compare(from, kHead.size(), kHead) != 0) continue;
    // Set before the checks, so that a fault found below points at this comment and not at an
    // earlier one.
    declared.faultLine = lineAt(text, at);
    if (declared.found) {
      declared.fault = "a second vorpak declaration; give one";
      return declared;
    }
    declared.found = true;
    const size_t end = text.find("}}", from);
    // A comment without its closing braces gives an empty body, which the next check refuses.
    const std::string body = trimmedText(std::string_view(text).substr(
        from + kHead.size(), end == std::string::npos ? 0 : end - from - kHead.size()));
    // The eighth character is tested so that "carriestrims" is not taken for "carries". The bare
    // word passes here and fails in readItems, as an empty item.
    if (!body.starts_with("carries") || (body.size() > 7 && body[7] != ' ' && body[7] != '\t')) {
      declared.fault = "the vorpak declaration says `carries' and then what the template holds";
      return declared;
    }
    if (!readItems(trimmedText(std::string_view(body).substr(7)), declared)) return declared;
  }
  return declared;
}

// The row's flags from its file: the declared ones, or every one (as before declarations)
// when it has none.
Format traitsOf(const std::string& path, const std::string& text, const Declaration& declared) {
  Format row{.name = path, .userTemplate = true, .turn = vorpak::Turn::Clockwise};
  row.holdsNegativePadding = true;
  // The pattern of the flags below: true without a declaration, else what it says. An undeclared
  // template therefore has no feature refused on its account.
  row.holdsTurns = !declared.found || declared.turns;
  if (declared.found) row.turn = declared.turn;
  row.recordsTrim = !declared.found || declared.trims;
  row.carriesAnimations = !declared.found || declared.animations;
  row.carriesPivots = !declared.found || declared.pivots;
  row.carriesNineSlices = !declared.found || declared.nineSlices;
  row.carriesMeshes = !declared.found || declared.meshes;
  // A template that writes regionName calls frames by their names without extensions.
  if (text.find("regionName") != std::string::npos) row.frameName = vorpak::withoutExtension;
  return row;
}

// Sorts the sheet's images again for each call, so it reflects the sheet as it stands when the
// file is written, not when it was checked.
std::string renderPage(const Template& tmpl, const AtlasData& data, int32_t page) {
  return render(tmpl, pageData(data, byName(data.sheet.images), page, tmpl.turn));
}

// Runs before any output exists and writes nothing; success is simply returning without an error.
// Names are tested first, then the two probes, then the real pages.
void checkTemplate(const Template& tmpl, const vorpak::SpriteSheet& sheet, const Destination& to) {
  const AtlasData data = atlasData(sheet, to);
  // The records as written: the aliases (set aside until then) among the images.
  std::vector<vorpak::Sprite> all = sheet.images;
  all.insert(all.end(), sheet.aliases.begin(), sheet.aliases.end());
  const std::vector<const vorpak::Sprite*> records = byName(all);
  const Kind kind = kindOf(tmpl);
  if (kind != Kind::Plain) {
    // The names that reach the output from the user's side: the pictures and the images, aliases
    // included. Plain output has no escape that could fail, so the test is skipped for it.
    std::vector<std::string> names = data.pictures;
    for (const vorpak::Sprite& image : all) names.push_back(image.name);
    for (const std::string& name : names)
      if (const std::string fault = kind == Kind::Json ? utf8Fault(name) : xmlFault(name); !fault.empty())
        raise(ErrorKind::Argument, "Name `" + name + "' " + fault + ": template `" + tmpl.path + "' (" +
                                       tmpl.extension + ") cannot hold it");
  }
  for (const bool on : {true, false}) {
    const vorpak::SpriteSheet probe = probeSheet(on);
    // Two picture names for the probe's two pages, as pageData looks pictures up by page. The
    // companion and normal map are present just in the first pass, so their sections too are both
    // entered and skipped.
    const AtlasData probeData{probe,
                              {to.stem + "_atlas_0.png", to.stem + "_atlas_1.png"},
                              to,
                              {},
                              {},
                              false,
                              {},
                              on ? std::vector<std::string>{"_n"} : std::vector<std::string>{},
                              on ? "_n" : ""};
    render(tmpl, pageData(probeData, byName(probe.images), 0, tmpl.turn));
  }
  // Checks the run's own data as well as the probes, with the aliases in place among the records.
  for (int32_t page = 0; page < static_cast<int32_t>(sheet.pages.size()); ++page)
    render(tmpl, pageData(data, records, page, tmpl.turn));
}

std::vector<DataFile> templateFiles(const std::shared_ptr<const Template>& tmpl, const AtlasData& data) {
  std::vector<DataFile> files;
  for (int32_t page = 0; page < static_cast<int32_t>(data.sheet.pages.size()); ++page) {
    files.push_back(textFile("TEMPLATE", pageFile(data, "_" + tmpl->base, tmpl->extension, page),
                             [tmpl, &data, page] { return renderPage(*tmpl, data, page); }));
  }
  return files;
}

}  // namespace

// Raises on the first faulty template, in the order given, so either all paths become rows or none
// do.
std::vector<Format> loadTemplates(const std::vector<std::string>& paths) {
  std::vector<std::shared_ptr<const Template>> templates;
  std::vector<Format> rows;
  for (const std::string& path : paths) {
    Template tmpl{path, input::readTextFile(path, "template"), {}, {}};
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // path.
    std::string name = path.substr(path.find_last_of('/') + 1);
    // Longer than the ending itself, so that a file called just ".mustache" does not end up with
    // an empty name.
    if (name.size() > 9 && name.ends_with(".mustache")) name.resize(name.size() - 9);
    const size_t dot = name.rfind('.');
    // Splits at the last dot: "hash.json" gives "hash" and ".json", and "a.b.json" gives "a.b" and
    // ".json". A leading dot does not count, so ".json" is all base with no extension.
    tmpl.base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    tmpl.extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    for (const char* reserved : {"atlas", "array", "multi", "assign"})
      if (tmpl.base == reserved)
        raise(ErrorKind::Argument, "Template `" + path + "' would write <stem>_" + name +
                                       ", a name vorpak's own files use; rename the template");
    // Both parts must match for a clash: hash.json and hash.xml can be used together, while two
    // files hash.json from different directories cannot.
    for (const auto& other : templates)
      if (other->base == tmpl.base && other->extension == tmpl.extension)
        raise(ErrorKind::Argument, "Templates `" + other->path + "' and `" + path +
                                       "' would write the same file; rename one of them");
    // Parsed here just to report syntax errors early and with their line; render parses the text
    // again.
    mustache::mustache parsed(tmpl.text);
    if (!parsed.is_valid()) raise(ErrorKind::Argument, withLine(tmpl, parsed.error_message()));
    const Declaration declared = readDeclaration(tmpl.text);
    if (!declared.fault.empty())
      raise(ErrorKind::Argument,
            "Template `" + path + "' line " + std::to_string(declared.faultLine) + ": " + declared.fault);
    // The turn is kept twice, here for rendering the mesh and in the row by traitsOf, and the two
    // must agree. Without a declared turn both are clockwise.
    if (declared.found && declared.turns) tmpl.turn = declared.turn;
    // tmpl is emptied by the move, so the code below reads from shared. The template is const from
    // here on, as several callbacks share it.
    auto shared = std::make_shared<const Template>(std::move(tmpl));
    Format row = traitsOf(path, shared->text, declared);
    row.files = [shared](const AtlasData& data) { return templateFiles(shared, data); };
    row.check = [shared](const vorpak::SpriteSheet& sheet, const Destination& to) {
      checkTemplate(*shared, sheet, to);
    };
    // Moved last, after both callbacks have taken their copies. The templates list serves the
    // clash test above and ends with this function; the callbacks keep the template alive.
    templates.push_back(std::move(shared));
    rows.push_back(std::move(row));
  }
  return rows;
}

Format templateTraits(const std::string& path) {
  // A fault is left for loadTemplates to report in its place; the run does not start without it.
  const std::optional<std::string> text = input::textFileIfReadable(path);
  // Empty text and a default Declaration give the flags of an undeclared template.
  if (!text) return traitsOf(path, "", {});
  const Declaration declared = readDeclaration(*text);
  // A faulty declaration is replaced by a fresh one because found, and items read before the
  // fault, are already set in it.
  return traitsOf(path, *text, declared.fault.empty() ? declared : Declaration{});
}

}  // namespace formats

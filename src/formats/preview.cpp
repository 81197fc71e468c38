/*
 * Builds the HTML preview page of an atlas and offers it as a format row like the others. The row
 * yields one DataFile whose callback, when run, turns the sheet's pages and images into
 * PreviewPage and PreviewFrame values, and previewHtml turns those into text without touching the
 * sheet or the disk. The text is one string grown from top to bottom: head and style, page table,
 * legend, one section per page with its frame boxes, then the script. The script finds elements by
 * the ids and class names written here, so the two have to change together.
 */
#include "formats/preview.h"

#include <cstdio>
#include <unordered_map>

#include "formats/escape.h"
#include "platform/version.h"

namespace formats {

namespace {

// Being a raw string, the backslash in the content rule reaches the browser untouched, where CSS
// reads it as an escape for the turning arrow. The class names frame, trimmed, turned and alias
// are the ones appendFrame writes; where a frame is both trimmed and an alias, the later alias
// rule wins the outline.
constexpr std::string_view kStyle = R"(
body { font: 14px/1.4 system-ui, sans-serif; margin: 16px; color: #222; background: #fafafa; }
h1 { font-size: 20px; margin: 0 0 8px; }
h2 { font-size: 15px; margin: 24px 0 6px; }
table.pages { border-collapse: collapse; }
table.pages td, table.pages th { border: 1px solid #ccc; padding: 2px 8px; text-align: right; }
table.pages td:nth-child(2), table.pages th:nth-child(2) { text-align: left; }
.legend span { display: inline-block; width: 14px; height: 10px; margin: 0 4px 0 12px; vertical-align: middle; }
.sheet { position: relative; display: inline-block; line-height: 0;
  background: repeating-conic-gradient(#ddd 0% 25%, #fff 0% 50%) 0 0 / 16px 16px; }
.sheet img { display: block; image-rendering: pixelated; }
.frame { position: absolute; box-sizing: border-box; outline: 1px solid rgba(230, 0, 200, 0.85);
  outline-offset: -1px; }
.frame:hover { background: rgba(255, 230, 0, 0.35); outline-color: #000; z-index: 2; }
.frame.trimmed { outline-style: dashed; outline-color: rgba(0, 140, 255, 0.9); }
.frame.turned::after { content: "\21BB"; position: absolute; right: 1px; top: 0; font: 10px/1 sans-serif;
  color: #c00; pointer-events: none; }
.frame.alias { outline-style: dotted; outline-color: rgba(0, 160, 60, 0.95); }
#hovered { position: sticky; top: 0; background: #fafafa; min-height: 1.4em; padding: 4px 0; z-index: 3; }
)";

// Shows the frame under the pointer in the bar at the top, and applies the zoom choice.
constexpr std::string_view kScript = R"(
(function () {
  var bar = document.getElementById('hovered');
  document.addEventListener('mouseover', function (e) {
    var f = e.target.closest ? e.target.closest('.frame') : null;
    bar.textContent = f ? f.title.replace(/\n/g, ' \u00b7 ') : '';
  });
  document.getElementById('zoom').addEventListener('change', function (e) {
    document.querySelectorAll('.sheet').forEach(function (s) { s.style.zoom = e.target.value; });
  });
})();
)";

// format has to take exactly one double. The buffer holds 63 characters and longer text would be
// cut off, which a percentage with two decimals does not come near.
std::string number(double value, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Puts one fact on each line, because the script swaps the line breaks for middle dots when it
// copies the title into the bar. The size given is the unturned one, unlike the box in
// appendFrame.
std::string frameTitle(const PreviewFrame& f) {
  std::string title = f.name + "\n" + std::to_string(f.width) + " x " + std::to_string(f.height) + " at " +
                      std::to_string(f.x) + ", " + std::to_string(f.y);
  if (f.turned) title += "\nturned a quarter round in the picture";
  if (f.trimmed)
    title += "\ntrimmed from " + std::to_string(f.sourceWidth) + " x " + std::to_string(f.sourceHeight) +
             ", kept region at " + std::to_string(f.offsetX) + ", " + std::to_string(f.offsetY);
  if (!f.aliasOf.empty()) title += "\nsame pixels as " + f.aliasOf;
  return title;
}

void appendFrame(std::string& out, const PreviewFrame& f) {
  // A turned 30 x 10 image covers 10 x 30 pixels of the picture, so the sides change places here,
  // for the style as well as for data-w and data-h.
  const int32_t boxWidth = f.turned ? f.height : f.width;
  const int32_t boxHeight = f.turned ? f.width : f.height;
  out += "<div class=\"frame";
  if (f.turned) out += " turned";
  if (f.trimmed) out += " trimmed";
  if (!f.aliasOf.empty()) out += " alias";
  // The name and the title are escaped because an image name may hold quotes or angle brackets
  // that would end the attribute early; the other values are integers.
  out += "\" data-name=\"" + xmlAttribute(f.name) + "\" data-page=\"" + std::to_string(f.page) +
         "\" data-x=\"" + std::to_string(f.x) + "\" data-y=\"" + std::to_string(f.y) + "\" data-w=\"" +
         std::to_string(boxWidth) + "\" data-h=\"" + std::to_string(boxHeight) +
         "\" style=\"left:" + std::to_string(f.x) + "px;top:" + std::to_string(f.y) +
         "px;width:" + std::to_string(boxWidth) + "px;height:" + std::to_string(boxHeight) + "px\" title=\"" +
         xmlAttribute(frameTitle(f)) + "\"></div>\n";
}

}  // namespace

// Frames are matched to pages by number, so a frame whose page is no index into pages is counted
// in the heading but drawn nowhere.
std::string previewHtml(std::string_view title, const std::vector<PreviewPage>& pages,
                        const std::vector<PreviewFrame>& frames) {
  std::string out;
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  out += xmlAttribute(std::string(title));
  out += " - vorpak preview</title>\n<style>";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n<h1>" + xmlAttribute(std::string(title)) + "</h1>\n<p>" +
         std::to_string(frames.size()) + " frames on " + std::to_string(pages.size()) +
         (pages.size() == 1 ? " page" : " pages") + ", made by vorpak " + xmlAttribute(vorpak::kVersion) +
         "</p>\n";
  out += "<table class=\"pages\">\n<tr><th>page</th><th>picture</th><th>size</th><th>density</th></tr>\n";
  for (size_t k = 0; k < pages.size(); ++k)
    out += "<tr><td>" + std::to_string(k) + "</td><td>" + xmlAttribute(pages[k].picture) + "</td><td>" +
           std::to_string(pages[k].width) + " x " + std::to_string(pages[k].height) + "</td><td>" +
           number(pages[k].density, "%.2f") + "%</td></tr>\n";
  out +=
      "</table>\n<p class=\"legend\">Outlines:<span style=\"outline:1px solid rgba(230,0,200,.85)\"></span>"
      "frame<span style=\"outline:1px dashed rgba(0,140,255,.9)\"></span>trimmed"
      "<span style=\"outline:1px dotted rgba(0,160,60,.95)\"></span>alias (same pixels as another frame)"
      " &nbsp; &#x21BB; turned a quarter round. Hover a frame for its name. &nbsp; <label>Zoom "
      "<select id=\"zoom\"><option value=\"0.25\">25%</option><option value=\"0.5\">50%</option>"
      "<option value=\"1\" selected>100%</option><option value=\"2\">200%</option>"
      "<option value=\"4\">400%</option></select></label></p>\n<div id=\"hovered\"></div>\n";
  // Each page goes through the whole frame list twice, so the work grows with pages times frames.
  // In the first pass aliases is false and the test keeps frames with an empty aliasOf; in the
  // second it keeps the others.
  for (size_t k = 0; k < pages.size(); ++k) {
    const PreviewPage& page = pages[k];
    const std::string w = std::to_string(page.width), h = std::to_string(page.height);
    // The heading shows the picture's plain name, while src needs two steps: first the name as a
    // URL, then that URL as an attribute. The boxes are placed from the corner of the sheet
    // element, which the style makes their reference by position: relative.
    out += "<section class=\"page\" id=\"page-" + std::to_string(k) + "\">\n<h2>Page " + std::to_string(k) +
           ": " + xmlAttribute(page.picture) + ", " + w + " x " + h + ", density " +
           number(page.density, "%.2f") + "%</h2>\n<div class=\"sheet\" style=\"width:" + w +
           "px;height:" + h + "px\"><img src=\"" + xmlAttribute(urlReference(page.picture)) + "\" width=\"" +
           w + "\" height=\"" + h + "\" alt=\"page " + std::to_string(k) + "\">\n";
    // Originals first, aliases after, so an alias's dotted box lies on top of its original's.
    for (const bool aliases : {false, true})
      for (const PreviewFrame& frame : frames)
        if (frame.page == static_cast<int32_t>(k) && frame.aliasOf.empty() != aliases)
          appendFrame(out, frame);
    out += "</div>\n</section>\n";
  }
  // The script comes last because it looks up the zoom and hovered elements as soon as it runs; in
  // the head they would not exist yet and the lookup would give null.
  out += "<script>";
  out += kScript;
  out += "</script>\n</body>\n</html>\n";
  return out;
}

namespace {

// The callback keeps a reference to data, so data has to live until the callback has run; path is
// copied into it.
DataFile previewFile(const AtlasData& data) {
  const std::string path = data.destination.file("_preview.html");
  return {"Preview", path, [&data, path] {
            const std::vector<double>& densities = data.densities;
            const vorpak::SpriteSheet& sheet = data.sheet;
            // pictures and densities are read by page number, so both need an entry for each page
            // of the sheet.
            std::vector<PreviewPage> pages;
            for (size_t k = 0; k < sheet.pages.size(); ++k)
              pages.push_back({data.pictures[k], sheet.pages[k].width, sheet.pages[k].height, densities[k]});
            // An alias records its original by index, so names are looked up by index here. The
            // pointers lead into sheet.images, which stays unchanged meanwhile; for a repeated
            // index emplace keeps the first name.
            std::unordered_map<int32_t, const std::string*> nameOf;
            for (const vorpak::Sprite& image : sheet.images) nameOf.emplace(image.index, &image.name);
            std::vector<PreviewFrame> frames;
            for (const vorpak::Sprite* image : byName(sheet.images)) {
              const vorpak::SpriteOrigin origin = sheet.factsOf(*image);
              PreviewFrame frame{.name = image->name,
                                 .page = sheet.pageOf(*image),
                                 .x = imageLeft(*image),
                                 .y = imageTop(*image),
                                 .width = image->width,
                                 .height = image->height,
                                 .turned = image->rotated,
                                 .trimmed = origin.trimmed,
                                 .sourceWidth = origin.sourceWidth,
                                 .sourceHeight = origin.sourceHeight,
                                 .offsetX = origin.offsetX,
                                 .offsetY = origin.offsetY,
                                 .aliasOf = {}};
              // A negative index means the image has pixels of its own. An index that is not found
              // leaves aliasOf empty, and the frame is then drawn as an original.
              if (origin.aliasOf >= 0)
                if (const auto found = nameOf.find(origin.aliasOf); found != nameOf.end())
                  frame.aliasOf = *found->second;
              frames.push_back(std::move(frame));
            }
            writeTextFile(path, previewHtml(data.destination.stem, pages, frames));
            return Written{};
          }};
}

}  // namespace

// The row is built on the first call and then stays, so its address can be stored, as runRows
// does.
const Format& previewFormat() {
  // A browser shows WebP and marks turned frames; the page names no frame, so no name check.
  static const Format preview{
      .name = "preview",
      .files = [](const AtlasData& data) { return std::vector<DataFile>{previewFile(data)}; },
      .forPeople = true,
      .recordsTrim = true,
      .holdsNegativePadding = true};
  return preview;
}

}  // namespace formats

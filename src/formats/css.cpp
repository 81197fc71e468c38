// CSS sprites (<stem>.css): one class per image, for web pages. Every page is in the one file.
//
//   .<class> { display: inline-block; box-sizing: content-box; width: Wpx; height: Hpx;
//     padding: Tpx Rpx Bpx Lpx; background: url("<page picture as a URL>") -Xpx -Ypx no-repeat;
//     background-origin: content-box; background-clip: content-box; }
//
// An element with the class is exactly as large as the original image: the content box is the
// kept region (W x H, the image itself when untrimmed) and the padding is what trimming cut off
// on each side, left transparent by background-clip. X, Y: the image's top-left pixel in its
// page's picture.
//
// The class is the image name without its extension (hero/walk_01.png: class="hero/walk_01"),
// written in the selector as a CSS identifier with escapes (.hero\/walk_01); two images with
// the same class (a.png and a.bmp) are refused. HTML splits class lists at white space, so a
// name with white space, a control character or no class left cannot be written.
// Turned images cannot be shown by a background: the format refuses turning (needs -n).
// Browsers draw backgrounds as straight alpha, so premultiplied colours are refused too.
#include <string>

#include "formats/escape.h"
#include "formats/format.h"

namespace formats {

namespace {

std::string px(int64_t value) { return value == 0 ? "0" : std::to_string(value) + "px"; }

std::string cssText(const AtlasData& data) {
  std::string text;
  for (int32_t k = 0; k < static_cast<int32_t>(data.sheet.pages.size()); ++k) {
    std::string url = "url(\"";
    url.append(cssString(urlReference(data.pictures[static_cast<size_t>(k)]))).append("\")");
    for (const vorpak::Sprite* image : byName(data.sheet, k)) {
      const vorpak::SpriteOrigin facts = data.sheet.factsOf(*image);
      const int64_t right = int64_t{facts.sourceWidth} - facts.offsetX - image->width;
      const int64_t bottom = int64_t{facts.sourceHeight} - facts.offsetY - image->height;
      text.append(".").append(cssIdentifier(vorpak::withoutExtension(image->name)));
      text.append(" { display: inline-block; box-sizing: content-box; width: ").append(px(image->width));
      text.append("; height: ").append(px(image->height)).append("; padding: ").append(px(facts.offsetY));
      text.append(" ").append(px(right)).append(" ").append(px(bottom)).append(" ").append(px(facts.offsetX));
      text.append("; background: ").append(url).append(" ").append(px(-int64_t{imageLeft(*image)}));
      text.append(" ").append(px(-int64_t{imageTop(*image)}));
      text.append(" no-repeat; background-origin: content-box; background-clip: content-box; }\n");
    }
  }
  return text;
}

std::vector<DataFile> cssFiles(const AtlasData& data) {
  return {textFile("CSS", data.destination.file(".css"), [&data] { return cssText(data); })};
}

std::string classFault(const std::string& name) {
  if (std::string fault = utf8Fault(name); !fault.empty()) return fault;
  const std::string cls = vorpak::withoutExtension(name);
  if (cls.empty()) return "leaves no class name";
  for (const char c : cls)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
      return "holds white space or a control character, which an HTML class cannot";
  return {};
}

}  // namespace

extern const Format cssFormat{.name = "css",
                              .files = cssFiles,
                              .nameFault = classFault,
                              .frameName = vorpak::withoutExtension,
                              .recordsTrim = true,
                              .holdsTurns = false,
                              .straightAlphaOnly = true};

}  // namespace formats

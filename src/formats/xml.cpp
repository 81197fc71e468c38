// The Starling/Sparrow texture atlas XML (<stem>.xml; <stem>_<k>.xml per page with several
// pages), read by Phaser's this.load.atlasXML, Starling, Sparrow and HaxeFlixel:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <TextureAtlas imagePath="<stem>_atlas.png" width="W" height="H">
//   	<SubTexture name="<image name>" x="X" y="Y" width="W" height="H"/>
//   	<SubTexture name="..." x y width height frameX="-OX" frameY="-OY" frameWidth="SW" frameHeight="SH"/>
//   </TextureAtlas>
//
// x, y, width, height: the image (without padding) in the atlas. frameX/frameY/frameWidth/
// frameHeight only for trimmed images: the original's box relative to the kept region, so the
// offsets are the negated place of the kept region in the original (Phaser takes their
// absolute value). With a pivot (--pivot, --pivots): pivotX, pivotY in pixels of the original
// image, as Starling reads them. Names are written whole, XML-escaped; SubTextures come in
// byte order of names.
//
// No `rotated`: Phaser's XML parser never reads it and Starling reads it as shown a quarter
// anticlockwise, so a turned image would be drawn wrongly by one of them; the format refuses
// turning (needs -n).
#include <string>

#include "formats/escape.h"
#include "formats/format.h"

namespace formats {

namespace {

std::string attribute(const char* name, int64_t value) {
  return std::string(" ") + name + "=\"" + std::to_string(value) + "\"";
}

std::string xmlText(const AtlasData& data, int32_t k) {
  const vorpak::Page& page = data.sheet.pages[static_cast<size_t>(k)];
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  text += "<TextureAtlas imagePath=\"" + xmlAttribute(data.pictures[static_cast<size_t>(k)]) + "\"" +
          attribute("width", page.width) + attribute("height", page.height) + ">\n";
  for (const vorpak::Sprite* image : byName(data.sheet, k)) {
    const vorpak::SpriteOrigin facts = data.sheet.factsOf(*image);
    text += "\t<SubTexture name=\"" + xmlAttribute(image->name) + "\"" + attribute("x", imageLeft(*image)) +
            attribute("y", imageTop(*image)) + attribute("width", image->width) +
            attribute("height", image->height);
    if (facts.trimmed)
      text += attribute("frameX", -int64_t{facts.offsetX}) + attribute("frameY", -int64_t{facts.offsetY}) +
              attribute("frameWidth", facts.sourceWidth) + attribute("frameHeight", facts.sourceHeight);
    if (const auto pivot = data.sheet.metaOf(*image).pivot)
      text += " pivotX=\"" + decimal(pivot->x * facts.sourceWidth) + "\" pivotY=\"" +
              decimal(pivot->y * facts.sourceHeight) + "\"";
    text += "/>\n";
  }
  text += "</TextureAtlas>\n";
  return text;
}

std::vector<DataFile> xmlFiles(const AtlasData& data) {
  std::vector<DataFile> files;
  for (int32_t page = 0; page < static_cast<int32_t>(data.sheet.pages.size()); ++page) {
    files.push_back(
        textFile("XML", pageFile(data, "", ".xml", page), [&data, page] { return xmlText(data, page); }));
  }
  return files;
}

}  // namespace

extern const Format xmlFormat{.name = "xml",
                              .files = xmlFiles,
                              .nameFault = xmlFault,
                              .recordsTrim = true,
                              .holdsTurns = false,
                              .carriesPivots = true};

}  // namespace formats

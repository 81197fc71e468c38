// formats: see format.h for what this folder holds and may use.
//
// The preview page (--preview, <stem>_preview.html): one self-contained HTML file that shows every page of an
// atlas with each frame outlined where it lies, for a person to look at in a browser.
//
// The page needs nothing but itself and the atlas pictures it names (relative URLs, so it is
// written beside them): the style and the little script (a zoom choice) are inline, nothing
// is fetched from the network. At the top: the pages' pictures, sizes and densities, and a
// legend. Per page: the picture at its own size on a checkerboard, and per frame an element
//   <div class="frame [turned] [trimmed] [alias]" data-name data-page data-x data-y data-w data-h
//        style="left; top; width; height" title="...">
// whose box is the frame's pixels in the picture (width and height exchanged for a turned
// frame, which is stored a quarter turn round). The title, shown on hover, names the frame
// and says what was done to it. Alias frames share their original's box and are drawn as
// their own (dotted) element on top of it.
//
// Limits: the boxes are absolutely positioned at 1 CSS pixel per atlas pixel (times the zoom);
// a page of many thousands of frames makes a large but still plain document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/format.h"

namespace formats {

struct PreviewPage {
  std::string picture;  // the picture's file name, relative to the HTML file
  int32_t width = 0;
  int32_t height = 0;
  double density = 0;  // percent of the page the images cover
};

struct PreviewFrame {
  std::string name;
  int32_t page = 0;
  int32_t x = 0;  // the image's top-left pixel in the page's picture
  int32_t y = 0;
  int32_t width = 0;  // the image unturned (after a trim: the kept region)
  int32_t height = 0;
  bool turned = false;  // stored a quarter turn round: covers height x width pixels
  bool trimmed = false;
  int32_t sourceWidth = 0;  // the image as loaded, and where the kept region starts in it
  int32_t sourceHeight = 0;
  int32_t offsetX = 0;
  int32_t offsetY = 0;
  std::string aliasOf;  // the frame whose pixels this one shows, "" when it has its own
};

// The whole HTML document. title names the atlas (the output stem).
std::string previewHtml(std::string_view title, const std::vector<PreviewPage>& pages,
                        const std::vector<PreviewFrame>& frames);

// The preview page as a row of the registry: one file, labelled "Preview" in the report, showing
// each page's density as AtlasData::densities holds it (aliases cover nothing of their own).
const Format& previewFormat();

}  // namespace formats

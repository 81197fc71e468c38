/*
 * Checks that the chosen formats and templates can describe the packed sheet, then writes the page
 * pictures and the data files. checkOutputs raises on the first conflict it meets and writes no
 * format's data itself, so it belongs before writePicture and writeData. Pictures and data files
 * agree on names because both sides get them from pictureName.
 */
#include "stages/write.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "vorpak/error.h"
#include "vorpak/png.h"

namespace stages {

namespace {

// Both hooks are optional: a format without nameFault accepts each name, and one without frameName
// skips the duplicate test. An empty string from nameFault means the name is fine.
void checkNames(const formats::Format& format, const std::vector<const vorpak::Assign*>& images) {
  if (format.nameFault)
    for (const vorpak::Assign* image : images)
      if (const std::string fault = format.nameFault(image->name); !fault.empty())
        vorpak::raise(vorpak::ErrorKind::Argument, "Image name `" + image->name + "' " + fault + ": format " +
                                                       std::string(format.name) + " cannot hold it");
  if (!format.frameName) return;
  std::map<std::string, const std::string*> owners;
  // emplace keeps the first owner of a frame name, so a second image with the same one finds it
  // there. If a format maps both a.png and a.bmp to a, the second raises; min and max put a.bmp
  // first in the message whichever was loaded first.
  for (const vorpak::Assign* image : images)
    if (const auto [found, fresh] = owners.emplace(format.frameName(image->name), &image->name); !fresh)
      vorpak::raise(vorpak::ErrorKind::Argument,
                    "Images `" + std::min(*found->second, image->name) + "' and `" +
                        std::max(*found->second, image->name) + "' are both `" + found->first +
                        "' in format " + std::string(format.name) + ", which cannot tell them apart");
}

}  // namespace

namespace {

// Picture k belongs to page k: with two pages and the stem hero, the list is hero_atlas_0.png,
// hero_atlas_1.png.
formats::AtlasData atlasData(const vorpak::Sheet& sheet, const formats::Destination& to) {
  formats::AtlasData data{sheet, {}, to};
  const formats::Destination bare{"", to.stem};  // data files name the pictures beside them
  for (size_t k = 0; k < sheet.pages.size(); ++k)
    data.pictures.push_back(pictureName(bare, static_cast<int32_t>(k), sheet.pages.size()));
  return data;
}

}  // namespace

void checkOutputs(const vorpak::Sheet& sheet, const vorpak::Options& options, const formats::Destination& to,
                  const std::vector<formats::Template>& templates) {
  // Aliases are kept apart from the packed images but their names can clash just the same, so both
  // lists are checked together.
  std::vector<const vorpak::Assign*> images;
  for (const vorpak::Assign& image : sheet.images) images.push_back(&image);
  for (const vorpak::Assign& image : sheet.aliases) images.push_back(&image);
  for (const std::string& name : options.formats) {
    const formats::Format* format = formats::findFormat(name);
    vorpak::enforce(format != nullptr);  // the command line accepts known names only
    checkNames(*format, images);
    if (format->onePageOnly && sheet.pages.size() > 1)
      vorpak::raise(
          vorpak::ErrorKind::Argument,
          "Format " + name + " describes one page, but the images take " +
              std::to_string(sheet.pages.size()) + " pages of at most " + std::to_string(options.maxSize) +
              " pixels a side; choose json-hash, json-array, json-multi or atlas, or a larger --max-size");
  }
  // Engines stretch a nine-slice along the picture's axes: turned, its borders would be wrong.
  for (const vorpak::Assign& image : sheet.images)
    if (image.rotated && sheet.metaOf(image).nineSlice)
      vorpak::raise(vorpak::ErrorKind::Argument, "Nine-slice image `" + image.name +
                                                     "' was turned to fit, and engines stretch nine-slices "
                                                     "unturned; give -n to turn no image");
  if (!templates.empty()) {
    // The records without their pixels; aliases (back among the images only when written)
    // included, so their names are checked too.
    vorpak::Sheet whole;
    whole.images = sheet.images;
    // Appended after the images, so those keep their positions in the list.
    whole.images.insert(whole.images.end(), sheet.aliases.begin(), sheet.aliases.end());
    whole.pages = sheet.pages;
    whole.pageIndex = sheet.pageIndex;
    whole.facts = sheet.facts;
    whole.premultiplied = sheet.premultiplied;
    const formats::AtlasData data = atlasData(whole, to);
    for (const formats::Template& tmpl : templates) formats::checkTemplate(tmpl, data);
  }
}

std::string pictureName(const formats::Destination& to, int32_t page, size_t pageCount) {
  // Pages count from 0, and pageCount must be the whole sheet's: passing 1 for a page of several
  // would drop the number and give pages the same name.
  return to.file(pageCount > 1 ? "_atlas_" + std::to_string(page) + ".png" : std::string("_atlas.png"));
}

void writePicture(const vorpak::Canvas& canvas, const std::string& path) {
  std::printf("Saving PNG ..\n");
  vorpak::savePNG(canvas, path);
  std::printf("Complete: %s\n", path.c_str());
}

// Relies on checkOutputs having run with the same options: it enforces that each format name is
// known, and the lookup's result is used here directly.
void writeData(const vorpak::Sheet& sheet, const formats::Destination& to, const vorpak::Options& options,
               const std::vector<formats::Template>& templates) {
  const formats::AtlasData data = atlasData(sheet, to);
  for (const std::string& name : options.formats) formats::findFormat(name)->write(data);
  for (const formats::Template& tmpl : templates) formats::writeTemplate(tmpl, data);
}

}  // namespace stages

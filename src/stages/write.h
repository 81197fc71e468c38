// The write stage: the atlas PNG of each page as it is made, then every data format the
// options ask for, each with its progress lines. What could stop a data format is checked
// before the first file is written.
#pragma once

#include <string>

#include "formats/format.h"
#include "formats/template.h"
#include "options/options.h"
#include "vorpak/canvas.h"
#include "vorpak/sheet.h"

namespace stages {

// Refuses, before any file exists, what a chosen format cannot hold: an image name it cannot
// write, two names it cannot tell apart, or more pages than it can describe; a nine-slice the
// packer turned.
// Templates are rendered once here too, so their faults stop the run now.
void checkOutputs(const vorpak::Sheet& sheet, const vorpak::Options& options, const formats::Destination& to,
                  const std::vector<formats::Template>& templates);

// The file name of a page's PNG: <stem>_atlas.png, or <stem>_atlas_<k>.png when there are
// several pages.
std::string pictureName(const formats::Destination& to, int32_t page, size_t pageCount);

// "Saving PNG ..", the PNG of the canvas at path, "Complete: <path>".
void writePicture(const vorpak::Canvas& canvas, const std::string& path);

// Every data format, in the order asked for, then the templates' files.
void writeData(const vorpak::Sheet& sheet, const formats::Destination& to, const vorpak::Options& options,
               const std::vector<formats::Template>& templates);

}  // namespace stages

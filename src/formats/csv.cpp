// The CSV table: "W,H,N" then one "name,left,top,width,height,turned" row per image, CR LF.
#include "formats/format.h"
#include "formats/tables.h"

namespace formats {

namespace {

std::vector<DataFile> csvFiles(const AtlasData& data) {
  const std::string path = data.destination.file("_assign.csv");
  return {{"CSV", path, [&data, path] {
             const vorpak::Page& page = data.sheet.pages.front();
             saveCsvTable(path, page.width, page.height, data.sheet.images);
             return Written{};
           }}};
}

// Names are written as they are, commas included; a line break would split the row and
// break the row count of the first line.
std::string lineBreakFault(const std::string& name) {
  return name.find_first_of("\r\n") == std::string::npos ? std::string() : "holds a line break";
}

}  // namespace

extern const Format csvFormat{.name = "csv",
                              .files = csvFiles,
                              .turn = vorpak::Turn::Anticlockwise,
                              .nameFault = lineBreakFault,
                              .onePageOnly = true,
                              .holdsNegativePadding = true};

}  // namespace formats

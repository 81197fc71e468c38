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

}  // namespace

extern const Format csvFormat{
    .name = "csv", .files = csvFiles, .turn = vorpak::Turn::Anticlockwise, .onePageOnly = true};

}  // namespace formats

// The binary table: "VORP", sizes and one record per image, little-endian.
#include "formats/format.h"
#include "formats/tables.h"

namespace formats {

namespace {

std::vector<DataFile> vorpFiles(const AtlasData& data) {
  const std::string path = data.destination.file("_assign.vorp");
  return {{"BIN", path, [&data, path] {
             const vorpak::Page& page = data.sheet.pages.front();
             return Written{saveBinaryTable(path, page.width, page.height, data.sheet.images)};
           }}};
}

}  // namespace

extern const Format vorpFormat{
    .name = "vorp", .files = vorpFiles, .turn = vorpak::Turn::Anticlockwise, .onePageOnly = true};

}  // namespace formats

// The binary table: "VORP", sizes and one record per image, little-endian.
#include <cstdio>

#include "formats/format.h"
#include "formats/tables.h"

namespace formats {

namespace {

void writeVorp(const AtlasData& data) {
  const std::string name = data.destination.file("_assign.vorp");
  std::printf("     BIN: %s\n", name.c_str());
  const vorpak::Page& page = data.sheet.pages.front();
  vorpak::saveAssign(name, page.width, page.height, data.sheet.images, true);
}

}  // namespace

extern const Format vorpFormat{"vorp", writeVorp, vorpak::Turn::Anticlockwise, nullptr, nullptr, true};

}  // namespace formats

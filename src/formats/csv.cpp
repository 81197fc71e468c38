// The CSV table: "W,H,N" then one "name,left,top,width,height,turned" row per image, CR LF.
#include <cstdio>

#include "formats/format.h"
#include "formats/tables.h"

namespace formats {

namespace {

void writeCsv(const AtlasData& data) {
  const std::string name = data.destination.file("_assign.csv");
  std::printf("     CSV: %s\n", name.c_str());
  const vorpak::Page& page = data.sheet.pages.front();
  vorpak::saveAssign(name, page.width, page.height, data.sheet.images, false);
}

}  // namespace

extern const Format csvFormat{"csv", writeCsv, vorpak::Turn::Anticlockwise, nullptr, nullptr, true};

}  // namespace formats

#include <algorithm>

#include "formats/format.h"
#include "formats/list.h"
#include "vorpak/rawfile.h"

namespace formats {

#define VORPAK_DECLARE_FORMAT(object) extern const Format object;
VORPAK_FORMATS(VORPAK_DECLARE_FORMAT)
#undef VORPAK_DECLARE_FORMAT

const std::vector<const Format*>& allFormats() {
#define VORPAK_LIST_FORMAT(object) &object,
  static const std::vector<const Format*> all = {VORPAK_FORMATS(VORPAK_LIST_FORMAT)};
#undef VORPAK_LIST_FORMAT
  return all;
}

const Format* findFormat(std::string_view name) {
  for (const Format* format : allFormats())
    if (format->name == name) return format;
  return nullptr;
}

vorpak::Turn turnFor(const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (const Format* format = findFormat(name)) return format->turn;
  return vorpak::Turn::Anticlockwise;
}

std::vector<const vorpak::Assign*> byName(const std::vector<vorpak::Assign>& images) {
  std::vector<const vorpak::Assign*> sorted;
  sorted.reserve(images.size());
  for (const vorpak::Assign& image : images) sorted.push_back(&image);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const vorpak::Assign* a, const vorpak::Assign* b) { return a->name < b->name; });
  return sorted;
}

std::vector<const vorpak::Assign*> byName(const vorpak::Sheet& sheet, int32_t page) {
  std::vector<const vorpak::Assign*> onPage;
  for (const vorpak::Assign* image : byName(sheet.images))
    if (sheet.pageOf(*image) == page) onPage.push_back(image);
  return onPage;
}

void writeTextFile(const std::string& path, const std::string& text) {
  vorpak::OutputFile file(path, "w");
  if (!text.empty()) file.writeRaw(text.data(), 1, text.size(), "char");
  file.close();
}

std::string pageFile(const AtlasData& data, const std::string& suffix, const std::string& extension,
                     int32_t page) {
  if (data.sheet.pages.size() == 1) return data.destination.file(suffix + extension);
  return data.destination.file(suffix + "_" + std::to_string(page) + extension);
}

std::string Destination::file(std::string_view suffix) const {
  std::string path = directory;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + stem + std::string(suffix);
}

}  // namespace formats

/*
 * Keeps the list of built-in data formats and the helpers that pick, order, name and write them.
 * The VORPAK_FORMATS macro is the single source of the list, and lookups by name and joined name
 * lists both walk it through allFormats. The other helpers build sorted or per-page views as
 * pointers into the caller's containers, so those containers must outlive the results and stay
 * unchanged meanwhile.
 */
#include <algorithm>

#include "formats/format.h"
#include "formats/list.h"
#include "formats/preview.h"
#include "platform/outputfile.h"

namespace formats {

#define VORPAK_DECLARE_FORMAT(object) extern const Format object;
VORPAK_FORMATS(VORPAK_DECLARE_FORMAT)
#undef VORPAK_DECLARE_FORMAT

const std::vector<const Format*>& allFormats() {
#define VORPAK_LIST_FORMAT(object) &object,
  // Built on the first call from the same macro list as the extern declarations above, so an entry
  // added there gets both.
  static const std::vector<const Format*> all = {VORPAK_FORMATS(VORPAK_LIST_FORMAT)};
#undef VORPAK_LIST_FORMAT
  return all;
}

const Format* findFormat(std::string_view name) {
  for (const Format* format : allFormats())
    if (format->name == name) return format;
  return nullptr;
}

// Both names must stay in VORPAK_FORMATS: findFormat gives null for an unlisted one, and turnFor
// dereferences the first entry.
std::vector<const Format*> defaultFormats() { return {findFormat("csv"), findFormat("vorp")}; }

vorpak::Turn turnFor(const std::vector<const Format*>& chosen) {
  return chosen.empty() ? vorpak::Turn::Anticlockwise : chosen.front()->turn;
}

// With lastJoin " or ", three kept names give "a, b or c", one stands alone and none gives "".
std::string formatNames(bool (*keep)(const Format& format), const char* lastJoin) {
  std::vector<std::string_view> names;
  for (const Format* format : allFormats())
    if (keep(*format)) names.push_back(format->name);
  std::string text;
  for (size_t k = 0; k < names.size(); ++k) {
    if (k > 0) text += k + 1 == names.size() ? lastJoin : ", ";
    text += names[k];
  }
  return text;
}

std::string titleOf(const Format& format) {
  return format.userTemplate ? "template `" + format.name + "'" : "format " + format.name;
}

std::vector<const Format*> runRows(const std::vector<const Format*>& chosen,
                                   const std::vector<Format>& templates, bool preview) {
  std::vector<const Format*> rows = chosen;
  // Points into templates, which must not be resized while the rows are in use.
  for (const Format& made : templates) rows.push_back(&made);
  if (preview) rows.push_back(&previewFormat());
  return rows;
}

std::vector<const vorpak::Sprite*> byName(const std::vector<vorpak::Sprite>& images) {
  std::vector<const vorpak::Sprite*> sorted;
  sorted.reserve(images.size());
  for (const vorpak::Sprite& image : images) sorted.push_back(&image);
  // Stable, so images of equal name keep their sheet order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const vorpak::Sprite* a, const vorpak::Sprite* b) { return a->name < b->name; });
  return sorted;
}

std::vector<const vorpak::Sprite*> byName(const vorpak::SpriteSheet& sheet, int32_t page) {
  std::vector<const vorpak::Sprite*> onPage;
  for (const vorpak::Sprite* image : byName(sheet.images))
    if (sheet.pageOf(*image) == page) onPage.push_back(image);
  return onPage;
}

void writeTextFile(const std::string& path, const std::string& text) {
  vorpak::OutputFile file(path, "w");
  if (!text.empty()) file.writeRaw(text.data(), 1, text.size(), "char");
  file.close();
}

// text runs when the file is written, not here.
DataFile textFile(std::string_view label, std::string path, std::function<std::string()> text) {
  return {label, path,
          [path, text] {
            writeTextFile(path, text());
            return Written{};
          },
          text};
}

std::string pageFile(const AtlasData& data, const std::string& suffix, const std::string& extension,
                     int32_t page) {
  // A single page gets no number; otherwise suffix "_hash", page 1 and ".json" give
  // "_hash_1.json", with any variant before the extension.
  if (data.sheet.pages.size() == 1) return data.destination.file(suffix + data.variant + extension);
  return data.destination.file(suffix + "_" + std::to_string(page) + data.variant + extension);
}

std::string Destination::file(std::string_view suffix) const {
  std::string path = directory;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + stem + std::string(suffix);
}

}  // namespace formats

/*
 * Runs before and around the writing of a sheet's files: it refuses names and page counts a chosen
 * format cannot hold, names the pictures, and gathers the data files each format offers.
 * checkOutputs raises at the first fault, going row by row, and builds its own AtlasData for the
 * purpose. The two AtlasData builders fill one picture name per page, in page order, since writers
 * look pictures up by page index. The dataFiles functions only collect entries whose write
 * callbacks run later, and those callbacks may refer back to the AtlasData they were made from.
 */
#include "formats/write.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "image/gpuformat.h"
#include "platform/error.h"

namespace formats {

namespace {

// A fault text from nameFault is the middle of the error sentence, and an empty one means the name
// can be written. Both hooks are optional, so a format with neither accepts every list.
void checkNames(const Format& format, const std::vector<const vorpak::Sprite*>& images) {
  if (format.nameFault)
    for (const vorpak::Sprite* image : images)
      if (const std::string fault = format.nameFault(image->name); !fault.empty())
        vorpak::raise(vorpak::ErrorKind::Argument, "Image name `" + image->name + "' " + fault + ": " +
                                                       titleOf(format) + " cannot hold it");
  if (!format.frameName) return;
  // Maps the name as the format writes it to the image that took it first. When emplace finds the
  // key taken it leaves that first owner in place, so both names are at hand for the message: if
  // the extension is dropped, a.png and a.bmp both become a. The min and max keep the message the
  // same whichever image came first.
  std::map<std::string, const std::string*> owners;
  for (const vorpak::Sprite* image : images)
    if (const auto [found, fresh] = owners.emplace(format.frameName(image->name), &image->name); !fresh)
      vorpak::raise(vorpak::ErrorKind::Argument, "Images `" + std::min(*found->second, image->name) +
                                                     "' and `" + std::max(*found->second, image->name) +
                                                     "' are both `" + found->first + "' in " +
                                                     titleOf(format) + ", which cannot tell them apart");
}

}  // namespace

void checkOutputs(const vorpak::SpriteSheet& sheet, const Destination& to,
                  const std::vector<const Format*>& rows) {
  // Aliases join the images here, so a name that only an alias bears is checked too, as is a clash
  // between an alias and an image.
  std::vector<const vorpak::Sprite*> images;
  for (const vorpak::Sprite& image : sheet.images) images.push_back(&image);
  for (const vorpak::Sprite& image : sheet.aliases) images.push_back(&image);
  const AtlasData data = atlasData(sheet, to);
  for (const Format* format : rows) {
    checkNames(*format, images);
    if (format->pictureFault)
      for (const std::string& picture : data.pictures)
        if (const std::string fault = format->pictureFault(picture); !fault.empty())
          vorpak::raise(vorpak::ErrorKind::Argument, "Picture name `" + picture + "' " + fault + ": " +
                                                         titleOf(*format) +
                                                         " cannot hold it; choose another --name");
    if (format->onePageOnly && sheet.pages.size() > 1)
      vorpak::raise(vorpak::ErrorKind::Argument,
                    "Format " + format->name + " describes one page, but the images take " +
                        std::to_string(sheet.pages.size()) + " pages of at most " +
                        std::to_string(sheet.pageSideLimit) + " pixels a side; choose " +
                        formatNames([](const Format& f) { return !f.onePageOnly; }, " or ") +
                        ", or a larger --max-size");
    // Comes last for a row, so its own check can count on that row's names, picture names and page
    // count having passed.
    if (format->check) format->check(sheet, to);
  }
}

std::string pictureName(const Destination& to, int32_t page, size_t pageCount, std::string_view extension) {
  const std::string base = pageCount > 1 ? "_atlas_" + std::to_string(page) : "_atlas";
  return to.file(base + std::string(extension));
}

std::string gpuPictureName(const Destination& to, int32_t page, size_t pageCount, vorpak::GpuFormat format) {
  std::string extension = ".";
  extension.append(vorpak::gpuFormatInfo(format).name).append(".ktx");
  return to.file(pageCount > 1 ? "_atlas_" + std::to_string(page) + extension : "_atlas" + extension);
}

bool isPictureName(const std::string& stem, const std::string& fileName) {
  const std::string head = stem + "_atlas", tail = ".png";
  // The length test must come first: it keeps head and tail from overlapping and the subtraction
  // for the middle part from wrapping below zero.
  if (fileName.size() < head.size() + tail.size() || fileName.compare(0, head.size(), head) != 0 ||
      fileName.compare(fileName.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string_view middle(fileName.data() + head.size(), fileName.size() - head.size() - tail.size());
  if (middle.empty()) return true;
  // A lone underscore has no page number and is refused. With stem art, art_atlas_0.png and
  // art_atlas_10.png pass, while art_atlas_07.png fails on its leading zero.
  if (middle.size() < 2 || middle[0] != '_' || (middle[1] == '0' && middle.size() > 2)) return false;
  return middle.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

AtlasData atlasData(const vorpak::SpriteSheet& sheet, const Destination& to, std::string_view extension) {
  AtlasData data{sheet, {}, to, {}, {}, false};
  const Destination bare{"", to.stem};  // data files name the pictures beside them
  for (size_t k = 0; k < sheet.pages.size(); ++k)
    data.pictures.push_back(pictureName(bare, static_cast<int32_t>(k), sheet.pages.size(), extension));
  return data;
}

std::vector<DataFile> dataFiles(const AtlasData& data, const std::vector<const Format*>& chosen) {
  std::vector<DataFile> files;
  for (const Format* format : chosen)
    for (DataFile& file : format->files(data)) files.push_back(std::move(file));
  return files;
}

AtlasData gpuAtlasData(const vorpak::SpriteSheet& sheet, const Destination& to, vorpak::GpuFormat format,
                       bool premultiplied) {
  const vorpak::GpuFormatInfo& info = vorpak::gpuFormatInfo(format);
  std::string variant = ".";
  variant.append(info.name);
  AtlasData data{sheet, {}, to, std::move(variant), {}, premultiplied};
  const Destination bare{"", to.stem};
  for (size_t k = 0; k < sheet.pages.size(); ++k) {
    data.pictures.push_back(gpuPictureName(bare, static_cast<int32_t>(k), sheet.pages.size(), format));
    // Pushed in the same loop as the picture name, so sides and pictures share the page's index.
    data.sides.push_back({vorpak::gpuPageSide(sheet.pages[k].width, info.blockWidth),
                          vorpak::gpuPageSide(sheet.pages[k].height, info.blockHeight)});
  }
  return data;
}

std::vector<DataFile> dataFiles(const AtlasData& data, const std::vector<std::unique_ptr<AtlasData>>& gpuData,
                                const std::vector<const Format*>& rows) {
  std::vector<const Format*> forEngines, forPeople;
  // Splitting keeps the asked-for order within each group. Only the engine group is passed on for
  // GPU copies, so a row for people is written once, from the plain data.
  for (const Format* format : rows) (format->forPeople ? forPeople : forEngines).push_back(format);
  std::vector<DataFile> files = dataFiles(data, forEngines);
  // Each copy sits behind its own pointer, so its address, which the callbacks may hold, does not
  // change if the vector moves its elements.
  for (const auto& copy : gpuData)
    for (DataFile& file : gpuDataFiles(*copy, forEngines)) files.push_back(std::move(file));
  for (DataFile& file : dataFiles(data, forPeople)) files.push_back(std::move(file));
  return files;
}

std::vector<DataFile> gpuDataFiles(const AtlasData& data, const std::vector<const Format*>& chosen) {
  std::vector<DataFile> files;
  for (const Format* format : chosen)
    if (format->gpuReaders)
      for (DataFile& file : format->files(data)) files.push_back(std::move(file));
  return files;
}

}  // namespace formats

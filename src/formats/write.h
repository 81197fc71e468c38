// What the run asks of the chosen formats around the writing: the checks before any file
// exists, the pictures' names, and the data files in the order they are written.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/format.h"
#include "options/options.h"
#include "sheet/sheet.h"

namespace formats {

// Refuses, before any file exists, what a row of the run cannot hold: an image name it cannot
// write, two names it cannot tell apart, a picture name it cannot write, or more pages than
// it can describe; then each row's own check.
void checkOutputs(const vorpak::SpriteSheet& sheet, const Destination& to,
                  const std::vector<const Format*>& rows);

// The file name of a page's picture: <stem>_atlas.png, or <stem>_atlas_<k>.png when there are
// several pages; another extension (with its dot) for another picture file type.
std::string pictureName(const Destination& to, int32_t page, size_t pageCount,
                        std::string_view extension = ".png");

// The file name of a page's GPU-compressed picture: <stem>_atlas.<format>.ktx, or
// <stem>_atlas_<k>.<format>.ktx with several pages (art_atlas.astc4x4.ktx).
std::string gpuPictureName(const Destination& to, int32_t page, size_t pageCount, vorpak::GpuFormat format);

// Whether fileName is a picture name this run may write into the output directory: the
// one-page name or a page's name (<stem>_atlas_<k>.png, k without leading zeros), since the
// page count is not known before packing.
bool isPictureName(const std::string& stem, const std::string& fileName);

// The data files of every chosen format, in the order asked for. data must outlive them.
std::vector<DataFile> dataFiles(const AtlasData& data, const std::vector<const Format*>& chosen);

// Every data file of a run's rows, in the order they are written: the rows an engine reads,
// then their copies per GPU format (one AtlasData each, gpuAtlasData), then the rows for
// people. The data must outlive the files.
std::vector<DataFile> dataFiles(const AtlasData& data, const std::vector<std::unique_ptr<AtlasData>>& gpuData,
                                const std::vector<const Format*>& rows);

// What the data files get to know: the sheet, each page's picture name beside them, and where
// they go.
AtlasData atlasData(const vorpak::SpriteSheet& sheet, const Destination& to,
                    std::string_view extension = ".png");

// The same for the pages in a GPU format: their KTX names, their sizes grown to whole blocks, and
// the data files named <stem>.<format>.json, <stem>.<format>.atlas and so on.
AtlasData gpuAtlasData(const vorpak::SpriteSheet& sheet, const Destination& to, vorpak::GpuFormat format,
                       bool premultiplied);

// The data files of the chosen formats whose readers take GPU-compressed pages.
std::vector<DataFile> gpuDataFiles(const AtlasData& data, const std::vector<const Format*>& chosen);

}  // namespace formats

// input: from the input directory to the sheet. The scan (scan.h), SDL start-up (media.h),
// decoding with its checks (decode.h, bmpcheck.h, pngtrns.h), reading a decoded surface into
// RGBA (surface.h) and the load stage (this header). Uses platform, image and sheet; the one
// place that knows SDL and SDL_image.
//
// The load stage: every scanned image file decoded to RGBA pixels, with one record each.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sheet/sheet.h"

namespace input {

struct ImageFile {
  std::string name;  // the image's name in every output
  std::string path;  // what is opened
};

// Called with each file's name as its turn comes, in the order of files (the verbose Load lines).
using LoadAnnouncer = std::function<void(const std::string& name)>;

// Records come in the order of files, each with its load index, the padding and the decoded
// size. announce, when set, hears each file's name in that order.
// The first file (in that order) that cannot be decoded ends the run with "Cannot load image
// ...", after its own announcement and before any later file's.
//
// The files are decoded on threadCount() threads (platform/threads.h); what is printed, the records
// and the error are the same as with one.
vorpak::SpriteSheet loadImages(const std::vector<ImageFile>& files, int32_t padding,
                               const LoadAnnouncer& announce = {});

}  // namespace input

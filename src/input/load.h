// input: from the input directory to the sheet. The scan (scan.h), companion files
// (companions.h), SDL start-up (media.h), decoding with its checks (decode.h, bmpcheck.h,
// pngtrns.h), reading a decoded surface into RGBA (surface.h) and the load stage (this
// header). Uses platform, options (companion suffixes), image and sheet; the one place that
// knows SDL and SDL_image.
//
// The load stage: every scanned image file decoded to RGBA pixels, with one record each.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/threads.h"
#include "sheet/sheet.h"

namespace vorpak {
class StderrCapture;
}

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

// For a run whose images did not all come (a decode failed, or made another size than the
// header's): the report loadImages would give. The files are announced in order, those not
// marked in came (by index) decoded again as loadImages decodes them, and the first that
// cannot be decoded raises as loadImages raises. Returns when every file decodes after all.
void checkLoads(const std::vector<ImageFile>& files, const std::vector<uint8_t>& came,
                const LoadAnnouncer& announce = {});

// The record of the file at index in the order of files, for an image of that size.
vorpak::Sprite imageRecord(const ImageFile& file, int32_t width, int32_t height, int32_t padding,
                           size_t index);

// The size an image file's header declares, read without decoding it: a PNG's IHDR, or a
// BMP's info header of 40 bytes or more (a negative height counts as its size). nullopt for any
// other file, one that cannot be read, or a size of 0 or above INT32_MAX. The decoder may still
// refuse the file or make another size of it: a caller that plans on this size checks.
struct DeclaredSize {
  int32_t width = 0;
  int32_t height = 0;
};
std::optional<DeclaredSize> declaredSize(const std::string& path);

// Decoding on threads of the caller's own, as loadImages' threads decode: while a QuietDecoding
// lives, standard error goes nowhere (active() says whether that could be arranged; if not,
// decode nothing with it), and its threads must be started with decoderThreads() (SDL's own,
// each with its own error text). decode gives false for any file that cannot be decoded, and
// says nothing why: loadImages, run on the same files, reports it (checkLoads); an error on the
// way (out of memory) is raised to the caller. PNG and BMP files decode side
// by side; a file of any other kind waits for the decoders to itself.
struct DecoderLocks;
class QuietDecoding {
 public:
  QuietDecoding();
  ~QuietDecoding();
  QuietDecoding(const QuietDecoding&) = delete;
  QuietDecoding& operator=(const QuietDecoding&) = delete;

  bool active() const;
  bool decode(const std::string& path, vorpak::Pixels& out);

 private:
  std::unique_ptr<vorpak::StderrCapture> quiet_;
  std::unique_ptr<DecoderLocks> locks_;
};
const vorpak::ThreadStarter& decoderThreads();

}  // namespace input

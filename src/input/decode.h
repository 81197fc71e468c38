// Decoding one input file (PNG or BMP) with SDL_image, with the checks that keep the decoder
// from looping on damaged files or inventing pixels, and the decoder's own complaints out of
// the terminal.
//
// A file that cannot be decoded raises ErrorKind::Image:
//   "Cannot load image `PATH' (reason)"
// where reason is one of the checks' own ("not a regular file: named pipe", or "character
// device", "block device", "socket", "directory"; the PNG faults below; the BMP faults of
// bmpcheck.h), else SDL_image's text followed by what libpng printed, if anything. A path
// is looked at with stat() before anything opens it, so a named pipe cannot block the run;
// symbolic links to files are followed.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/stderr_capture.h"

struct SDL_Surface;
struct SDL_RWops;

namespace input {

// libpng, inside SDL_image, writes its complaints about a damaged file straight to stderr.
// While a Decoder lives, stderr goes to a scratch file instead, so a failure report stays one
// clean block and can name the decoder's own reason. Make one per scan, not per image; it
// gives stderr back when it goes, which is before a failure reaches the report.
class Decoder {
 public:
  // The caller owns the surface. A BMP surface carries the colour masks its header declares
  // (bmpcheck.h), whatever SDL_image made of them.
  SDL_Surface* load(const std::string& path);

 private:
  vorpak::StderrCapture capture_{vorpak::StderrCapture::Keep::Messages};
};

// What Decoder::load does around the decode itself, for callers that decode their own way
// (the loading threads): refuses entries that are no regular file and files whose structure
// would make SDL_image loop or invent pixels (fault says why, nullptr is returned), calls
// decode, and repairs the surfaces SDL_image labels wrongly. nullptr with fault empty: decode
// gave nothing.
SDL_Surface* decodeChecked(const std::string& path, const std::function<SDL_Surface*()>& decode,
                           std::string& fault);

// The same checks, repairs and decode for a file read whole into memory first: one open, the
// checks on the open file, one read, and decode reads memory (no second open, no seeks in the
// file). nullptr for any fault at all, with no reason: for callers that leave the reporting to a
// decode of the usual kind. decode gets the file's bytes, and owns the SDL_RWops it is given.
SDL_Surface* decodeInMemory(
    const std::string& path,
    const std::function<SDL_Surface*(SDL_RWops* source, const std::vector<uint8_t>& bytes)>& decode);

}  // namespace input

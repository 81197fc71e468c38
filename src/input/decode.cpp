#include "input/decode.h"

#include <SDL.h>
#include <SDL_image.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>

#include "image/canvas.h"
#include "input/bmpcheck.h"
#include "input/pngtrns.h"
#include "input/surface.h"
#include "platform/bytes.h"
#include "platform/error.h"

namespace input {

namespace {

// What stands at path when it is not a plain file, or nullptr. Follows symbolic links, so a
// link to a file is a file.
const char* specialKind(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return nullptr;  // IMG_Load says why
  if (S_ISDIR(info.st_mode)) return "directory";
  if (S_ISFIFO(info.st_mode)) return "named pipe";
  if (S_ISCHR(info.st_mode)) return "character device";
  if (S_ISBLK(info.st_mode)) return "block device";
  if (S_ISSOCK(info.st_mode)) return "socket";
  return "special file";
}

// Closes a descriptor on every way out.
struct FdCloser {
  int fd;
  ~FdCloser() { close(fd); }
};

struct FileCheck {
  std::string fault;
  BmpLayout bmp;
};

// Reads count bytes at offset at into to; false if they cannot all be had.
using ReadAt = std::function<bool(uint8_t* to, size_t count, int64_t at)>;
std::string pngFault(const ReadAt& read, int64_t size);

std::string pngFault(int fd, int64_t size) {
  return pngFault([fd](uint8_t* to, size_t count,
                       int64_t at) { return pread(fd, to, count, at) == static_cast<ssize_t>(count); },
                  size);
}

// One open for both formats' checks; a file that cannot be opened is left to IMG_Load.
FileCheck checkFile(const std::string& path) {
  FileCheck check;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return check;
  const FdCloser closer{fd};
  struct stat info;
  if (fstat(fd, &info) != 0) return check;
  check.bmp = bmpLayout(fd, info.st_size);
  check.fault = check.bmp.isBmp ? check.bmp.fault : pngFault(fd, info.st_size);
  return check;
}

// SDL's own computation of where a mask sits and how many bits it lacks of eight.
void setMask(uint32_t mask, uint32_t& to, uint8_t& shift, uint8_t& loss) {
  to = mask;
  shift = 0;
  loss = 8;
  if (mask == 0) return;
  for (; !(mask & 1); mask >>= 1) ++shift;
  for (; mask & 1; mask >>= 1) --loss;
}

// Gives a BMP surface the masks its header declares where SDL_image took others (see
// bmpcheck.h), and drops the alpha of a BI_RGB 32-bit image whose fourth bytes are all zero:
// that byte is unused in such files and most writers leave it 0.
void relabelBmp(SDL_Surface* surface, const BmpLayout& bmp) {
  SDL_PixelFormat* f = surface->format;
  if (!bmp.hasMasks || f->palette || f->BitsPerPixel != bmp.bitsPerPixel) return;
  if (f->Rmask != bmp.rmask || f->Gmask != bmp.gmask || f->Bmask != bmp.bmask || f->Amask != bmp.amask) {
    setMask(bmp.rmask, f->Rmask, f->Rshift, f->Rloss);
    setMask(bmp.gmask, f->Gmask, f->Gshift, f->Gloss);
    setMask(bmp.bmask, f->Bmask, f->Bshift, f->Bloss);
    setMask(bmp.amask, f->Amask, f->Ashift, f->Aloss);
  }
  if (!bmp.alphaUnsure || f->Amask == 0) return;
  for (int y = 0; y < surface->h; ++y) {
    const auto* row =
        static_cast<const uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(y) * surface->pitch;
    for (int x = 0; x < surface->w; ++x) {
      uint32_t pixel;
      std::memcpy(&pixel, row + 4 * x, 4);
      if (pixel & f->Amask) return;
    }
  }
  setMask(0, f->Amask, f->Ashift, f->Aloss);
}

// A 24-bit surface with a colour key may be a 16-bit RGB PNG keyed on the wrong bytes
// (pngtrns.h). Such a one is given back as 32-bit RGBA with the alpha its file says; any other
// is left alone, as is one whose data cannot be read back (it keeps SDL_image's key).
SDL_Surface* withExactTransparency(SDL_Surface* surface, const std::string& path) {
  const SDL_PixelFormat* f = surface->format;
  if (!(surface->flags & SDL_SRCCOLORKEY) || f->palette || f->BitsPerPixel != 24) return surface;
  const std::vector<uint8_t> transparent = transparentPixelsRgb16(path);
  if (transparent.empty() || transparent.size() != static_cast<size_t>(surface->w) * surface->h)
    return surface;
  vorpak::Pixels pixels = readPixels(surface);
  for (size_t k = 0; k < transparent.size(); ++k) pixels.rgba[4 * k + 3] = transparent[k] ? 0 : 255;
  // Masks that put the bytes in memory as R, G, B, A on either byte order.
  const uint32_t probe = 0x03020100;
  uint8_t order[4];
  std::memcpy(order, &probe, 4);
  uint32_t masks[4] = {};
  for (int k = 0; k < 4; ++k) masks[order[k]] = uint32_t{0xFF} << (8 * k);
  SDL_Surface* rgba = SDL_CreateRGBSurface(SDL_SWSURFACE, pixels.width, pixels.height, 32, masks[0], masks[1],
                                           masks[2], masks[3]);
  if (!rgba) {
    SDL_FreeSurface(surface);
    vorpak::raise(vorpak::ErrorKind::Image, "Cannot load image `" + path + "' (" + SDL_GetError() + ")");
  }
  for (int32_t y = 0; y < pixels.height; ++y)
    std::memcpy(static_cast<uint8_t*>(rgba->pixels) + static_cast<ptrdiff_t>(y) * rgba->pitch,
                pixels.rgba.data() + static_cast<size_t>(y) * 4 * pixels.width,
                4 * static_cast<size_t>(pixels.width));
  SDL_FreeSurface(surface);
  return rgba;
}

}  // namespace

SDL_Surface* decodeChecked(const std::string& path, const std::function<SDL_Surface*()>& decode,
                           std::string& fault) {
  // Opening a named pipe waits for a writer, forever; a device is no image either.
  if (const char* kind = specialKind(path)) {
    fault = std::string("not a regular file: ") + kind;
    return nullptr;
  }
  const FileCheck check = checkFile(path);
  if (!check.fault.empty()) {
    fault = check.fault;
    return nullptr;
  }
  SDL_Surface* surface = decode();
  if (!surface) return nullptr;
  if (check.bmp.isBmp) {
    relabelBmp(surface, check.bmp);
    return surface;
  }
  return withExactTransparency(surface, path);
}

SDL_Surface* decodeInMemory(
    const std::string& path,
    const std::function<SDL_Surface*(SDL_RWops* source, const std::vector<uint8_t>& bytes)>& decode) {
  // Not blocking: a named pipe is refused below instead of waited on.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  const FdCloser closer{fd};
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
      static_cast<uint64_t>(info.st_size) > INT32_MAX)  // what SDL_RWFromConstMem can take
    return nullptr;
  std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t got = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got <= 0) return nullptr;
    done += static_cast<size_t>(got);
  }
  // The PNG checks read the bytes in memory; a BMP's, few, read the file.
  FileCheck check;
  if (bytes[0] == 'B') check.bmp = bmpLayout(fd, info.st_size);
  check.fault = check.bmp.isBmp ? check.bmp.fault
                                : pngFault(
                                      [&bytes](uint8_t* to, size_t count, int64_t at) {
                                        if (at < 0 || static_cast<uint64_t>(at) > bytes.size() ||
                                            count > bytes.size() - static_cast<size_t>(at))
                                          return false;
                                        std::memcpy(to, bytes.data() + at, count);
                                        return true;
                                      },
                                      info.st_size);
  if (!check.fault.empty()) return nullptr;
  SDL_RWops* source = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (!source) return nullptr;
  SDL_Surface* surface = decode(source, bytes);
  if (!surface) return nullptr;
  if (check.bmp.isBmp) {
    relabelBmp(surface, check.bmp);
    return surface;
  }
  return withExactTransparency(surface, path);
}

SDL_Surface* Decoder::load(const std::string& path) {
  const auto fail = [&](const std::string& reason) {
    vorpak::raise(vorpak::ErrorKind::Image, "Cannot load image `" + path + "' (" + reason + ")");
  };
  std::string fault;
  SDL_Surface* surface = decodeChecked(
      path, [&] { return IMG_Load(path.c_str()); }, fault);
  if (!fault.empty()) fail(fault);
  const std::string said = capture_.take();
  // A sprite that silently went missing would break whatever draws from the atlas.
  if (!surface) fail(IMG_GetError() + (said.empty() ? "" : "; " + said));
  return surface;
}

// SDL_image's PNG reader does not notice reads past the end of the file: a chunk whose
// length runs past the end, or a file that ends before its image data, makes it parse stale
// bytes again and again, forever. Walking the chunk lengths first (a few bytes per chunk)
// turns such a file into a clear error. After the image data the reader stops on its own, so
// a missing end chunk is no fault. Anything else (not a PNG, unreadable, damaged in other
// ways) is left to IMG_Load to judge.
namespace {

std::string pngFault(const ReadAt& read, int64_t size) {
  uint8_t head[8];
  if (!read(head, 8, 0) || std::memcmp(head, vorpak::kPngSignature, 8) != 0) return {};
  bool imageData = false;
  for (int64_t at = 8;;) {
    if (at + 8 > size) return imageData ? "" : "PNG file ends before its image data";
    if (!read(head, 8, at)) return {};
    const uint32_t length = vorpak::readBigEndian(head);
    if (at + 12 + length > size)
      return "PNG chunk at byte " + std::to_string(at) + " runs past the end of the file";
    if (std::memcmp(head + 4, "IEND", 4) == 0) return {};
    if (std::memcmp(head + 4, "IDAT", 4) == 0) imageData = true;
    at += 12 + int64_t{length};
  }
}

}  // namespace

}  // namespace input

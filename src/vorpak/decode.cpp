#include "vorpak/decode.h"

#include <SDL.h>
#include <SDL_image.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "vorpak/bytes.h"
#include "vorpak/error.h"

namespace vorpak {

Decoder::Decoder() : file_(std::tmpfile()) {
  if (!file_) return;
  std::fflush(stderr);
  saved_ = dup(STDERR_FILENO);
  if (saved_ >= 0 && dup2(fileno(file_), STDERR_FILENO) >= 0) return;
  if (saved_ >= 0) close(saved_);
  saved_ = -1;
}

Decoder::~Decoder() {
  if (saved_ >= 0) {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  if (file_) std::fclose(file_);
}

// What was written to stderr since the last call, on one line; then forgets it.
std::string Decoder::takeMessages() {
  if (saved_ < 0) return {};
  std::fflush(stderr);
  // The decoder writes through the shared descriptor, so its offset tells whether it said anything.
  if (lseek(fileno(file_), 0, SEEK_CUR) <= 0) return {};
  std::string text;
  std::rewind(file_);
  for (int c; (c = std::fgetc(file_)) != EOF;) text += c == '\n' ? ' ' : static_cast<char>(c);
  std::rewind(file_);
  if (ftruncate(fileno(file_), 0) != 0) text += " (decoder messages could not be cleared)";
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

SDL_Surface* Decoder::load(const std::string& path) {
  if (const std::string fault = pngStructureFault(path); !fault.empty())
    raise(ErrorKind::Image, "Cannot load image `" + path + "' (" + fault + ")");
  SDL_Surface* surface = IMG_Load(path.c_str());
  const std::string said = takeMessages();
  // A sprite that silently went missing would break whatever draws from the atlas.
  if (!surface)
    raise(ErrorKind::Image,
          "Cannot load image `" + path + "' (" + IMG_GetError() + (said.empty() ? "" : "; " + said) + ")");
  return surface;
}

SDL_Surface* loadImage(const std::string& path) {
  Decoder decoder;
  return decoder.load(path);
}

// SDL_image's PNG reader does not notice reads past the end of the file: a chunk whose
// length runs past the end, or a file that ends before its image data, makes it parse stale
// bytes again and again, forever. Walking the chunk lengths first (a few bytes per chunk)
// turns such a file into a clear error. After the image data the reader stops on its own, so
// a missing end chunk is no fault. Anything else (not a PNG, unreadable, damaged in other
// ways) is left to IMG_Load to judge.
std::string pngStructureFault(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return {};
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat info;
  uint8_t head[8];
  if (fstat(fd, &info) != 0 || pread(fd, head, 8, 0) != 8 || std::memcmp(head, kPngSignature, 8) != 0)
    return {};
  const int64_t size = info.st_size;
  bool imageData = false;
  for (int64_t at = 8;;) {
    if (at + 8 > size) return imageData ? "" : "PNG file ends before its image data";
    if (pread(fd, head, 8, at) != 8) return {};
    const uint32_t length = readBigEndian(head);
    if (at + 12 + length > size)
      return "PNG chunk at byte " + std::to_string(at) + " runs past the end of the file";
    if (std::memcmp(head + 4, "IEND", 4) == 0) return {};
    if (std::memcmp(head + 4, "IDAT", 4) == 0) imageData = true;
    at += 12 + int64_t{length};
  }
}

}  // namespace vorpak

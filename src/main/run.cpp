#include "main/run.h"

#include <SDL.h>
#include <SDL_image.h>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "guillotinemap/guillotinemap.h"
#include "main/cli.h"
#include "vorpak/assignfile.h"
#include "vorpak/canvas.h"
#include "vorpak/error.h"
#include "vorpak/media.h"
#include "vorpak/png.h"

namespace vorpak_main {

using vorpak::Assign;
using vorpak::ErrorKind;
using vorpak::raise;

bool verbose = false;

bool isImageName(const std::string& path) {
  for (size_t k = path.size(); k-- > 0;) {
    const char c = path[k];
    if (c == '/' || c == '\\' || c == ':') return false;
    if (c != '.') continue;
    if (k == 0 || path[k - 1] == '/' || path[k - 1] == '\\' || path[k - 1] == ':') continue;
    const std::string extension = path.substr(k);
    return extension == ".png" || extension == ".bmp";
  }
  return false;
}

namespace {

// The listing is closed however the scan ends.
struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// libpng, inside SDL_image, writes its complaints about a damaged file straight to stderr.
// While an object of this class lives, stderr goes to a scratch file instead, so a failure
// report stays one clean block and can name the decoder's own reason; on success the text is
// dropped. It is made once per scan, not per image, and gives stderr back when it goes, which
// is before a failure reaches the report.
class DecoderMessages {
 public:
  DecoderMessages() : file_(std::tmpfile()) {
    if (!file_) return;
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    if (saved_ >= 0 && dup2(fileno(file_), STDERR_FILENO) >= 0) return;
    if (saved_ >= 0) close(saved_);
    saved_ = -1;
  }
  ~DecoderMessages() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
    if (file_) std::fclose(file_);
  }
  DecoderMessages(const DecoderMessages&) = delete;
  DecoderMessages& operator=(const DecoderMessages&) = delete;

  // What was written to stderr since the last call, on one line; then forgets it.
  std::string take() {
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

 private:
  std::FILE* file_;
  int saved_ = -1;
};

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
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  uint8_t head[8];
  if (fstat(fd, &info) != 0 || pread(fd, head, 8, 0) != 8 || std::memcmp(head, kSignature, 8) != 0) return {};
  const int64_t size = info.st_size;
  bool imageData = false;
  for (int64_t at = 8;;) {
    if (at + 8 > size) return imageData ? "" : "PNG file ends before its image data";
    if (pread(fd, head, 8, at) != 8) return {};
    const uint32_t length =
        (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
    if (at + 12 + length > size)
      return "PNG chunk at byte " + std::to_string(at) + " runs past the end of the file";
    if (std::memcmp(head + 4, "IEND", 4) == 0) return {};
    if (std::memcmp(head + 4, "IDAT", 4) == 0) imageData = true;
    at += 12 + int64_t{length};
  }
}

std::string entryPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

SDL_Surface* loadImageQuietly(const std::string& path, DecoderMessages& decoder) {
  if (const std::string fault = pngStructureFault(path); !fault.empty())
    raise(ErrorKind::Image, "Cannot load image `" + path + "' (" + fault + ")");
  SDL_Surface* surface = IMG_Load(path.c_str());
  const std::string said = decoder.take();
  // A sprite that silently went missing would break whatever draws from the atlas.
  if (!surface)
    raise(ErrorKind::Image,
          "Cannot load image `" + path + "' (" + IMG_GetError() + (said.empty() ? "" : "; " + said) + ")");
  return surface;
}

}  // namespace

SDL_Surface* loadImage(const std::string& path) {
  DecoderMessages decoder;
  return loadImageQuietly(path, decoder);
}

int32_t loadImages(const std::string& directory, int32_t padding, std::vector<Assign>& assigns) {
  // An empty argument lists the working directory, but no image name can be formed from it.
  std::unique_ptr<DIR, DirCloser> dir(opendir(directory.empty() ? "." : directory.c_str()));
  if (!dir) raise(ErrorKind::File, directory + ": " + std::strerror(errno));
  DecoderMessages decoder;
  int32_t count = 0;
  // A read error ends the listing as if it were complete.
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = entryPath(directory, name);
    if (!isImageName(path)) continue;
    if (directory.empty()) raise(ErrorKind::Enforcement, "Base directory must be absolute");
    if (verbose) std::printf("Load %s\n", name.c_str());
    SDL_Surface* surface = loadImageQuietly(path, decoder);
    Assign image;
    image.padding = padding;
    image.name = name;
    image.width = surface->w;
    image.height = surface->h;
    image.surface = surface;
    assigns.push_back(std::move(image));
    ++count;
  }
  return count;
}

double atlasDensity(const std::vector<Assign>& assigns, int32_t side) {
  int64_t covered = 0;
  for (const Assign& a : assigns) {
    vorpak::enforce(a.placed);
    const int64_t pad = 2 * int64_t{a.padding};
    covered += (a.width + pad) * (a.height + pad);
  }
  return static_cast<double>(covered) / (static_cast<double>(side) * side) * 100.0;
}

namespace {

// Progress text without a line end shows at once, while the next step works.
void progress(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// IMG_Quit and SDL_Quit once the libraries are up, on every way out of the run.
struct MediaSession {
  MediaSession() { vorpak::initMedia(); }
  ~MediaSession() { vorpak::quitMedia(); }
  MediaSession(const MediaSession&) = delete;
  MediaSession& operator=(const MediaSession&) = delete;
};

// Decoded images are needed only until they are drawn; giving them back before the canvas
// is compressed keeps the peak at the canvas and its compressed copy. The guard also frees
// them when a failure leaves the run early.
void releaseSurfaces(std::vector<Assign>& assigns) {
  for (Assign& a : assigns) {
    if (a.surface) SDL_FreeSurface(a.surface);
    a.surface = nullptr;
  }
}

struct SurfaceRelease {
  std::vector<Assign>& assigns;
  ~SurfaceRelease() { releaseSurfaces(assigns); }
};

}  // namespace

void run(const std::string& directory, int32_t padding, bool allowRotate) {
  MediaSession media;
  std::vector<Assign> assigns;
  SurfaceRelease release{assigns};

  progress("Loading images .. ");
  if (verbose) std::fputc('\n', stdout);
  const int32_t count = loadImages(directory, padding, assigns);
  std::printf("Number: %d\n", count);

  progress("Making atlas .. ");
  const int32_t side = guillotinemap::makeAtlas(assigns, allowRotate);
  const double density = atlasDensity(assigns, side);
  std::printf("Complete: WIDTH %d, DENSITY %5.2f%%\n", side, density);
  std::fflush(stdout);

  progress("Making image .. ");
  vorpak::Canvas canvas;
  canvas.init(side, side);
  for (const Assign& image : assigns) vorpak::blit(canvas, image);
  releaseSurfaces(assigns);
  // Thousands of small freed surfaces would otherwise stay in the process while the
  // compressor allocates its output beside the canvas.
  malloc_trim(0);

  progress("compress .. ");
  canvas.compressed = vorpak::compressPixels(canvas.pixels);
  std::printf("Complete: %.2f KB\n", static_cast<double>(canvas.compressed.size()) / 1024.0);
  std::fflush(stdout);

  std::printf("Saving PNG ..\n");
  const std::string pngName = outputName(directory, "_atlas.png");
  vorpak::savePNG(canvas, pngName);
  std::printf("Complete: %s\n", pngName.c_str());

  const std::string csvName = outputName(directory, "_assign.csv");
  std::printf("     CSV: %s\n", csvName.c_str());
  vorpak::saveAssign(csvName, side, side, assigns, false);

  const std::string binName = outputName(directory, "_assign.vorp");
  std::printf("     BIN: %s\n", binName.c_str());
  vorpak::saveAssign(binName, side, side, assigns, true);
}

}  // namespace vorpak_main

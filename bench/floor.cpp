// The work no atlas packer can skip, done alone in its own process, as the yardstick for a
// whole vorpak run on the same input:
//
//   vorpak_floor DIR ATLAS.png [ATLAS_1.png ...]
//
// 1. decode: IMG_Load every entry of DIR that vorpak itself would load (names ending exactly in
//    ".png" or ".bmp", no subdirectories), freeing each surface at once;
// 2. compress: one compress2 at Z_DEFAULT_COMPRESSION of the raw scanlines of ATLAS.png (each
//    row a 0 filter byte then RGBA pixels), which are got by inflating its IDAT data first;
//    with several pages, one per page, one after the other, and the sum of their times.
//
// ATLAS.png must be the atlas vorpak made from DIR, so both compress the very same bytes: an
// 8-bit RGBA, non-interlaced PNG. Prints the seconds of each step, and of the inflate, which is
// the yardstick's own cost and no part of the floor. Media start-up is as in vorpak: SDL's
// dummy video driver unless SDL_VIDEODRIVER is set, SDL_Init(SDL_INIT_VIDEO), IMG_Init(PNG).
// Any failure prints vorpak's error report and ends with status 1; wrong arguments, status 2.
#include <SDL.h>
#include <SDL_image.h>
#include <dirent.h>
#include <time.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "input/scan.h"
#include "platform/error.h"

namespace {

using vorpak::ErrorKind;
using vorpak::raise;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of this process: on a busy machine it shows the inflate's own cost, which the
// benchmark takes off the floor's, where wall time would also count the waits for a processor.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

int64_t decodeAll(const std::string& directory) {
  DIR* dir = opendir(directory.c_str());
  if (!dir) raise(ErrorKind::File, directory + ": " + std::strerror(errno));
  int64_t count = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = directory.back() == '/' ? directory + name : directory + "/" + name;
    if (!input::isImageName(path)) continue;
    SDL_Surface* surface = IMG_Load(path.c_str());
    if (!surface) {
      closedir(dir);
      raise(ErrorKind::Image, "Cannot load image `" + path + "' (" + IMG_GetError() + ")");
    }
    SDL_FreeSurface(surface);
    ++count;
  }
  closedir(dir);
  return count;
}

uint32_t bigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

struct Atlas {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> idat;  // every IDAT chunk's data, in order: one zlib stream
};

Atlas readAtlas(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary | std::ios::ate);
  if (!in) raise(ErrorKind::File, fileName + ": " + std::strerror(errno));
  std::vector<uint8_t> file(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size())))
    raise(ErrorKind::File, fileName + ": cannot be read");
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0)
    raise(ErrorKind::Image, fileName + ": not a PNG file");
  Atlas atlas;
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = bigEndian32(&file[at]);
    const uint8_t* type = &file[at + 4];
    const uint8_t* data = type + 4;
    if (length > file.size() - at - 12) raise(ErrorKind::Image, fileName + ": a chunk runs past the end");
    if (std::memcmp(type, "IHDR", 4) == 0) {
      // Only what vorpak writes: 8 bits per channel, RGBA, not interlaced.
      if (length != 13 || data[8] != 8 || data[9] != 6 || data[12] != 0)
        raise(ErrorKind::Image, fileName + ": not an 8-bit RGBA non-interlaced PNG");
      atlas.width = bigEndian32(data);
      atlas.height = bigEndian32(data + 4);
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      atlas.idat.insert(atlas.idat.end(), data, data + length);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      break;
    }
    at += 12 + size_t{length};
  }
  if (atlas.width == 0 || atlas.height == 0 || atlas.idat.empty())
    raise(ErrorKind::Image, fileName + ": no image header or no image data");
  return atlas;
}

// Left uninitialised on purpose: zeroing a buffer the size of the atlas is no part of the floor.
struct Buffer {
  std::unique_ptr<uint8_t[]> bytes;
  uLongf size = 0;
};

Buffer inflateScanlines(const Atlas& atlas) {
  Buffer raw;
  raw.size = static_cast<uLongf>(atlas.height) * (1 + uLongf{4} * atlas.width);
  raw.bytes.reset(new uint8_t[raw.size]);
  uLongf length = raw.size;
  const int code = uncompress(raw.bytes.get(), &length, atlas.idat.data(), atlas.idat.size());
  if (code != Z_OK) raise(ErrorKind::Zlib, std::string("inflating the atlas: ") + zError(code));
  if (length != raw.size) raise(ErrorKind::Image, "the atlas's image data is shorter than its header says");
  return raw;
}

void run(const std::string& directory, const std::vector<std::string>& atlasNames) {
  setenv("SDL_VIDEODRIVER", "dummy", /*overwrite=*/0);
  vorpak::enforce(SDL_Init(SDL_INIT_VIDEO) == 0);
  vorpak::enforce((IMG_Init(IMG_INIT_PNG) & IMG_INIT_PNG) != 0);

  const auto decodeStart = Clock::now();
  const int64_t images = decodeAll(directory);
  const double decodeSeconds = secondsSince(decodeStart);

  double inflateSeconds = 0, inflateCpuSeconds = 0, compressSeconds = 0;
  size_t rawBytes = 0, compressedBytes = 0;
  bool same = true;
  uint32_t width = 0, height = 0;
  for (const std::string& atlasName : atlasNames) {
    const auto inflateStart = Clock::now();
    const double inflateCpuStart = cpuSeconds();
    const Atlas atlas = readAtlas(atlasName);
    const Buffer raw = inflateScanlines(atlas);
    inflateSeconds += secondsSince(inflateStart);
    inflateCpuSeconds += cpuSeconds() - inflateCpuStart;

    Buffer packed;
    packed.size = compressBound(raw.size);
    packed.bytes.reset(new uint8_t[packed.size]);
    const auto compressStart = Clock::now();
    const int code =
        compress2(packed.bytes.get(), &packed.size, raw.bytes.get(), raw.size, Z_DEFAULT_COMPRESSION);
    compressSeconds += secondsSince(compressStart);
    if (code != Z_OK) raise(ErrorKind::Zlib, std::string("compressing the atlas: ") + zError(code));

    // The same zlib at the same level on the same bytes gives the same stream; anything else
    // would mean the floor compressed other data than the run did.
    same = same && packed.size == atlas.idat.size() &&
           std::memcmp(packed.bytes.get(), atlas.idat.data(), atlas.idat.size()) == 0;
    width = atlas.width;
    height = atlas.height;
    rawBytes += raw.size;
    compressedBytes += packed.size;
  }
  std::printf("images: %lld\n", static_cast<long long>(images));
  if (atlasNames.size() == 1)
    std::printf("atlas: %u x %u, %lu raw bytes\n", width, height, static_cast<unsigned long>(rawBytes));
  else
    std::printf("atlas: %zu pages, %lu raw bytes\n", atlasNames.size(), static_cast<unsigned long>(rawBytes));
  std::printf("decode_s: %.4f\n", decodeSeconds);
  std::printf("compress_s: %.4f\n", compressSeconds);
  std::printf("inflate_s: %.4f (reading the atlas back; not part of the floor)\n", inflateSeconds);
  std::printf("inflate_cpu_s: %.4f\n", inflateCpuSeconds);
  std::printf("compressed: %lu bytes, %s the atlas's IDAT\n", static_cast<unsigned long>(compressedBytes),
              same ? "same as" : "DIFFERENT FROM");
  IMG_Quit();
  SDL_Quit();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: %s DIR ATLAS.png [ATLAS_1.png ...]\n", argv[0]);
    return 2;
  }
  try {
    run(argv[1], std::vector<std::string>(argv + 2, argv + argc));
    return 0;
  } catch (const vorpak::Error& error) {
    std::fflush(stdout);
    std::fputs(vorpak::formatReport(error).c_str(), stderr);
    return 1;
  }
}

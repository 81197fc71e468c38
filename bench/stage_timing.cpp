// Times every stage of a real run, one by one, on N generated sprites:
//
//   vorpak_stages N [cache-dir] [repeats]
//
// The sprites (RGBA PNGs of 8 to 64 px) are written once into the cache directory and reused.
// Each stage is timed on every repetition and the best time is kept, since other work on the
// machine only ever adds time. Decoding and compression are zlib's and the image library's
// work; the rest is ours, and the table shows how the two compare.
//
// Loading and drawing use as many threads as the program would (VORPAK_THREADS, else one per
// processor); with VORPAK_THREADS=1 the load row is the decoders' own one-thread time. These
// rows only show where time goes: how fast a run is, a user sees from a whole fresh process.
#include <SDL.h>
#include <sys/resource.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "formats/tables.h"
#include "formats/write.h"
#include "image/canvas.h"
#include "input/load.h"
#include "input/media.h"
#include "input/scan.h"
#include "output/compose.h"
#include "output/picture.h"
#include "output/png.h"
#include "pack/pack.h"
#include "platform/threads.h"
#include "prepare/prepare.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void putChunk(Bytes& out, const char* type, const Bytes& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  put32(out, static_cast<uint32_t>(crc));
}

// An RGBA PNG of a shaded blob on a transparent ground, the way most sprites look.
Bytes spritePng(int width, int height, std::mt19937& rng) {
  Bytes raw;
  raw.reserve(static_cast<size_t>(height) * (1 + 4 * width));
  const int base = static_cast<int>(rng() & 0xFF);
  const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < width; ++x) {
      const double dx = (x - cx) / (cx + 0.5), dy = (y - cy) / (cy + 0.5);
      const bool inside = dx * dx + dy * dy <= 1.0;
      const uint8_t noise = static_cast<uint8_t>(rng() & 0x07);
      raw.push_back(static_cast<uint8_t>(base + 3 * x + noise));
      raw.push_back(static_cast<uint8_t>(base + 5 * y));
      raw.push_back(static_cast<uint8_t>(255 - base + x + y));
      raw.push_back(inside ? 255 : 0);
    }
  }
  Bytes idat(compressBound(raw.size()));
  uLongf length = idat.size();
  compress2(idat.data(), &length, raw.data(), raw.size(), Z_DEFAULT_COMPRESSION);
  idat.resize(length);

  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  put32(ihdr, static_cast<uint32_t>(width));
  put32(ihdr, static_cast<uint32_t>(height));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  putChunk(out, "IHDR", ihdr);
  putChunk(out, "IDAT", idat);
  putChunk(out, "IEND", {});
  return out;
}

// Writes the sprites unless an earlier call finished the same set; the marker is written last.
void ensureSprites(const fs::path& dir, int count) {
  const fs::path marker = dir / ".complete";
  if (fs::exists(marker)) return;
  std::printf("Writing %d sprites into %s\n", count, dir.c_str());
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::mt19937 rng(12345u);
  for (int k = 0; k < count; ++k) {
    const int width = std::uniform_int_distribution<int>(8, 64)(rng);
    const int height = std::uniform_int_distribution<int>(8, 64)(rng);
    const Bytes png = spritePng(width, height, rng);
    std::ofstream(dir / ("sprite" + std::to_string(k) + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  std::ofstream(marker) << count << "\n";
}

enum Stage { kInit, kScan, kLoad, kPrepare, kPack, kCompose, kEncode, kWrite, kQuit, kStages };
constexpr std::array<const char*, kStages> kStageNames = {"initMedia", "scan",   "load",  "prepare",  "pack",
                                                          "compose",   "encode", "write", "quitMedia"};

struct RunFacts {
  int32_t side = 0;
  size_t canvasBytes = 0;
  size_t decodedBytes = 0;
  size_t compressedBytes = 0;
};

using Clock = std::chrono::steady_clock;

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Wall and processor time of one stage. Processor time shows the stage's own work when other
// jobs share the machine; wall time also has the waits for the disk.
struct Timing {
  double wall = 0;
  double cpu = 0;
};

template <class F>
Timing timed(F&& f) {
  const auto start = Clock::now();
  const double cpuStart = cpuSeconds();
  f();
  return {std::chrono::duration<double>(Clock::now() - start).count(), cpuSeconds() - cpuStart};
}

// The same stage functions, in the same order, as the program's own run.
RunFacts oneRun(const fs::path& input, const fs::path& output, std::array<Timing, kStages>& seconds) {
  RunFacts facts;
  vorpak::Options options;
  options.scan.directory = input.string();
  std::vector<input::ImageFile> files;
  vorpak::SpriteSheet sheet;
  vorpak::Canvas canvas;
  seconds[kInit] = timed([] { input::initMedia(); });
  seconds[kScan] = timed([&] { files = input::scanDirectory(input.string()); });
  seconds[kLoad] = timed([&] { sheet = input::loadImages(files, options.pack.padding); });
  for (const vorpak::Pixels& p : sheet.pixels) facts.decodedBytes += p.rgba.size();
  seconds[kPrepare] = timed([&] { prepare::prepareImages(sheet, options.prepare); });
  seconds[kPack] = timed([&] { pack::packImages(sheet, options.pack); });
  facts.side = sheet.pages.front().width;
  seconds[kCompose] = timed([&] { canvas = output::composeAtlas(sheet, 0, vorpak::Turn::Anticlockwise); });
  facts.canvasBytes = canvas.pixels.size();  // the encode stage gives the pixels back
  // The plain PNG's row of the picture table, as the run encodes and saves it.
  const output::PictureEncoder& plain = *output::chosenEncoders(options.picture).front();
  output::EncodedPicture picture;
  seconds[kEncode] = timed([&] {
    picture = plain.encode({canvas, options.picture, false, "page 0", 1, {}, {}});
  });
  seconds[kWrite] = timed([&] {
    const formats::Destination to{output.string(), "stages"};
    plain.save(picture.file, formats::pictureName(to, 0, 1));
    const formats::AtlasData data = formats::atlasData(sheet, to);
    for (const formats::DataFile& file : formats::dataFiles(data, formats::defaultFormats())) file.write();
  });
  facts.compressedBytes = output::reportedSize(plain, picture.file);
  seconds[kQuit] = timed([] { input::quitMedia(); });
  return facts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s N [cache-dir] [repeats]\n", argv[0]);
    return 2;
  }
  const int count = std::atoi(argv[1]);
  const fs::path cache = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "vorpak_stages_cache";
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  if (count <= 0) {
    std::fprintf(stderr, "N must be positive\n");
    return 2;
  }
  const fs::path input = fs::absolute(cache / ("sprites" + std::to_string(count)));
  const fs::path output = fs::absolute(cache / ("out" + std::to_string(count)));
  ensureSprites(input, count);
  fs::create_directories(output);

  std::array<Timing, kStages> best;
  best.fill({1e300, 1e300});
  RunFacts facts;
  for (int r = 0; r < repeats; ++r) {
    std::array<Timing, kStages> seconds{};
    facts = oneRun(input, output, seconds);
    for (size_t s = 0; s < kStages; ++s) {
      best[s].wall = std::min(best[s].wall, seconds[s].wall);
      best[s].cpu = std::min(best[s].cpu, seconds[s].cpu);
    }
  }

  Timing total;
  for (const Timing& t : best) {
    total.wall += t.wall;
    total.cpu += t.cpu;
  }
  const Timing theirs{best[kLoad].wall + best[kEncode].wall, best[kLoad].cpu + best[kEncode].cpu};
  const Timing ours{total.wall - theirs.wall, total.cpu - theirs.cpu};
  std::printf("\n%d sprites, atlas %dx%d, %zu threads, best of %d runs per stage\n", count, facts.side,
              facts.side, vorpak::threadCount(), repeats);
  std::printf("%-16s %10s %7s %10s %7s\n", "stage", "wall s", "share", "cpu s", "share");
  auto row = [&](const char* name, const Timing& t) {
    std::printf("%-16s %10.4f %6.1f%% %10.4f %6.1f%%\n", name, t.wall, 100.0 * t.wall / total.wall, t.cpu,
                100.0 * t.cpu / total.cpu);
  };
  for (size_t s = 0; s < kStages; ++s) row(kStageNames[s], best[s]);
  row("total", total);
  row("ours", ours);
  std::printf("whole run / (load + compress) = %.3f wall, %.3f cpu\n", total.wall / theirs.wall,
              total.cpu / theirs.cpu);

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double peak = static_cast<double>(usage.ru_maxrss) * 1024.0;  // kilobytes on Linux
  const double expected = static_cast<double>(facts.canvasBytes) +
                          static_cast<double>(facts.compressedBytes) +
                          static_cast<double>(facts.decodedBytes);
  std::printf(
      "peak RSS %.1f MiB; canvas + compressed + decoded = %.1f MiB (canvas %.1f, compressed %.1f, decoded "
      "%.1f); "
      "ratio %.2f\n",
      peak / 1048576.0, expected / 1048576.0, facts.canvasBytes / 1048576.0,
      facts.compressedBytes / 1048576.0, facts.decodedBytes / 1048576.0, peak / expected);
  std::printf("compressed atlas %.1f KiB\n", facts.compressedBytes / 1024.0);
  return 0;
}

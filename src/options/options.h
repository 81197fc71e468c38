// options (namespace vorpak): everything one run is asked to do, parsed and checked once by
// the command line (src/cli) and read by every stage as typed values, never as text, with the
// small records and choices they are made of (Pivot, PackerKind, SizeRule, ImageFormat,
// GpuFormat, GpuQuality). The record is grouped by the stage that reads each value (scan,
// prepare, pack, picture, data, iterate), and a stage is handed its own group where it needs no
// other. Uses only the standard library. One name reaches up: the data formats are chosen by
// pointer to their Format (src/formats/format.h), only declared here.
//
// The defaults are the plain run, except the formats: the command line fills in the default
// pair (csv and vorp) when --format is not given.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace formats {
struct Format;
}

namespace vorpak {

// A point of the untrimmed, unturned image as fractions of its width and height (0,0 the
// top-left corner, 1,1 the bottom-right); values outside 0..1 lie outside the image.
struct Pivot {
  double x = 0;
  double y = 0;
};

enum class PackerKind { Guillotine, MaxRects, Polygon };

// The page side rule; see src/pack/layout.h.
enum class SizeRule { SquarePot, Pot, Any };

// The atlas picture's file type.
enum class ImageFormat { Png, Webp, Avif };

// A GPU block-compressed page format (--gpu-format): ASTC LDR with 4x4, 6x6 or 8x8 blocks, BC3
// (DXT5), BC1 (DXT1 with punch-through alpha), ETC2 RGBA8 (ETC colour with EAC alpha) and ETC2 RGB8.
enum class GpuFormat { Astc4x4, Astc6x6, Astc8x8, Bc3, Bc1, Etc2, Etc2Rgb };

// The ASTC encoder's search effort (--gpu-quality), its own presets by name.
enum class GpuQuality { Fastest, Fast, Medium, Thorough, Exhaustive };

// One --companion suffix, with its --companion-fill colour when given.
struct Companion {
  std::string suffix;
  std::optional<std::array<uint8_t, 4>> fill;
};

// Where the images come from (src/input's scan and load).
struct ScanOptions {
  std::optional<std::string> directory;  // absent: print the help file
  bool recursive = false;                // --recursive: subdirectories entered, names are relative paths
  bool sortByName = false;               // --sort name: entries loaded in byte order of their names
};

// What is done to each image before packing (src/prepare); all off in the plain run.
struct PrepareOptions {
  std::optional<int32_t> trimAlpha;  // --trim[=ALPHA]: crop to the pixels whose alpha is above ALPHA
  int32_t extrude = 0;               // --extrude N: edge pixels repeated N times into the padding
  bool alias = false;                // --alias: identical images share one cell
  bool premultiply = false;          // --premultiply: colours stored multiplied by alpha
  std::vector<int64_t> scales;       // --scale F[,F...]: factors in millionths, no repeats; empty: as loaded
  bool animations = false;           // --animations: names ending in a number are animation frames
  std::optional<Pivot> pivot;        // --pivot X,Y: every image's pivot
  std::string pivotsFile;            // --pivots FILE: pivots by image name; "" none
  bool ninePatch = false;            // --nine-patch: *.9.png images are read as nine-patches
  // Companion sheets: --companion SUFFIX[,SUFFIX...] makes name<SUFFIX>.png|.bmp beside each
  // image an input of that image (a normal map, a mask) drawn into pages of its own exactly
  // where the image lies; --companion-fill SUFFIX=R,G,B,A the colour of a missing one.
  std::vector<Companion> companions;
  bool mesh = false;                    // --mesh: a few triangles around each image's visible pixels
  std::optional<double> meshTolerance;  // --mesh-tolerance PX: how far a mesh may grow; absent: default
};

// How the cells are placed on pages (src/pack).
struct PackOptions {
  bool noRotate = false;  // -n; also set when the chosen formats cannot share turned images
  int32_t padding = 1;    // -p: space around each cell
  PackerKind packer = PackerKind::Guillotine;  // --packer
  std::optional<SizeRule> sizeRule;            // --size; absent: the packer's own
  int32_t maxSize = 0;                         // --max-size: no page side above it, 1 to 2^30; 0 no limit
  int32_t align = 1;  // --align N: cells start and end on multiples of N (a power of two)
};

// How each page becomes picture files (src/output); all off in the plain run.
struct PictureOptions {
  std::optional<int32_t> bleed;     // --bleed[=N]: transparent pixels of each cell coloured, N passes
  int32_t optimize = 0;             // --optimize[=LEVEL]: 1 to 3 (max); 0 the plain stream
  std::optional<int32_t> quantize;  // --quantize[=QUALITY]: palette PNG, the least quality taken
  bool noDither = false;            // --no-dither: the palette mapped without dithering
  ImageFormat imageFormat = ImageFormat::Png;  // --image-format png|webp|avif
  std::optional<int32_t> webpQuality;          // --webp-quality Q: lossy WebP, 0 to 100
  bool webpLossless = false;                   // --webp-lossless
  std::optional<int32_t> avifQuality;          // --avif-quality Q: lossy AVIF, 0 to 100
  bool avifLossless = false;                   // --avif-lossless
  std::vector<GpuFormat> gpuFormats;           // --gpu-format: one KTX file per page and format, no repeats
  GpuQuality gpuQuality = GpuQuality::Medium;  // --gpu-quality: ASTC's preset
  bool gpuQualityGiven = false;                // --gpu-quality was given (it needs an ASTC format)
  bool gpuPremultiply = false;                 // --gpu-premultiply: compressed colours multiplied by alpha
  bool gpuFlipY = false;                       // --gpu-flip-y: compressed rows stored bottom row first
};

// Which data files describe the atlas, named how and where (src/formats, src/run's plan).
struct DataOptions {
  std::vector<const formats::Format*> formats;  // --format: the data files, in the order written, no repeats
  std::vector<std::string> templates;           // --template: mustache files, one data file (per page) each
  std::string outputDirectory;                  // --output: "" is the working directory
  std::optional<std::string> stem;  // --name, else the directory's last component (the command line sets it)
  bool preview = false;             // --preview: also write <stem>_preview.html beside the outputs
  std::string normalMap;        // --normal-map: the companion suffix json-multi names as normalMap; "" none
  bool normalMapGiven = false;  // --normal-map was given (else _n when it is a companion)
};

// Running again (src/run's iterate); all off in the plain run.
struct IterateOptions {
  bool watch = false;      // --watch: rebuild on every burst of changes to the inputs, until interrupted
  bool ifChanged = false;  // --if-changed: do nothing when the manifest says the outputs are current
  bool quiet = false;      // --quiet: no progress bar on a terminal (standard output is unchanged)
  // The arguments as given, less --watch, --if-changed and --quiet: only recorded in the
  // --if-changed manifest (any difference in them rebuilds), never read as options.
  std::vector<std::string> outputArguments;
};

// One group per stage: a stage is handed its own group, so a new option shows which stage reads it.
struct Options {
  bool help = false;     // --help
  bool version = false;  // --version
  bool verbose = false;  // -v: each image named as it is loaded
  ScanOptions scan;
  PrepareOptions prepare;
  PackOptions pack;
  PictureOptions picture;
  DataOptions data;
  IterateOptions iterate;

  // Why the run turns no image though -n was not given (a chosen format cannot describe a turn,
  // or two turn opposite ways), as the one line a run prints on standard error; "" otherwise.
  std::string noTurnNote;
};

}  // namespace vorpak

// image: see canvas.h for what this folder holds and may use.
//
// The GPU texture formats a page can be compressed to (--gpu-format): each one's name, block
// size and bytes, and the OpenGL internal format a KTX file names it by. A table of facts, read
// by the encoders (output/gpu.h), the file names and data files (formats/) and the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "options/options.h"

namespace vorpak {

struct GpuFormatInfo {
  GpuFormat format;
  std::string_view name;  // as --gpu-format names it, and in file names
  int32_t blockWidth, blockHeight;
  int32_t blockBytes;
  uint32_t glInternalFormat;
  bool alpha;              // false: RGB only (etc2rgb)
  std::string_view label;  // for the report, "ASTC 4x4"
};

const std::vector<GpuFormatInfo>& gpuFormatTable();
const GpuFormatInfo& gpuFormatInfo(GpuFormat format);
std::optional<GpuFormat> findGpuFormat(std::string_view name);

// A page side grown to a whole number of blocks.
int32_t gpuPageSide(int32_t side, int32_t block);

}  // namespace vorpak

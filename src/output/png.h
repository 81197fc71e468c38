// Writes the canvas as an 8-bit RGBA PNG: signature, IHDR, one IDAT, IEND.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "image/canvas.h"

namespace output {

// One zlib stream (compress2, default level) of the whole buffer. A zlib failure raises an
// error named after its return code ("mem error", ...).
std::vector<uint8_t> compressPixels(std::span<const uint8_t> pixels);
// The same, for pixels nothing needs afterwards: they are given back (left empty) as soon as
// the stream is made, before it is copied out, so the picture and the stream's working copy
// are never in memory together with the result.
// progress, when given, is told after each slice of input how many of how many bytes are in.
using CompressProgress = std::function<void(size_t done, size_t total)>;
std::vector<uint8_t> compressPixels(vorpak::PixelBuffer&& pixels, const CompressProgress& progress = {});

// The message for a zlib return code.
const char* zlibErrorName(int code);

// Writes canvas.compressed as the PNG file fileName through OutputFile; every chunk is built,
// checksum included, before the file is opened. A failed write leaves no part of the file:
// the earlier file of that name, untouched, or none.
void savePNG(const vorpak::Canvas& canvas, const std::string& fileName);

}  // namespace output

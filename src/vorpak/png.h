// Writes the canvas as an 8-bit RGBA PNG: signature, IHDR, one IDAT, IEND.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vorpak/canvas.h"

namespace vorpak {

// One zlib stream (compress2, default level) of the whole buffer. A zlib failure raises an
// error named after its return code ("mem error", ...).
std::vector<uint8_t> compressPixels(const std::vector<uint8_t>& pixels);

// The message for a zlib return code.
const char* zlibErrorName(int code);

// Writes canvas.compressed as the PNG file fileName; every chunk is built, checksum
// included, before the file is opened. A failed file leaves what was written on disk.
void savePNG(const Canvas& canvas, const std::string& fileName);

}  // namespace vorpak

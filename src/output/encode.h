// The encode stage: the canvas's image data as one zlib stream, ready for the PNG's IDAT.
#pragma once

#include "image/canvas.h"
#include "output/png.h"

namespace output {

// The canvas's image data as one zlib stream (deflate at the default level), for savePNG.
// canvas.pixels is given back on the way (left empty): nothing after this stage reads it.
// progress: as for output::compressPixels.
std::vector<uint8_t> encodeAtlas(vorpak::Canvas& canvas, const CompressProgress& progress = {});

}  // namespace output

// The encode stage: the canvas's image data as one zlib stream, ready for the PNG's IDAT.
#pragma once

#include "image/canvas.h"
#include "output/png.h"

namespace output {

// Sets canvas.compressed (one compress2 at the default level) and returns its size in bytes.
// canvas.pixels is given back on the way (left empty): nothing after this stage reads it.
// progress: as for output::compressPixels.
size_t encodeAtlas(vorpak::Canvas& canvas, const CompressProgress& progress = {});

}  // namespace output

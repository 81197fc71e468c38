// The encode stage: the canvas's image data as one zlib stream, ready for the PNG's IDAT.
#pragma once

#include "image/canvas.h"

namespace stages {

// Sets canvas.compressed (one compress2 at the default level) and returns its size in bytes.
// canvas.pixels is given back on the way (left empty): nothing after this stage reads it.
size_t encodeAtlas(vorpak::Canvas& canvas);

}  // namespace stages

// The transparent colour of a 16-bit RGB PNG, found in the file's own samples.
//
// SDL_image 1.2 cuts 16-bit samples to their high byte, but keys such an image's transparent
// colour (its tRNS chunk) on the low bytes of that colour, so the wrong pixels, or none, come
// out transparent. Which pixels are transparent can only be told from the full samples, so
// they are read again here: the image data inflated, unfiltered and compared with the colour,
// pass by pass for interlaced files. Memory: the whole unfiltered image, 6 bytes a pixel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace input {

// width * height flags, top row first, 1 where the pixel is the transparent colour. Empty when
// the file is not a 16-bit RGB PNG with a transparent colour, or its data cannot be read back.
// Expects a file whose PNG structure decodeChecked (decode.h) found no fault in.
std::vector<uint8_t> transparentPixelsRgb16(const std::string& path);

}  // namespace input

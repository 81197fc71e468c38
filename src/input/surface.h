// A decoded SDL surface read into the plain RGBA image every later step works on.
#pragma once

#include "image/canvas.h"

struct SDL_Surface;

namespace input {

// Every pixel of a decoded surface as SDL_GetRGBA reports it, except that pixels equal to an
// active colour key get alpha 0: the key marks what the image leaves transparent. One layout
// SDL_image labels wrongly, a grey PNG with a transparent grey, is read as what it holds:
// grey and alpha (see isGreyAlphaInRgbMasks in surface.cpp).
vorpak::Pixels readPixels(SDL_Surface* surface);

}  // namespace input

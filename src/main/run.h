// One run: load the images of a directory, pack them, and write the atlas and its tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vorpak/assign.h"

struct SDL_Surface;

namespace vorpak_main {

// Set by option v: one line per image while loading, and a line end after the first progress text.
extern bool verbose;

// Loads every ".png" and ".bmp" entry directly in directory, in listing order, appending one
// record per image. Returns the number appended. An entry that cannot be decoded ends the run.
int32_t loadImages(const std::string& directory, int32_t padding, std::vector<vorpak::Assign>& assigns);

// Decodes one image file with IMG_Load. A file that cannot be decoded raises
// "Cannot load image `PATH' (reason)"; the caller owns the surface.
SDL_Surface* loadImage(const std::string& path);

// True when name ends in ".png" or ".bmp" (case-sensitive). The extension starts at the last
// "." that is neither the first character nor right after a "/", "\" or ":".
bool isImageName(const std::string& path);

// The run driver: prints progress on stdout and writes <stem>_atlas.png, <stem>_assign.csv
// and <stem>_assign.vorp into the working directory.
void run(const std::string& directory, int32_t padding, bool allowRotate);

// Percentage of the side x side square that the cells cover; every record must be placed.
double atlasDensity(const std::vector<vorpak::Assign>& assigns, int32_t side);

}  // namespace vorpak_main

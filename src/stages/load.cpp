#include "stages/load.h"

#include <SDL.h>

#include <cstdio>

#include "vorpak/decode.h"

namespace stages {

vorpak::Sheet loadImages(const std::vector<ImageFile>& files, const vorpak::Options& options) {
  vorpak::Sheet sheet;
  sheet.images.reserve(files.size());
  sheet.pixels.reserve(files.size());
  vorpak::Decoder decoder;
  for (const ImageFile& file : files) {
    if (options.verbose) std::printf("Load %s\n", file.name.c_str());
    SDL_Surface* surface = decoder.load(file.path);
    // The surface is read once into plain RGBA and given back at once: every later step
    // works on the same simple layout, whatever format the file had.
    vorpak::Pixels pixels = vorpak::readPixels(surface);
    SDL_FreeSurface(surface);
    vorpak::Assign image;
    image.padding = options.padding;
    image.name = file.name;
    image.width = pixels.width;
    image.height = pixels.height;
    image.index = static_cast<int32_t>(sheet.images.size());
    sheet.images.push_back(std::move(image));
    sheet.pixels.push_back(std::move(pixels));
  }
  return sheet;
}

}  // namespace stages

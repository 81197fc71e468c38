// The start-up no run can avoid, as a fresh process: the dynamic loader mapping SDL and
// SDL_image, and their start as vorpak starts them (SDL's dummy video driver unless
// SDL_VIDEODRIVER is set, SDL_Init(SDL_INIT_VIDEO), IMG_Init(PNG)), then their end. Linked
// against those libraries alone. whole_run.sh times it beside each run and counts it in the
// floor of small sets, where it is a good part of the run.
#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <cstdlib>

int main() {
  setenv("SDL_VIDEODRIVER", "dummy", /*overwrite=*/0);
  if (SDL_Init(SDL_INIT_VIDEO) != 0 || (IMG_Init(IMG_INIT_PNG) & IMG_INIT_PNG) == 0) {
    std::fprintf(stderr, "media start-up failed: %s\n", SDL_GetError());
    return 1;
  }
  IMG_Quit();
  SDL_Quit();
  return 0;
}

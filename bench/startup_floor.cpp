// The start-up no run can skip, as the yardstick of vorpak's own start-up: a process that links
// SDL 1.2 and SDL_image as vorpak does and starts and stops them as a run does (SDL's dummy
// video driver unless SDL_VIDEODRIVER is set, SDL_Init(SDL_INIT_VIDEO), IMG_Init(PNG), then
// IMG_Quit and SDL_Quit). Timed as a whole process against `vorpak --version` and a run of one
// small image (bench/startup.sh). Ends with status 1 if either library refuses to start.
#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <cstdlib>

int main() {
  setenv("SDL_VIDEODRIVER", "dummy", /*overwrite=*/0);
  if (SDL_Init(SDL_INIT_VIDEO) != 0 || (IMG_Init(IMG_INIT_PNG) & IMG_INIT_PNG) == 0) {
    std::fprintf(stderr, "SDL or SDL_image did not start: %s\n", SDL_GetError());
    return 1;
  }
  IMG_Quit();
  SDL_Quit();
  return 0;
}

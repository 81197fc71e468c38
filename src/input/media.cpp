#include "input/media.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstdlib>

#include "platform/error.h"
#include "platform/signals.h"

namespace input {

void initMedia() {
  setenv("SDL_VIDEODRIVER", "dummy", /*overwrite=*/0);
  vorpak::enforce(SDL_Init(SDL_INIT_VIDEO) == 0);
  // SDL has just made SIGINT and SIGTERM into quit events that nothing reads.
  vorpak::installInterruptHandlers();
  vorpak::enforce((IMG_Init(IMG_INIT_PNG) & IMG_INIT_PNG) != 0);
}

void quitMedia() {
  IMG_Quit();
  SDL_Quit();
}

}  // namespace input

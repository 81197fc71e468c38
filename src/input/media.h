// Start-up of the media libraries that decode the input images.
#pragma once

namespace input {

// Starts SDL (video) and SDL_image (PNG). Fails with "Enforcement failed" if either refuses.
// Picks SDL's dummy video driver unless the user chose one, so that SDL never takes over
// the terminal and writes its own bytes into our standard output. Then puts back working
// SIGINT and SIGTERM handlers in place of SDL's (installInterruptHandlers in signals.h).
void initMedia();

// IMG_Quit then SDL_Quit, the counterparts of initMedia.
void quitMedia();

}  // namespace input

// The window's display going away (the X server ended or its connection broke) while the
// application runs.
#pragma once

struct SDL_Window;

namespace platform::host {

// Xlib's own answer to a lost connection is exit() from inside the call that found it: the
// application's threads (the mixer's, the decks') then run on into the static destruction, and
// nothing is saved in order. Watched here instead, the loss ends the run as closing the window
// does (quit(1): the main loop stops, the application terminates, its threads are stopped), and
// Xlib is told to carry on with the dead connection meanwhile. Answers whether the display is
// watched (an X11 window, and an Xlib that lets a program outlive its connection).
bool watchForDisplayLoss(SDL_Window* window);
// Whether the watched display was lost: the window is then not taken down (SDL would wait for the
// server to confirm, forever), only left with the process.
bool displayLost();

}  // namespace platform::host

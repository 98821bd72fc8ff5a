#include "platform/host/DisplayLoss.h"

#include <atomic>
#include <cstdlib>

#include "platform/foundation/LoadedLibraries.h"
#include "platform/foundation/Log.h"
#include "platform/host/Host.h"

// Last, and kept apart from the host's other code: the window-system header brings Xlib's names
// and macros (Bool, None, Status...).
#include <SDL_syswm.h>

namespace platform::host {

namespace {

std::atomic<bool> gDisplayLost{false};
decltype(&::XSetErrorHandler) gSetErrorHandler = nullptr;

// Requests still answered after the loss fail against a server that is gone (a buffer swap on a
// window that no longer exists): Xlib's default handler for them would exit after all.
int ignoreErrorAfterLoss(Display*, XErrorEvent*) { return 0; }

// Called by Xlib (on the thread whose call found the connection broken: the main loop's), for
// any connection of the process, not only the window's.
int onConnectionLost(Display*) {
    if (!gDisplayLost.exchange(true)) {
        QV_WARN("host: the display's connection was lost; the application ends");
        if (gSetErrorHandler) gSetErrorHandler(ignoreErrorAfterLoss);
    }
    if (ending()) {
        // Lost during the window's teardown: the application has terminated already (library
        // saved, recording closed), and SDL would wait for the server's answer forever. The
        // process ends here, without the static destruction its threads would still run into.
        std::_Exit(1);
    }
    quit(1);
    return 0;
}

// Returning (instead of Xlib's exit) keeps the program running; Xlib's later calls on the
// connection fail quietly.
void onConnectionLostExit(Display*, void*) {}

}  // namespace

bool displayLost() { return gDisplayLost.load(); }

bool watchForDisplayLoss(SDL_Window* window) {
    // SDL2 and Xlib are loaded already (the window exists): these only find their functions.
    static const LoadedLibraries sdlLibrary({"libSDL2-2.0.so.0"});
    auto getInfo = reinterpret_cast<decltype(&::SDL_GetWindowWMInfo)>(sdlLibrary.find("SDL_GetWindowWMInfo"));
    if (!window || !getInfo) return false;
    SDL_SysWMinfo info{};
    SDL_VERSION(&info.version);
    if (!getInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display) return false;
    static const LoadedLibraries x11({"libX11.so.6"});
    auto setHandler = reinterpret_cast<decltype(&::XSetIOErrorHandler)>(x11.find("XSetIOErrorHandler"));
    // Xlib 1.7 and later: before it, a lost connection always ends the process.
    auto setExitHandler = reinterpret_cast<decltype(&::XSetIOErrorExitHandler)>(x11.find("XSetIOErrorExitHandler"));
    gSetErrorHandler = reinterpret_cast<decltype(&::XSetErrorHandler)>(x11.find("XSetErrorHandler"));
    if (!setHandler || !setExitHandler) return false;
    gDisplayLost = false;
    setHandler(onConnectionLost);
    setExitHandler(info.info.x11.display, onConnectionLostExit, nullptr);
    return true;
}

}  // namespace platform::host

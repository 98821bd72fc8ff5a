/*
 * Fills a table of SDL function pointers at the first sdl() call and hands out that same table
 * from then on.
 */
#include "platform/audio/SdlLibrary.h"

#include "platform/foundation/LoadedLibraries.h"

namespace platform {

const SdlApi& sdl() {
    static const SdlApi api = [] {
        SdlApi loaded;
        // SDL2's interface name (libSDL2-2.0.so.0 for every 2.x release).
        const LoadedLibraries library({"libSDL2-2.0.so.0"});
        if (!library.error().empty()) endForMissingLibrary("SDL2", library.error());
// The SDL names are function-like macros, so without a parenthesis after them they stay plain
// names here.
#define QV_SDL_FIND(name)                                                      \
    loaded.name = reinterpret_cast<decltype(&::name)>(library.find(#name)); \
    if (!loaded.name) endForMissingLibrary("SDL2", "no " #name);
        QV_SDL_FUNCTIONS(QV_SDL_FIND)
#undef QV_SDL_FIND
        return loaded;
    }();
    return api;
}

}  // namespace platform

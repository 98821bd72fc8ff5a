#include "platform/audio/SdlLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace platform {

const SdlApi& sdl() {
    static const SdlApi api = [] {
        SdlApi loaded;
        // SDL2's interface name (libSDL2-2.0.so.0 for every 2.x release).
        void* handle = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            std::fprintf(stderr, "quorvane: SDL2 could not be loaded: %s\n", why ? why : "libSDL2-2.0.so.0");
            std::abort();
        }
#define QV_SDL_FIND(name)                                                           \
    loaded.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));       \
    if (!loaded.name) {                                                             \
        std::fprintf(stderr, "quorvane: SDL2 could not be loaded: no %s\n", #name); \
        std::abort();                                                               \
    }
        QV_SDL_FUNCTIONS(QV_SDL_FIND)
#undef QV_SDL_FIND
        return loaded;
    }();
    return api;
}

}  // namespace platform

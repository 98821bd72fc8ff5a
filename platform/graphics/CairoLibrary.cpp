/*
 * Fills one table of cairo, Pango and GLib functions on first use and hands that same table to
 * every later caller.
 */
#include "platform/graphics/CairoLibrary.h"

#include "platform/foundation/LoadedLibraries.h"

namespace platform {

const CairoApi& cairoApi() {
    // A function-local static is set up by one thread while the others wait, so no caller meets a
    // half-filled table.
    static const CairoApi api = [] {
        CairoApi loaded;
        // Their interface names; each handle also finds the functions of what it depends on.
        const LoadedLibraries libraries(
            {"libcairo.so.2", "libpango-1.0.so.0", "libpangocairo-1.0.so.0", "libgobject-2.0.so.0", "libglib-2.0.so.0"});
        if (!libraries.error().empty()) endForMissingLibrary("cairo and Pango", libraries.error());
#define QV_CAIRO_FIND(name)                                                        \
    loaded.name = reinterpret_cast<decltype(&::name)>(libraries.find(#name)); \
    if (!loaded.name) endForMissingLibrary("cairo and Pango", "no " #name);
        QV_CAIRO_FUNCTIONS(QV_CAIRO_FIND)
#undef QV_CAIRO_FIND
        return loaded;
    }();
    return api;
}

}  // namespace platform

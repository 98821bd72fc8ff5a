// The property list reader of the stored files (platform/foundation/PropertyList.h) fed any
// bytes: read whole, and read as the library reads "playlists.bin", its track records deferred and
// each decoded on its own, entry by entry.
#include <cstdint>
#include <string>

#include "platform/foundation/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace plist = platform::plist;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    plist::ReadNotes notes;
    (void)plist::read(bytes, &error, &notes);
    plist::PartialRead partial(platform::Data(data, data + size), {"mediaItems"});
    if (!partial.read(&error)) return 0;
    (void)partial.top();
    for (size_t i = 0, n = partial.deferredSize("mediaItems"); i < n && i < 4096; ++i) {
        platform::Value other;
        if (i % 2) {
            (void)partial.deferredElement("mediaItems", i, &error);
        } else {
            (void)partial.deferredEntries("mediaItems", i, [](std::string_view, platform::Value&&) {}, &other, &error);
        }
    }
    (void)partial.notes().lines();
    return 0;
}

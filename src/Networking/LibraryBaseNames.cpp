#include "Networking/LibraryBaseNames.h"

#include "Library/MediaItem.h"
#include "Library/Playlists.h"

LibraryBaseNames::LibraryBaseNames(const Playlists* library) {
    if (!library) return;
    for (const auto& [hash, item] : library->mediaItems())
        if (item && !item->fileInResourceBundle())
            if (std::string base = item->baseName(); !base.empty()) names_.insert(std::move(base));
}

bool LibraryBaseNames::namesFileOfATrack(std::string_view fileName) const {
    for (size_t dot = fileName.find('.', 1); dot != std::string_view::npos; dot = fileName.find('.', dot + 1))
        if (dot + 1 < fileName.size() && contains(fileName.substr(0, dot))) return true;
    return false;
}

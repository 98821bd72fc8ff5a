#include "Library/TrackFileNames.h"

#include <string_view>


TrackFileNames::TrackFileNames() : tracksFolder_(MediaItem::documentsPath()) {}

void TrackFileNames::add(const MediaItem& record) {
    // A built-in track's audio lies in the application's resources, but its raw spectral copy,
    // label images and package are made in the tracks folder under its base name all the same.
    if (std::string audio = record.filePath(); !audio.empty()) audioPaths_.insert(std::move(audio));
    if (std::string base = record.baseName(); !base.empty()) baseNames_.insert(std::move(base));
}

bool TrackFileNames::names(const std::string& path) const {
    if (path.empty()) return false;
    if (audioPaths_.count(path)) return true;
    if (path.size() <= tracksFolder_.size() + 1 || path.compare(0, tracksFolder_.size(), tracksFolder_) != 0 ||
        path[tracksFolder_.size()] != '/')
        return false;
    std::string_view name = std::string_view(path).substr(tracksFolder_.size() + 1);
    if (name.find('/') != std::string_view::npos) return false;
    // Any point of the name may end a base name ("a.b.si.png" is a.b's strip, or a's file ".b.si.png").
    for (size_t dot = name.find('.', 1); dot != std::string_view::npos; dot = name.find('.', dot + 1))
        if (baseNames_.count(std::string(name.substr(0, dot))) && MediaItem::isBaseNameFileSuffix(name.substr(dot)))
            return true;
    return false;
}

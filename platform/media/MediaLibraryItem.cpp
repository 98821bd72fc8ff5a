#include "platform/media/MediaLibraryItem.h"

#include <string>

#include "platform/foundation/PercentEncoding.h"
#include "platform/media/TagReader.h"

namespace platform::media {

std::optional<Data> MediaLibraryItem::artworkData() const {
    // Judged from the snapshot without opening the file, so readArtwork can still find no picture.
    if (isProtected() || !p_.hasArtwork) return std::nullopt;
    return readArtwork(p_.filePath);
}

std::string MediaLibraryItem::describe() const {
    return "MPMediaItem " + std::to_string(p_.persistentID) + " \"" + p_.title + "\" (" + p_.filePath + ")";
}

std::string fileURLForPath(const std::string& absolutePath) {
    return "file://" + percentEncode(absolutePath, kUrlPath);
}

std::string pathForURL(const std::string& url) {
    if (!url.empty() && url[0] == '/') return url;
    const std::string_view prefix = "file://";
    if (!url.starts_with(prefix)) return {};
    std::string out = percentDecode(std::string_view(url).substr(prefix.size()));
    if (out.empty() || out[0] != '/' || out.find('\0') != std::string::npos) return {};
    return out;
}

}  // namespace platform::media

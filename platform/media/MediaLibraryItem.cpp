#include "platform/media/MediaLibraryItem.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "platform/media/TagReader.h"

namespace platform::media {

std::optional<Data> MediaLibraryItem::artworkData() const {
    if (isProtected() || !p_.hasArtwork) return std::nullopt;
    return readArtwork(p_.filePath);
}

std::string MediaLibraryItem::describe() const {
    return "MPMediaItem " + std::to_string(p_.persistentID) + " \"" + p_.title + "\" (" + p_.filePath + ")";
}

std::string fileURLForPath(const std::string& absolutePath) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : absolutePath) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string pathForURL(const std::string& url) {
    if (!url.empty() && url[0] == '/') return url;
    const std::string prefix = "file://";
    if (url.compare(0, prefix.size(), prefix) != 0) return {};
    std::string out;
    for (size_t i = prefix.size(); i < url.size(); ++i) {
        char c = url[i];
        if (c == '%' && i + 2 < url.size() && std::isxdigit(uint8_t(url[i + 1])) && std::isxdigit(uint8_t(url[i + 2]))) {
            out += char(std::stoi(url.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    if (out.empty() || out[0] != '/' || out.find('\0') != std::string::npos) return {};
    return out;
}

}  // namespace platform::media

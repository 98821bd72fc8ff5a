/*
 * Recases a copy of the text byte by byte, so its length never changes.
 */
#include "platform/foundation/Strings.h"

namespace platform {

std::string asciiLowercase(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::string asciiUppercase(std::string_view text) {
    std::string out(text);
    // Bytes from 0x80 up fail the range test whether char is signed or not.
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

}  // namespace platform

/*
 * Converts bytes to "%XX" escapes and back in one pass each, sharing no state; the caller's set
 * steers encoding, and hexValue's -1 marks what decoding must copy unchanged.
 */
#include "platform/foundation/PercentEncoding.h"

namespace platform {

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string percentEncode(std::string_view text, const PercentEncodingSet& keep) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned, so that a byte of 0x80 or more gives an index of 8 to 15 below, not a negative
    // one.
    for (unsigned char c : text) {
        if (keep.contains(c)) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        int high = -1, low = -1;
        if (text[i] == '%' && i + 2 < text.size()) {
            high = hexValue(text[i + 1]);
            low = hexValue(text[i + 2]);
        }
        if (high >= 0 && low >= 0) {
            out += char(high * 16 + low);
            // Steps over both digits, so decoded output is not decoded again: "%2541" gives "%41",
            // not "A".
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace platform

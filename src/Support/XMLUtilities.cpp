/*
 * Two independent single-pass filters over UTF-8 text: one writes entity references, the other
 * copies only well-formed sequences whose code point XML 1.0 allows. XmlElement::appendToString
 * runs the removal first and encodes its result.
 */
#include "Support/XMLUtilities.h"

std::string stringWithXMLEntitiesEncoded(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string stringWithXMLForbiddenCharactersRemoved(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        auto b0 = uint8_t(s[i]);
        uint32_t cp;
        size_t len;
        if (b0 < 0x80) {
            cp = b0;
            len = 1;
        } else if ((b0 & 0xE0) == 0xC0) {
            cp = b0 & 0x1F;
            len = 2;
        } else if ((b0 & 0xF0) == 0xE0) {
            cp = b0 & 0x0F;
            len = 3;
        } else if ((b0 & 0xF8) == 0xF0) {
            cp = b0 & 0x07;
            len = 4;
        } else {
            ++i;  // a stray continuation byte or an invalid lead byte
            continue;
        }
        // A lead byte whose sequence would run past the end stops the scan, which keeps s[i + k]
        // below in range.
        if (i + len > s.size()) break;
        bool valid = true;
        for (size_t k = 1; k < len; ++k) {
            auto b = uint8_t(s[i + k]);
            if ((b & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!valid) {
            // Only the lead byte is skipped, so the byte that broke the sequence is examined again
            // as a possible start: of C3 41, the C3 goes and the "A" stays.
            ++i;
            continue;
        }
        // Overlong forms and code points beyond Unicode are not valid UTF-8 either.
        static const uint32_t kMinForLength[5] = {0, 0, 0x80, 0x800, 0x10000};
        // C0 80 decodes to 0 with len 2, below the minimum 0x80, and is dropped; ED A0 80 decodes
        // to the surrogate 0xD800 and is dropped too.
        bool allowed = cp >= kMinForLength[len] && cp <= 0x10FFFF &&
                       (cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                        (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000);
        if (allowed) out.append(s.substr(i, len));
        i += len;
    }
    return out;
}

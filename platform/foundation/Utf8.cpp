/*
 * Converts between UTF-8, ISO-8859-1 and code points, with U+FFFD standing in for what cannot be
 * represented. The encoder and the lenient decoder share one test of what a code point may be, so
 * a surrogate passes neither. The checked form chains the two: it decodes, then encodes again, and
 * copies pure ASCII straight through.
 */
#include "platform/foundation/Utf8.h"

namespace platform {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

bool isScalarValue(char32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }
}  // namespace

void appendUtf8(std::string& out, char32_t cp) {
    if (!isScalarValue(cp)) cp = kReplacement;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::string latin1ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) appendUtf8(out, c);
    return out;
}

std::u32string decodeUtf8Lenient(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The high bits of the lead byte give the length; 0 marks a byte that cannot start a
        // sequence, such as 0x80.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
        bool ok = len > 0 && i + len <= s.size();
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
        for (int k = 1; ok && k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 2) ok = false;
            else cp = (cp << 6) | (cc & 0x3f);
        }
        // A sequence longer than its code point needs (C0 AF for '/'), an encoded surrogate or a
        // code point past U+10FFFF is no UTF-8: it is read byte by byte, as any other bad sequence.
        static constexpr char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (cp < kLeast[len] || !isScalarValue(cp))) ok = false;
        if (!ok) {
            out.push_back(kReplacement);
            // Only the lead byte is consumed, so E2 82 41 reads as two U+FFFD followed by 'A', and
            // the valid letter is kept.
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

std::string checkedUtf8(std::string_view s) {
    bool ascii = true;
    for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (char32_t cp : decodeUtf8Lenient(s)) appendUtf8(out, cp);
    return out;
}

}  // namespace platform

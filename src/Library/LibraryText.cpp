#include "Library/LibraryText.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

namespace LibraryText {

namespace {

// A process-wide UTF-8 character-type locale; towlower_l with it is thread-safe and does not
// depend on setlocale.
locale_t utf8Locale() {
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
        if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", locale_t(0));
        return l;
    }();
    return loc;
}

char32_t foldCodePoint(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    locale_t loc = utf8Locale();
    if (!loc) return c;
    // Upper then lower, so that both cases of letters with title-case forms meet.
    return char32_t(towlower_l(towupper_l(wint_t(c), loc), loc));
}

}  // namespace

std::u32string fold(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char b = uint8_t(s[i]);
        char32_t cp;
        size_t len;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if ((b >> 5) == 6) {
            cp = b & 0x1F;
            len = 2;
        } else if ((b >> 4) == 14) {
            cp = b & 0x0F;
            len = 3;
        } else if ((b >> 3) == 30) {
            cp = b & 0x07;
            len = 4;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        bool ok = i + len <= s.size();
        for (size_t k = 1; ok && k < len; ++k) {
            unsigned char c = uint8_t(s[i + k]);
            if ((c >> 6) != 2)
                ok = false;
            else
                cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(foldCodePoint(cp));
        i += len;
    }
    return out;
}

int caseInsensitiveCompare(std::string_view a, std::string_view b) {
    std::u32string fa = fold(a), fb = fold(b);
    int c = fa.compare(fb);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return false;
    return fold(haystack).find(fold(needle)) != std::u32string::npos;
}

}  // namespace LibraryText

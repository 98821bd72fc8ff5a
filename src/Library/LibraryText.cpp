#include "Library/LibraryText.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

#include "platform/foundation/Utf8.h"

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
    std::u32string out = platform::decodeUtf8Lenient(s);
    for (char32_t& c : out) c = foldCodePoint(c);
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

#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/Utf8.h"

using namespace platform;

TEST(Utf8, CodePointsAtEachLengthBoundary) {
    const std::pair<char32_t, std::string> cases[] = {
        {0x00, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F3B5, "\xF0\x9F\x8E\xB5"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& [cp, bytes] : cases) {
        std::string out = "x";
        appendUtf8(out, cp);
        EXPECT_EQ(out, "x" + bytes) << std::hex << uint32_t(cp);
    }
}

TEST(Utf8, Latin1BecomesUtf8ByteForByte) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"caf\xE9", "caf\xC3\xA9"},
        {"\xA9" "ART", "\xC2\xA9" "ART"},
        {"\xFF", "\xC3\xBF"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL kept: callers cut where they must
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(latin1ToUtf8(in), out) << in;
}

TEST(Utf8, LenientReadingKeepsGoingPastBadBytes) {
    const std::u32string R = U"\uFFFD";
    const std::pair<std::string, std::u32string> cases[] = {
        {"", U""},
        {"plain", U"plain"},
        {"caf\xC3\xA9", U"caf\u00E9"},
        {"\xE2\x82\xAC" "5", U"\u20AC" "5"},
        {"\xF0\x9F\x8E\xB5", U"\U0001F3B5"},
        {"\x80" "a", R + U"a"},                     // a continuation byte with no lead
        {"a\xFF" "b", U"a" + R + U"b"},             // a byte that starts nothing
        {"\xC3", R},                                // cut short by the end
        {"\xE2\x82", R + R},                        // each byte of a cut sequence stands for itself
        {"\xC3" "A", R + U"A"},                     // a lead byte not continued: the next byte is read
        {"\xF0\x9F\x8E" "x", R + R + R + U"x"},
        // Whole sequences that are no UTF-8 are read byte by byte: an overlong form (no '/' made
        // of C0 AF), an encoded surrogate, a code point past U+10FFFF.
        {"\xC0\xAF", R + R},
        {"\xE0\x80\xAF", R + R + R},
        {"\xF0\x80\x80\xAF", R + R + R + R},
        {"Half\xED\xA0\x80Moon", U"Half" + R + R + R + U"Moon"},
        {"\xED\xBF\xBF", R + R + R},
        {"\xF4\x90\x80\x80", R + R + R + R},
        {"\xF7\xBF\xBF\xBF", R + R + R + R},
        {"\xED\x9F\xBF", U"\uD7FF"},                // the last code point before the surrogates
        {"\xEE\x80\x80", U"\uE000"},                // the first after them
        {"\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
        {"\xEF\xBF\xBD", R},
        {std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(decodeUtf8Lenient(in), out) << in;
}

// Text from outside comes out as UTF-8 a strict reader takes: valid text as it is, anything else
// with U+FFFD where it was no UTF-8; a code point no UTF-8 holds is written as U+FFFD.
TEST(Utf8, CheckedTextIsValidUtf8AndSurrogatesAreNeverWritten) {
    const std::string R = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"caf\xC3\xA9 \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xF0\x9F\x8E\xB5"},
        {"Half\xED\xA0\x80Moon\xC0\xAF", "Half" + R + R + R + "Moon" + R + R},
        {"a\xFF", "a" + R},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(checkedUtf8(in), out) << in;
    for (char32_t cp : {char32_t(0xD800), char32_t(0xDBFF), char32_t(0xDC00), char32_t(0xDFFF), char32_t(0x110000),
                        char32_t(0x7FFFFFFF)}) {
        std::string out;
        appendUtf8(out, cp);
        EXPECT_EQ(out, R) << std::hex << uint32_t(cp);
    }
}

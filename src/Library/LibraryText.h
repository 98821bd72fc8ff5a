// Text comparisons of the library screens: case-insensitive in the Unicode sense ("é" matches
// "É", "straße" sorts with "STRASSE"'s neighbours by code point after folding), independent of the
// process locale and of the thread that asks.
#pragma once

#include <string>
#include <string_view>

namespace LibraryText {

// The text with each code point folded to lower case (simple one-to-one folding); invalid UTF-8
// bytes are kept as U+FFFD.
std::u32string fold(std::string_view utf8);
// <0, 0, >0 like a comparison of the folded code points: a strict weak ordering.
int caseInsensitiveCompare(std::string_view a, std::string_view b);
// True when needle (not empty) occurs in haystack, ignoring case.
bool containsIgnoringCase(std::string_view haystack, std::string_view needle);

}  // namespace LibraryText

// UTF-8 writing shared by the readers of outside text (JSON escapes, property-list strings,
// tag frames in ISO-8859-1), and the lenient reading that text comparisons use.
//
// Threads: every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Appends the code point as UTF-8 (1 to 4 bytes). A code point no UTF-8 may hold (a surrogate,
// one past U+10FFFF) is written as U+FFFD: what this writes is always UTF-8 that a strict reader
// takes (a lone surrogate from a JSON escape or a property list's UTF-16 included).
void appendUtf8(std::string& out, char32_t codePoint);

// ISO-8859-1 text as UTF-8: every byte is the code point of the same number (NUL included).
std::string latin1ToUtf8(std::string_view text);

// UTF-8 text as code points, never failing, for comparing and splitting text from anywhere: a
// byte that does not start a whole sequence (a stray continuation byte, a lead byte of no length,
// a sequence cut short by the end or by a byte that does not continue it) stands for itself as
// U+FFFD, and reading goes on at the next byte. So does a sequence that is whole but no UTF-8:
// an overlong form (C0 AF is not '/'), an encoded surrogate, a code point past U+10FFFF.
std::u32string decodeUtf8Lenient(std::string_view text);

// Text from outside (tags, file names, peers' fields) as UTF-8 every reader takes: what
// decodeUtf8Lenient reads, written back; valid UTF-8 comes back as it is.
std::string checkedUtf8(std::string_view text);

}  // namespace platform

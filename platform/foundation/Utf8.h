// UTF-8 writing shared by the readers of outside text (JSON escapes, property-list strings,
// tag frames in ISO-8859-1), and the lenient reading that text comparisons use.
//
// Threads: every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Appends the code point as UTF-8 (1 to 4 bytes). Code points are written as given, lone
// surrogates included; callers that read outside text decide what they accept.
void appendUtf8(std::string& out, char32_t codePoint);

// ISO-8859-1 text as UTF-8: every byte is the code point of the same number (NUL included).
std::string latin1ToUtf8(std::string_view text);

// UTF-8 text as code points, never failing, for comparing and splitting text from anywhere: a
// byte that does not start a whole sequence (a stray continuation byte, a lead byte of no length,
// a sequence cut short by the end or by a byte that does not continue it) stands for itself as
// U+FFFD, and reading goes on at the next byte. A whole sequence is taken as written (overlong
// forms and surrogates included): nothing here writes it back as checked UTF-8.
std::u32string decodeUtf8Lenient(std::string_view text);

}  // namespace platform

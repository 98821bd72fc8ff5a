// UTF-8 writing shared by the readers of outside text (JSON escapes, property-list strings,
// tag frames in ISO-8859-1).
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

}  // namespace platform

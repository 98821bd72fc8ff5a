// Text helpers for XML that the system writes itself.
#pragma once

#include <string>
#include <string_view>

// Replaces "&", "<", ">", the double quote and "'" by their entity references (each character
// once: an ampersand is never encoded twice).
std::string stringWithXMLEntitiesEncoded(std::string_view text);

// Drops what XML 1.0 cannot carry: control characters other than tab, line feed and carriage
// return, U+FFFE, U+FFFF, surrogate code points and bytes that are not valid UTF-8. Text from
// outside (tags, guests' names) can hold such characters, and one of them would make the whole
// written document unreadable.
std::string stringWithXMLForbiddenCharactersRemoved(std::string_view utf8);

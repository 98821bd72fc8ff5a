// Small texts of the string group "NSStringAdditions": the clock text of a time, yes/no words
// and Base64. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/foundation/Value.h"

namespace NSStringAdditions {

// The clock text of `seconds` with `secondPrecision` decimals: "MM:SS[.d]" under an hour,
// "H:MM:SS[.d]" from one hour up. The time is rounded to the precision before it is split, so the
// seconds never read 60 ("01:00", not "00:60"). Negative and non-finite times read as 0;
// the precision is kept within 0..9.
std::string stringForTime(double seconds, int secondPrecision);

std::string emptyOrNot(bool empty);  // "" for YES, "not" for NO
std::string blankOrNot(bool blank);  // " " or "not "
std::string onOrOff(bool on);        // "ON" / "OFF"
std::string yesOrNo(bool yes);       // "YES" / "NO"

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64StringFromData(const uint8_t* bytes, size_t length);
// Decoding skips characters outside the alphabet and stops at the first "="; no text (nullptr)
// gives empty data.
platform::Data base64DataFromString(const std::string* text);

}  // namespace NSStringAdditions

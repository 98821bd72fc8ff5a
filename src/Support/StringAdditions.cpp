/*
 * Formats times, switch words and Base64 text without keeping any state. The clock text is worked
 * out in whole units of the wanted precision, so rounding happens once, before the split into
 * fields. The Base64 calls pass straight through to the platform's codec.
 */
#include "Support/StringAdditions.h"

#include <cmath>
#include <cstdio>

#include "platform/foundation/Base64.h"

namespace NSStringAdditions {

std::string stringForTime(double seconds, int secondPrecision) {
    const int d = secondPrecision < 0 ? 0 : secondPrecision > 9 ? 9 : secondPrecision;
    int64_t unitsPerSecond = 1;
    for (int i = 0; i < d; ++i) unitsPerSecond *= 10;
    // Far beyond any track or recording; keeps the arithmetic below within 64 bits.
    constexpr double kMaxSeconds = 1e8;
    // The finite test comes first, so NaN and infinity become 0 and never reach llround. With the
    // cap, the largest count is 1e8 * 1e9 = 1e17, well within int64_t.
    double t = std::isfinite(seconds) && seconds > 0 ? std::fmin(seconds, kMaxSeconds) : 0.0;
    // Whole units of the precision first, then hours, minutes and seconds from them.
    const int64_t units = std::llround(t * double(unitsPerSecond));
    // For 3599.96 at precision 1, units is 36000 and one hour is 36000 units, so the text is
    // "1:00:00.0".
    const int64_t hours = units / (3600 * unitsPerSecond);
    int64_t rest = units - hours * 3600 * unitsPerSecond;
    const int64_t minutes = rest / (60 * unitsPerSecond);
    rest -= minutes * 60 * unitsPerSecond;
    const int64_t wholeSeconds = rest / unitsPerSecond;
    const int64_t fraction = rest % unitsPerSecond;
    char secondsText[32];
    // The fraction is zero-padded to d digits: 5.05 at precision 2 leaves 5 units, printed as
    // "05".
    if (d > 0)
        std::snprintf(secondsText, sizeof secondsText, "%02lld.%0*lld", (long long)wholeSeconds, d, (long long)fraction);
    else
        std::snprintf(secondsText, sizeof secondsText, "%02lld", (long long)wholeSeconds);
    char out[96];  // room for the widest fields: 20 digits, 20 digits and secondsText
    if (hours < 1)
        std::snprintf(out, sizeof out, "%02lld:%s", (long long)minutes, secondsText);
    else
        std::snprintf(out, sizeof out, "%lld:%02lld:%s", (long long)hours, (long long)minutes, secondsText);
    return out;
}

std::string emptyOrNot(bool empty) { return empty ? "" : "not"; }
std::string blankOrNot(bool blank) { return emptyOrNot(blank) + " "; }
std::string onOrOff(bool on) { return on ? "ON" : "OFF"; }
std::string yesOrNo(bool yes) { return yes ? "YES" : "NO"; }

std::string base64StringFromData(const uint8_t* bytes, size_t length) { return platform::base64Encode(bytes, length); }

platform::Data base64DataFromString(const std::string* text) {
    return text ? platform::base64Decode(*text) : platform::Data();
}

}  // namespace NSStringAdditions

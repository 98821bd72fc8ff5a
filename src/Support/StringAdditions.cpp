#include "Support/StringAdditions.h"

#include <cmath>
#include <cstdio>

namespace NSStringAdditions {

std::string stringForTime(double seconds, int secondPrecision) {
    const int d = secondPrecision < 0 ? 0 : secondPrecision > 9 ? 9 : secondPrecision;
    int64_t unitsPerSecond = 1;
    for (int i = 0; i < d; ++i) unitsPerSecond *= 10;
    // Far beyond any track or recording; keeps the arithmetic below within 64 bits.
    constexpr double kMaxSeconds = 1e8;
    double t = std::isfinite(seconds) && seconds > 0 ? std::fmin(seconds, kMaxSeconds) : 0.0;
    // Whole units of the precision first, then hours, minutes and seconds from them.
    const int64_t units = std::llround(t * double(unitsPerSecond));
    const int64_t hours = units / (3600 * unitsPerSecond);
    int64_t rest = units - hours * 3600 * unitsPerSecond;
    const int64_t minutes = rest / (60 * unitsPerSecond);
    rest -= minutes * 60 * unitsPerSecond;
    const int64_t wholeSeconds = rest / unitsPerSecond;
    const int64_t fraction = rest % unitsPerSecond;
    char secondsText[32];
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

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string base64StringFromData(const uint8_t* bytes, size_t length) {
    std::string out;
    if (!bytes || length == 0) return out;
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < length; i += 3) {
        uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63], out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63], out += kAlphabet[v & 63];
    }
    if (i < length) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (i + 1 < length) v |= uint32_t(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63], out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

platform::Data base64DataFromString(const std::string* text) {
    platform::Data out;
    if (!text) return out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : *text) {
        if (c == '=') break;
        int v = valueOf(c);
        if (v < 0) continue;
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t((acc >> bits) & 0xff));
        }
    }
    return out;
}

}  // namespace NSStringAdditions

/*
 * Encoding turns three bytes into four characters through kAlphabet; decoding maps each character
 * back with valueOf and emits a byte whenever eight bits have gathered.
 */
#include "platform/foundation/Base64.h"

namespace platform {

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

std::string base64Encode(const uint8_t* bytes, size_t length) {
    std::string out;
    if (!bytes || length == 0) return out;
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < length; i += 3) {
        uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63], out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63], out += kAlphabet[v & 63];
    }
    // One leftover byte gives two characters and "==", two give three and "=": the single byte 77
    // becomes "TQ==".
    if (i < length) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (i + 1 < length) v |= uint32_t(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63], out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

Data base64Decode(std::string_view text) {
    Data out;
    out.reserve(text.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        int v = valueOf(c);
        if (v < 0) continue;
        // Only the low bits of acc counted by bits are pending; older ones shift out. For "TQ" acc
        // is 19 * 64 + 16 = 1232 with 12 bits, and 1232 >> 4 gives 77.
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t((acc >> bits) & 0xff));
        }
    }
    return out;
}

}  // namespace platform

// Percent-encoding of text for URLs and file names, with the set of bytes left as they are chosen
// by the caller. Peers and stored files depend on the exact output of each caller, so every
// caller names its set: the RFC 3986 unreserved characters, that set plus "/" for the path of a
// file URL, or a set of its own made with plus()/minus().
//
// Bytes outside the set are written as "%" and two upper-case hexadecimal digits; text is taken
// byte by byte (UTF-8 stays UTF-8 once decoded). Only ASCII bytes can be in a set.
//
// Threads: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// A set of ASCII bytes, built at compile time.
class PercentEncodingSet {
public:
    constexpr PercentEncodingSet() = default;

    // The ASCII letters and digits.
    static constexpr PercentEncodingSet alphanumerics() {
        PercentEncodingSet s;
        for (char c = 'A'; c <= 'Z'; ++c) s.add(c);
        for (char c = 'a'; c <= 'z'; ++c) s.add(c);
        for (char c = '0'; c <= '9'; ++c) s.add(c);
        return s;
    }
    // Letters, digits and "-", ".", "_", "~" (the RFC 3986 unreserved characters).
    static constexpr PercentEncodingSet unreserved() { return alphanumerics().plus("-._~"); }

    constexpr PercentEncodingSet plus(std::string_view chars) const {
        PercentEncodingSet s = *this;
        for (char c : chars) s.add(c);
        return s;
    }
    constexpr PercentEncodingSet minus(std::string_view chars) const {
        PercentEncodingSet s = *this;
        for (char c : chars) s.remove(c);
        return s;
    }
    constexpr bool contains(unsigned char c) const { return c < 128 && (bits_[c >> 6] >> (c & 63)) & 1u; }

private:
    constexpr void add(char c) {
        auto b = static_cast<unsigned char>(c);
        if (b < 128) bits_[b >> 6] |= uint64_t(1) << (b & 63);
    }
    constexpr void remove(char c) {
        auto b = static_cast<unsigned char>(c);
        if (b < 128) bits_[b >> 6] &= ~(uint64_t(1) << (b & 63));
    }

    uint64_t bits_[2] = {0, 0};
};

// Query values and single path segments: nothing but the unreserved characters stays.
inline constexpr PercentEncodingSet kUrlUnreserved = PercentEncodingSet::unreserved();
// The path of a file URL: the unreserved characters and the "/" between segments.
inline constexpr PercentEncodingSet kUrlPath = kUrlUnreserved.plus("/");

// The text with every byte outside `keep` written as "%XX".
std::string percentEncode(std::string_view text, const PercentEncodingSet& keep);

// The text with every "%XX" (two hexadecimal digits, either case) turned back into its byte; a "%"
// not followed by two hexadecimal digits stays as it is, and "+" stays a plus sign. The result may
// hold any byte, NUL included: callers that need a path or a name check it.
std::string percentDecode(std::string_view text);

}  // namespace platform

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/foundation/PercentEncoding.h"

using namespace platform;

namespace {
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string escaped(unsigned char c) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", c);
    return buf;
}
}  // namespace

// Every byte, one at a time, against the exact characters each set keeps: peers and stored file
// names were written with these sets, so one byte more or less kept is a fault.
TEST(PercentEncoding, EachSetKeepsExactlyItsCharacters) {
    struct Case {
        const char* name;
        PercentEncodingSet set;
        std::string kept;
    };
    const Case cases[] = {
        {"unreserved", kUrlUnreserved, kAlnum + "-._~"},
        {"file URL path", kUrlPath, kAlnum + "-._~/"},
        {"plus @", kUrlUnreserved.plus("@"), kAlnum + "-._~@"},
        {"minus ~", kUrlUnreserved.minus("~"), kAlnum + "-._"},
        {"alphanumerics", PercentEncodingSet::alphanumerics(), kAlnum},
        {"empty", PercentEncodingSet(), ""},
        {"non-ASCII ignored", PercentEncodingSet().plus("\xC3\xA9"), ""},
    };
    for (const auto& c : cases) {
        for (int b = 0; b < 256; ++b) {
            auto byte = static_cast<unsigned char>(b);
            bool keep = c.kept.find(char(byte)) != std::string::npos;
            EXPECT_EQ(percentEncode(std::string(1, char(byte)), c.set), keep ? std::string(1, char(byte)) : escaped(byte))
                << c.name << " byte " << b;
        }
    }
}

TEST(PercentEncoding, EncodesTextByteByByte) {
    struct Case {
        std::string in;
        PercentEncodingSet set;
        std::string out;
    };
    const Case cases[] = {
        {"", kUrlUnreserved, ""},
        {"a b&c=d", kUrlUnreserved, "a%20b%26c%3Dd"},
        {"caf\xC3\xA9", kUrlUnreserved, "caf%C3%A9"},
        {std::string("a\0b", 3), kUrlUnreserved, "a%00b"},
        {"/Music/My Song #1.mp3", kUrlPath, "/Music/My%20Song%20%231.mp3"},
        {"dj@example.com", kUrlUnreserved.plus("@"), "dj@example.com"},
        {"100%", kUrlUnreserved, "100%25"},
    };
    for (const auto& c : cases) EXPECT_EQ(percentEncode(c.in, c.set), c.out) << c.in;
}

TEST(PercentEncoding, DecodesEscapesAndLeavesTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"a%20b", "a b"},
        {"%c3%A9", "\xC3\xA9"},           // either case of hex digit
        {"a+b", "a+b"},                   // "+" is not a space
        {"100%", "100%"},                 // "%" at the end
        {"%4", "%4"},                     // one digit short
        {"%zz%41", "%zzA"},               // not hex, then a good escape
        {"%%41", "%A"},                   // a lone "%" before an escape
        {"%2541", "%41"},                 // decoded once, not twice
        {"a%00b", std::string("a\0b", 3)},  // NUL comes through; callers check
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(percentDecode(in), out) << in;
}

TEST(PercentEncoding, EveryByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    for (const auto& set : {kUrlUnreserved, kUrlPath, PercentEncodingSet()})
        EXPECT_EQ(percentDecode(percentEncode(all, set)), all);
}

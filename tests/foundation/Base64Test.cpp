#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/Base64.h"

using namespace platform;

TEST(Base64, TheStandardVectorsBothWays) {
    // RFC 4648, section 10, and every byte value.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xFF\x00\xFE", 3), "/wD+"},
    };
    for (const auto& [plain, encoded] : cases) {
        Data bytes(plain.begin(), plain.end());
        EXPECT_EQ(base64Encode(bytes), encoded) << plain;
        EXPECT_EQ(base64Decode(encoded), bytes) << encoded;
    }
    Data all;
    for (int b = 0; b < 256; ++b) all.push_back(uint8_t(b));
    EXPECT_EQ(base64Decode(base64Encode(all)), all);
}

TEST(Base64, DecodingSkipsNoiseAndStopsAtPadding) {
    const std::pair<std::string, std::string> cases[] = {
        {"Zm9v\nYmFy", "foobar"},  // line breaks as XML property lists have them
        {" Zm 9v ", "foo"},
        {"Zg==Zm9v", "f"},         // nothing after the padding
        {"Zm9vY", "foo"},          // an incomplete group adds no byte
        {"!!!", ""},
    };
    for (const auto& [encoded, plain] : cases) EXPECT_EQ(base64Decode(encoded), Data(plain.begin(), plain.end())) << encoded;
}

#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/Strings.h"

TEST(Strings, AsciiLowercaseLeavesEveryOtherByte) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Content-TYPE", "content-type"},
        {"HTTP://Example.ORG/A", "http://example.org/a"},
        {"@[`{", "@[`{"},                            // the bytes around A-Z and a-z
        {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},  // UTF-8 "ÉTÉ": only the ASCII letter changes
        {std::string("A\0B", 3), std::string("a\0b", 3)},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(platform::asciiLowercase(in), out) << in;
}

/*
 * Checks text helpers mostly through tables of inputs and expected results: letter-pair
 * similarity, clock text, small word choices and Base64 in both directions. The tables concentrate
 * on edges such as empty text, repeated pairs, rounding carries and times that are not finite.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Support/StringAdditions.h"
#include "Support/StringExtensions.h"

TEST(NSStringExtensions, SimilarityTable) {
    struct Case {
        const char* a;
        const char* b;
        float expected;
    } cases[] = {
        {"France", "French", 0.4f},          // FR and NC shared: 2 x 2 / (5 + 5)
        {"french", "FRANCE", 0.4f},          // case does not matter
        {"Healed", "Healed", 1.0f},
        {"ab", "cd", 0.0f},
        {"Sealed", "Healed", 0.8f},          // EA AL LE ED shared: 2 x 4 / 10
        {"AA", "AAAA", 0.5f},                // one AA in the receiver counts once: 2 x 1 / (1 + 3)
        {"Daft Punk", "Punk Daft", 1.0f},    // pairs never span a blank
        {"a b", "c d", 0.0f},                // no pairs at all on either side: 0, not 0 / 0
        {"", "", 0.0f},
        {"x", "xy", 0.0f},
    };
    // The score is twice the shared pairs over the pairs of both texts. A single letter has no
    // pair, so "x" against "xy" is 0 / (0 + 1).
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(NSStringExtensions::similarityWithString(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST(NSStringExtensions, PairsOfWords) {
    using V = std::vector<std::string>;
    EXPECT_EQ(NSStringExtensions::_letterPairs("ABC"), (V{"AB", "BC"}));
    EXPECT_EQ(NSStringExtensions::_letterPairs("A"), V{});
    // The double blank must not produce an empty word or a pair containing a blank.
    EXPECT_EQ(NSStringExtensions::_wordLetterPairs("AB  CDE"), (V{"AB", "CD", "DE"}));
    // Pairs are cut between characters, not bytes: the five bytes here hold three letters and give
    // two pairs.
    EXPECT_EQ(NSStringExtensions::_letterPairs("\xc3\xa9t\xc3\xa9"), (V{"\xc3\xa9t", "t\xc3\xa9"}));  // "été"
    EXPECT_FLOAT_EQ(NSStringExtensions::similarityWithString("\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89"), 1.0f);
}

TEST(NSStringAdditions, ClockTextTable) {
    struct Case {
        double t;
        int d;
        const char* expected;
    } cases[] = {
        {75.4, 1, "01:15.4"},
        {3725, 0, "1:02:05"},
        {0, 0, "00:00"},
        {0, 2, "00:00.00"},
        {59.96, 1, "01:00.0"},   // rounded before splitting: never "00:60.0"
        {59.96, 0, "01:00"},
        {59.4, 0, "00:59"},
        {3599.7, 0, "1:00:00"},  // rounding carries into the hours
        {3599.96, 1, "1:00:00.0"},
        {36000.25, 2, "10:00:00.25"},
        {9.5, 3, "00:09.500"},
        {-4.2, 1, "00:00.0"},    // negative times read as 0
        {std::numeric_limits<double>::quiet_NaN(), 0, "00:00"},
        {std::numeric_limits<double>::infinity(), 0, "00:00"},
        {1e12, 0, "27777:46:40"},  // capped far beyond any track
        {5, -3, "00:05"},        // a negative precision reads as 0 decimals
    };
    // Rounding to the asked precision comes first: 59.96 with one decimal becomes 600 tenths, then
    // splits into 1 minute and 0.0 seconds. The cap is 100000000 seconds, which reads 27777:46:40;
    // infinity does not reach it but reads as 0.
    for (const auto& c : cases)
        EXPECT_EQ(NSStringAdditions::stringForTime(c.t, c.d), c.expected) << c.t << " with " << c.d;
}

TEST(NSStringAdditions, WordsAndBase64) {
    EXPECT_EQ(NSStringAdditions::emptyOrNot(true), "");
    EXPECT_EQ(NSStringAdditions::emptyOrNot(false), "not");
    EXPECT_EQ(NSStringAdditions::blankOrNot(true), " ");
    EXPECT_EQ(NSStringAdditions::blankOrNot(false), "not ");
    EXPECT_EQ(NSStringAdditions::onOrOff(true), "ON");
    EXPECT_EQ(NSStringAdditions::yesOrNo(false), "NO");

    struct Case {
        const char* plain;
        const char* encoded;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        // The decoder takes a pointer to a std::string, so the encoded text needs a named string.
        std::string p = c.plain, e = c.encoded;
        EXPECT_EQ(NSStringAdditions::base64StringFromData(reinterpret_cast<const uint8_t*>(p.data()), p.size()), e);
        EXPECT_EQ(NSStringAdditions::base64DataFromString(&e), platform::Data(p.begin(), p.end()));
    }
    // Decoding past the "=" would append a second "foo".
    std::string noisy = "Zm9v\nYm Fy=Zm9v";  // line breaks and blanks skipped; stops at "="
    std::string expect = "foobar";
    EXPECT_EQ(NSStringAdditions::base64DataFromString(&noisy), platform::Data(expect.begin(), expect.end()));
    EXPECT_TRUE(NSStringAdditions::base64DataFromString(nullptr).empty());
    // The six-bit groups are 63, 48, 3 and 62, which covers both non-alphanumeric symbols. The
    // zero byte shows that the length, not a terminator, ends the input.
    const uint8_t bin[] = {0xff, 0x00, 0xfe};
    EXPECT_EQ(NSStringAdditions::base64StringFromData(bin, 3), "/wD+");
}

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "Library/CompactText.h"

namespace {

// Texts at the edges of what the word holds itself, and past them (embedded zero bytes and
// bytes above 0x7F included): each reads back as given, through copies and moves.
TEST(CompactText, HoldsEveryTextAsGiven) {
    const std::string cases[] = {"",
                                 "a",
                                 "wav",
                                 std::string("a\0b", 3),
                                 "1234567",
                                 "12345678",
                                 "Song number 12345",
                                 "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC",
                                 std::string(5000, 'x') + std::string(1, '\0')};
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.size());
        CompactText t(text);
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(std::string(*t), text);
        CompactText copy(t);
        EXPECT_EQ(std::string(*copy), text);
        CompactText assigned;
        assigned = t;
        EXPECT_EQ(std::string(*assigned), text);
        CompactText moved(std::move(copy));
        EXPECT_EQ(std::string(*moved), text);
        EXPECT_FALSE(copy.has_value());
        std::optional<std::string> back = t;
        EXPECT_EQ(back, text);
        // Replaced by a text of the other form, then unset.
        t = std::optional<std::string>(text.size() > CompactText::kInline ? "short" : "a longer text than that");
        EXPECT_NE(std::string(*t), text);
        EXPECT_EQ(std::string(*assigned), text);
        t = std::nullopt;
        EXPECT_FALSE(t.has_value());
    }
}

TEST(CompactText, UnsetIsNotEmpty) {
    CompactText none;
    EXPECT_FALSE(none.has_value());
    EXPECT_EQ(none.optional(), std::nullopt);
    EXPECT_EQ(none.value_or("fallback"), "fallback");
    CompactText empty{std::string_view()};
    EXPECT_TRUE(empty.has_value());
    EXPECT_EQ(empty.optional(), std::optional<std::string>(""));
    EXPECT_EQ(empty.value_or("fallback"), "");
    static_assert(sizeof(CompactText) == 8);
}

}  // namespace

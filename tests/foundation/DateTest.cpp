#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/foundation/Value.h"

// A date's local text in the formats the screens and the recordings' names use, in UTC; a text
// too long for the buffer is empty rather than whatever strftime left there.
TEST(Date, LocalTextIsStrftimesTextOrEmptyWhenItDoesNotFit) {
    const char* was = std::getenv("TZ");
    const std::string saved = was ? was : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const platform::Date date = platform::Date::fromUnixTime(1781654399.0);  // 2026-06-16 23:59:59 UTC
    const std::pair<std::string, std::string> cases[] = {
        {"%Y%m%d_%H%M%S", "20260616_235959"},
        {"%H:%M", "23:59"},
        {"%H:%M:%S", "23:59:59"},
        {"", ""},
        {std::string(70, 'x'), ""},
        {"%Y %Y %Y %Y %Y %Y %Y %Y %Y %Y %Y %Y %Y", ""},  // 64 bytes with the terminator
    };
    for (const auto& [format, text] : cases) EXPECT_EQ(date.localText(format.c_str()), text) << format;
    if (was)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

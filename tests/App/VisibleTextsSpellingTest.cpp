// Every text the application draws for a person to read (the screen layouts' titles, texts and
// placeholders; the alerts' titles and messages in the code) is spelled as English spells it,
// checked by aspell with a list of the product's own words (tests/tools/visible_words.txt). Wire
// texts, stored keys and service names are not drawn and not checked.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestSupport.h"

namespace {

std::string tool() { return std::string(QV_SOURCE_DIR) + "/tests/tools/visible_texts.py"; }
std::string words() { return std::string(QV_SOURCE_DIR) + "/tests/tools/visible_words.txt"; }

bool haveAspell() { return qvtest::runCommand("echo ok | aspell -a --lang=en > /dev/null 2>&1") == 0; }

}  // namespace

TEST(VisibleTextsSpelling, EveryTextTheApplicationDrawsIsSpelledRight) {
    if (!haveAspell()) GTEST_SKIP() << "aspell with an English dictionary is needed";
    std::string texts, unknown;
    ASSERT_EQ(qvtest::runCommand("/usr/bin/python3 '" + tool() + "' '" + QV_SOURCE_DIR + "'", &texts), 0) << texts;
    // The extraction finds the layouts' and the alerts' texts.
    for (const char* seen : {"resources/layouts/StartPartyInfo.json\tStart accepting songs",
                             "src/Networking/Party/PartyServerNetService.cpp:"})
        EXPECT_NE(texts.find(seen), std::string::npos) << seen;
    ASSERT_EQ(qvtest::runCommand("/usr/bin/python3 '" + tool() + "' '" + QV_SOURCE_DIR + "' --check '" + words() + "'", &unknown), 0)
        << unknown;
    EXPECT_EQ(unknown, "") << "where, the word aspell does not know, the text";
}

// The check itself: the misspellings users saw are found, each by its word.
TEST(VisibleTextsSpelling, TheCheckFindsMisspellingsUsersSaw) {
    if (!haveAspell()) GTEST_SKIP() << "aspell with an English dictionary is needed";
    struct Case {
        const char* text;
        const char* word;  // the one word aspell must not know; "" for none
    } cases[] = {
        {"Oops, you are running low ond free storage space", "ond"},
        {"Confirm Deleltion", "Deleltion"},
        {"Unssuported device", "Unssuported"},
        {"you wunt to leave the party?", "wunt"},
        {"Quorvane DJ's party, Stop accepting songs", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        ASSERT_EQ(qvtest::runCommand("printf '%s\\n' \"" + std::string(c.text) + "\" | /usr/bin/python3 '" + tool() + "' '" +
                                         QV_SOURCE_DIR + "' --stdin --check '" + words() + "'",
                                     &out),
                  0);
        EXPECT_EQ(out, *c.word ? "stdin:1\t" + std::string(c.word) + "\t" + c.text + "\n" : std::string());
    }
}

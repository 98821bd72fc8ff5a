// A remote method's call answered with an XML document, against a loopback server laying out
// its replies in a temporary folder: the answer for each kind of reply, and the reply file kept.
#include <gtest/gtest.h>

#include <string>

#include "Support/HttpMethod.h"
#include "platform/foundation/Files.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/HttpTestServer.h"

// Each case gets its own path, m0, m1 and so on, so no reply can be mistaken for another's. The
// answer is yes only for a well-formed document without an error element at any depth; an
// attribute of that name does not count.
TEST(HttpMethodTest, AnswersByTheReplyAndKeepsItsFile) {
    qvtest::TempDir root;
    qvtest::HttpTestServer server(root.path());
    if (!server.running()) GTEST_SKIP() << "python3 fixture server did not start";
    struct Case {
        const char* name;
        std::string reply;  // "" for none (404)
        // What call() must return; error() must be its opposite.
        bool answer;
        bool fetched;  // the reply arrived whole and is kept
    } cases[] = {
        {"ok", "<?xml version=\"1.0\"?><reply><ok/></reply>", true, true},
        {"no element but the root", "<reply/>", true, true},
        {"an error element", "<reply><error>Unknown method</error></reply>", false, true},
        {"ok, then an error deep inside", "<reply><ok/><result><error/></result></reply>", false, true},
        {"an error attribute only", "<reply error=\"1\"><ok/></reply>", true, true},
        {"not well-formed", "<reply><ok>", false, true},
        {"empty", " ", false, true},
        {"entity declarations", "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaa\">]><r>&a;</r>", false, true},
        {"no reply (404)", "", false, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        std::string name = "m" + std::to_string(i++);
        // A case without a reply writes no file, so the server finds nothing under that name and
        // answers 404.
        if (!c.reply.empty()) { ASSERT_TRUE(platform::files::writeAtomically(root.file(name), std::string_view(c.reply))); }
        auto method = HttpMethod::initWithUrl(server.url("/" + name));
        EXPECT_FALSE(method->done()) << c.name;
        EXPECT_EQ(method->call(), c.answer) << c.name;
        // done() tells only that the call is over, so it is true after failures too.
        EXPECT_TRUE(method->done()) << c.name;
        EXPECT_EQ(method->error(), !c.answer) << c.name;
        const std::string& file = method->xmlInternetFile()->fileName();
        EXPECT_EQ(file.substr(file.size() - 4), ".xml") << c.name;
        // Whether the file is kept depends on the transfer and not on the answer: a reply with an
        // error element, or one that cannot be parsed, is still on disk unchanged.
        EXPECT_EQ(platform::files::exists(file), c.fetched) << c.name;
        if (c.fetched) { EXPECT_EQ(platform::files::readText(file).value_or(""), c.reply) << c.name; }
        // The method leaves its reply file behind, so whoever called it has to remove it.
        platform::files::remove(file);
    }
}

TEST(HttpMethodTest, AServerThatCannotBeReachedAnswersNo) {
    // Nothing listens on this port, so the connection itself fails: there is no status and no
    // reply, yet the call still ends.
    auto method = HttpMethod::initWithUrl("http://127.0.0.1:" + std::to_string(qvtest::closedLoopbackPort()) + "/m");
    EXPECT_FALSE(method->call());
    EXPECT_TRUE(method->done());
    EXPECT_FALSE(platform::files::exists(method->xmlInternetFile()->fileName()));
}

// Two calls made at once each get their own reply file and their own answer.
TEST(HttpMethodTest, CallsInFlightTogetherKeepTheirOwnReplies) {
    qvtest::TempDir root;
    qvtest::HttpTestServer server(root.path());
    if (!server.running()) GTEST_SKIP() << "python3 fixture server did not start";
    ASSERT_TRUE(platform::files::writeAtomically(root.file("good"), std::string_view("<r><ok/></r>")));
    ASSERT_TRUE(platform::files::writeAtomically(root.file("bad"), std::string_view("<r><error/></r>")));
    auto good = HttpMethod::initWithUrl(server.url("/good"));
    auto bad = HttpMethod::initWithUrl(server.url("/bad"));
    // The names already differ before either call starts, so the two transfers cannot write to one
    // file.
    EXPECT_NE(good->xmlInternetFile()->fileName(), bad->xmlInternetFile()->fileName());
    // The asynchronous call starts first, so that it can be under way while the blocking one runs
    // on this thread.
    good->callAsync();
    EXPECT_FALSE(bad->call());
    // The first call may have ended during the blocking one or may still be running, hence a wait
    // of up to 20 seconds.
    EXPECT_TRUE(qvtest::runMainUntil([&] { return good->done(); }, 20));
    EXPECT_FALSE(good->error());
    platform::files::remove(good->xmlInternetFile()->fileName());
    platform::files::remove(bad->xmlInternetFile()->fileName());
}

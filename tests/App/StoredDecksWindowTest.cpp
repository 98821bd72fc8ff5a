// The window started on a library whose current playlist stores both decks' entries (the built
// quorvane under Xvfb): each deck is loaded once at the start. Deck A comes back on its stored
// entry and deck B on the entry after its stored one; the stored library, read back with
// plistutil, counts one more play for each of those two tracks and none for any other. The
// library is made with python's plistlib (tests/App/tools/stored_decks.py).
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "platform/foundation/Files.h"
#include "tests/support/TestSupport.h"

namespace {

std::string quorvaneProgram() { return std::string(QV_BINARY_DIR) + "/quorvane"; }
std::string tools() { return std::string(QV_SOURCE_DIR) + "/tests/App/tools/"; }

// No sound device, no network, no leak report for SDL's video start-up.
const std::string kQuietEnv = "QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline ASAN_OPTIONS=detect_leaks=0 ";

// The stored entries: deck A on entry 3, deck B on entry 7 (track i is played 10 * i times).
constexpr int kDeckA = 3, kDeckB = 7, kTracks = 20;

class StoredDecksWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"xvfb-run", "xdotool", "plistutil", "sox"})
            if (!qvtest::haveProgram(program)) GTEST_SKIP() << program << " missing";
        std::string out;
        ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 -b 16 '" + dir.file("tone.wav") +
                                         "' synth 30 sine 440 vol 0.3 2>&1",
                                     &out),
                  0)
            << out;
    }
    std::string makeLibrary(const std::string& name) {
        std::string docs = dir.file(name), out;
        EXPECT_EQ(qvtest::runCommand(qvtest::python() + " " + tools() + "stored_decks.py make '" + docs + "' '" +
                                         dir.file("tone.wav") + "' " + std::to_string(kDeckA) + " " +
                                         std::to_string(kDeckB) + " 2>&1",
                                     &out),
                  0)
            << out;
        return docs;
    }
    // "decks A B" and each track's stored play count.
    std::string storedDecks(const std::string& docs, std::map<std::string, int>* plays) {
        std::string out, decks;
        EXPECT_EQ(qvtest::runCommand(qvtest::python() + " " + tools() + "stored_decks.py summary '" + docs + "' 2>&1", &out),
                  0)
            << out;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("decks ", 0) == 0) decks = line;
            if (line.rfind("played ", 0) != 0) continue;
            size_t space = line.rfind(' ');
            (*plays)[line.substr(7, space - 7)] = std::atoi(line.c_str() + space + 1);
        }
        return decks;
    }
    qvtest::TempDir dir;
};

std::string title(int entry) { return "Track " + std::to_string(entry); }

}  // namespace

// On the iPad's screen (the pro DJ screen) and the iPhone's (the surface mixer): the decks show
// the stored deck A and the entry after the stored deck B, and stay there; closed, the window
// stores those entries and one more play for each of the two tracks, none for any other track.
TEST_F(StoredDecksWindowTest, EachDeckIsLoadedOnceAtTheStart) {
    const std::string expectedB = title(kDeckB + 1);
    struct Case {
        const char* name;
        const char* args;
        const char* screen;
    };
    for (const Case& c : {Case{"iPad", "", "ProDJViewController"}, Case{"iPhone", "--iphone", "SurfaceModeVC"}}) {
        SCOPED_TRACE(c.name);
        std::string docs = makeLibrary(std::string("docs-") + c.name);
        std::string log = dir.file(std::string("app-") + c.name + ".log");
        std::ostringstream session;
        session << "export " << kQuietEnv << "\nLOG=" << log << "\n"
                << "launch " << quorvaneProgram() << " --documents " << docs << " --seconds 400 " << c.args << "\n"
                << "waitscreen " << c.screen << "\n"
                << "waitlog 'A: \"" << title(kDeckA) << "\" .* B: \"Track '\n"
                // Two more status lines after the screen is up: a second load would show by then.
                << "mark\nwaitlog ' | crossfader ' 2\n"
                << qvtest::python() << " " << tools() << "close_window.py $W\n"
                << "waitend\necho \"exit=$?\"\n";
        std::string out;
        ASSERT_EQ(qvtest::runWindowSession(session.str(), dir.file(std::string("session-") + c.name + ".sh"), &out), 0)
            << out;
        std::string text = platform::files::readText(log).value_or("");
        EXPECT_NE(out.find("exit=0"), std::string::npos) << out << text;
        EXPECT_EQ(text.find("[error]"), std::string::npos) << text;
        EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
        // Every status line shows deck B on the entry after its stored one, never two past it.
        EXPECT_NE(text.find("B: \"" + expectedB + "\""), std::string::npos) << text;
        EXPECT_EQ(text.find("B: \"" + title(kDeckB + 2) + "\""), std::string::npos) << text;

        std::map<std::string, int> plays;
        EXPECT_EQ(storedDecks(docs, &plays), "decks " + std::to_string(kDeckA) + " " + std::to_string(kDeckB + 1));
        for (int i = 0; i < kTracks; ++i) {
            int extra = (i == kDeckA || i == kDeckB + 1) ? 1 : 0;
            EXPECT_EQ(plays[title(i)], 10 * i + extra) << title(i);
        }
    }
}

// What the built quorvane tells a user in its window (Xvfb, xdotool, --screenshot) when something
// it works with is not as it should be, and what it does about it: the tracks folder away at the
// start.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

std::string app() { return std::string(QV_BINARY_DIR) + "/quorvane"; }

// No sound device, no network, no leak report for SDL's video start-up.
const std::string kEnv = "QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline ASAN_OPTIONS=detect_leaks=0 ";

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class UserNoticesWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"xvfb-run", "xdotool", "sox"})
            if (!qvtest::haveProgram(tool)) GTEST_SKIP() << tool << " missing";
        docs = dir.file("docs");
        std::filesystem::create_directories(docs);
    }
    // A headless run over the documents folder (its imports, the built-in tracks).
    void headless(const std::string& seconds = "0") {
        std::string out;
        ASSERT_EQ(qvtest::runCommand(kEnv + app() + " --headless --seconds " + seconds + " --documents " + docs + " 2>&1", &out),
                  0)
            << out;
    }
    // The window with the arguments, its output in app.log; the script ends it (its screenshot).
    int window(const std::string& args, const std::string& script, std::string* out, const std::string& env = "") {
        std::ostringstream text;
        text << "export " << kEnv << env << "\nLOG=" << dir.file("app.log") << "\n"
             << "launch " << app() << " --documents " << docs << " --screenshot " << dir.file("screen.png")
             << " --screenshot-delay 300 " << args << "\n"
             << script << "\n";
        return qvtest::runWindowSession(text.str(), dir.file("session.sh"), out);
    }
    std::string log() { return qvtest::readFile(dir.file("app.log")); }
    qvtest::TempDir dir;
    std::string docs;
};

}  // namespace

// A library whose tracks folder has been moved away (a disk not mounted, a folder tidied up): the
// decks show the tracks' titles with no audio behind them, so the window says at once, on the
// iPad and on the iPhone, in one alert, that the folder is missing and that nothing was changed;
// "playlists.bin" is byte for byte what it was when the window has ended, so the folder put back
// finds every track.
TEST_F(UserNoticesWindowTest, ATracksFolderMovedAwayIsSaidOnceAndNothingIsChanged) {
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 " + docs + "/tone.wav synth 2 sine 440 vol 0.3"), 0);
    headless();
    ASSERT_TRUE(std::filesystem::is_directory(docs + "/tracks"));
    ASSERT_FALSE(std::filesystem::exists(docs + "/tone.wav")) << "the song was not imported";
    std::filesystem::rename(docs + "/tracks", docs + "/tracks.away");
    const std::string library = qvtest::readFile(docs + "/playlists.bin");
    ASSERT_FALSE(library.empty());
    for (const char* device : {"", "--iphone"}) {
        SCOPED_TRACE(*device ? "iPhone" : "iPad");
        std::string out;
        ASSERT_EQ(window(device, "waitscreen 'UIAlertView \"Tracks Folder Missing\"'\nscreenshot", &out), 0) << out << log();
        std::string text = log();
        EXPECT_EQ(occurrences(text, "screen: UIAlertView \"Tracks Folder Missing\""), 1u) << text;
        EXPECT_EQ(qvtest::readFile(docs + "/playlists.bin"), library) << "the library was written while its tracks were away";
        EXPECT_FALSE(std::filesystem::exists(docs + "/tracks")) << "the tracks folder was made anew";
    }
}

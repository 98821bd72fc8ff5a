// Closing the window while a song is being imported: the built quorvane (--iphone) under Xvfb,
// driven with xdotool to import a long song of the music folder (Playlists tab, "iPod Tracks", the
// song), and closed a moment later as a window manager closes it. The import is cancelled, the
// process ends cleanly without an error in its log, and the stored library is whole: plistutil
// reads "playlists.bin" (no half-imported track in it), plistlib reads "data.bin", and the song is
// still in the music folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

#include "platform/foundation/Files.h"
#include "tests/support/TestSupport.h"

namespace {

std::string python() { return qvtest::python() + " "; }
std::string app() { return std::string(QV_BINARY_DIR) + "/quorvane"; }

}  // namespace

TEST(ExitDuringImportTest, ClosingTheWindowCancelsTheImportAndKeepsTheLibrary) {
    for (const char* tool : {"xvfb-run", "xdotool", "plistutil", "ffmpeg"})
        if (!qvtest::haveProgram(tool)) GTEST_SKIP() << tool << " missing";
    qvtest::TempDir dir;
    const std::string docs = dir.file("docs"), music = dir.file("music"), log = dir.file("app.log"),
                      script = dir.file("session.sh"), song = music + "/Long Song.mp3";
    // Half an hour of sound: its analysis is still running when the window closes.
    ASSERT_EQ(qvtest::runCommand("mkdir -p '" + music + "' && ffmpeg -v error -f lavfi -i sine=f=220:d=1800 -ac 1 -ar 22050 "
                                 "-b:a 24k '" + song + "'"),
              0);
    // Points of the iPhone screen: the Playlists tab, the fourth row of the list ("iPod Tracks",
    // which opens the import and its song picker), then the picker's only song, the first row
    // under the one bar the picker shares with the playlists' screens.
    std::ostringstream session;
    session << "export QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline ASAN_OPTIONS=detect_leaks=0 QUORVANE_MUSIC_FOLDER='"
            << music << "'\nLOG=" << log << "\n"
            // The screenshot's delay only bounds a run whose window did not close.
            << "launch " << app() << " --documents " << docs << " --iphone --screenshot " << dir.file("screen.png")
            << " --screenshot-delay 240\n"
            << "waitscreen StartupView\ntap 160 460\nwaitscreen PlaylistsController\n"
            << "tap 150 217\nwaitscreen MPMediaPickerController\ntap 60 86\n"
            // The import has begun once the song's copy appears among the tracks.
            << "waitfile '" << docs << "/tracks/*.mp3'\necho import-started\n"
            // Closed as a window manager closes it (asked again should a request go unseen).
            << "for i in 1 2 3; do " << python() << std::string(QV_SOURCE_DIR) << "/tests/App/tools/close_window.py $W\n"
            << "  for j in $(seq 100); do _running || break; sleep 0.1; done\n"
            << "  _running || break\ndone\n"
            << "wait $pid\necho \"exit=$?\"\n";
    std::string out;
    ASSERT_EQ(qvtest::runWindowSession(session.str(), script, &out), 0) << out;
    const std::string text = platform::files::readText(log).value_or("");
    ASSERT_NE(out.find("import-started"), std::string::npos) << out << text;
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out << text;
    // The import was under way when the window closed, and nothing went wrong at exit.
    EXPECT_NE(text.find("cancelling 1 import still running"), std::string::npos) << text;
    EXPECT_EQ(text.find("[error]"), std::string::npos) << text;
    EXPECT_NE(text.find("stopped"), std::string::npos) << text;

    std::string stored;
    ASSERT_EQ(qvtest::runCommand(python() + std::string(QV_SOURCE_DIR) + "/tests/tools/playlists_summary.py '" + docs +
                                     "/playlists.bin'",
                                 &stored),
              0)
        << stored;
    EXPECT_NE(stored.find("All Songs|\n"), std::string::npos) << stored;
    std::string settings;
    EXPECT_EQ(qvtest::runCommand(python() + "-c \"import plistlib; plistlib.load(open('" + docs + "/data.bin', 'rb'))\" 2>&1",
                                 &settings),
              0)
        << settings;
    EXPECT_TRUE(access(song.c_str(), R_OK) == 0);
}

// SIGTERM (a shutdown, a service manager) while a song is being imported: the same import, then the
// signal instead of the window's close. The process ends with status 0 without finishing the
// import (the library has no track of it), the stored library and settings read whole, the song
// is unchanged in the music folder, and the next start removes what the cancelled import had
// copied, so the tracks folder holds nothing of it.
TEST(ExitDuringImportTest, SigtermDuringAnImportEndsTheWindowAndLosesNothing) {
    for (const char* tool : {"xvfb-run", "xdotool", "plistutil", "ffmpeg"})
        if (!qvtest::haveProgram(tool)) GTEST_SKIP() << tool << " missing";
    qvtest::TempDir dir;
    const std::string docs = dir.file("docs"), music = dir.file("music"), log = dir.file("app.log"),
                      script = dir.file("session.sh"), song = music + "/Long Song.mp3";
    ASSERT_EQ(qvtest::runCommand("mkdir -p '" + music + "' && ffmpeg -v error -f lavfi -i sine=f=220:d=1800 -ac 1 -ar 22050 "
                                 "-b:a 24k '" + song + "'"),
              0);
    std::string before;
    ASSERT_EQ(qvtest::runCommand("md5sum < '" + song + "'", &before), 0);
    std::ostringstream session;
    session << "export QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline ASAN_OPTIONS=detect_leaks=0 QUORVANE_MUSIC_FOLDER='"
            << music << "'\nLOG=" << log << "\n"
            << "launch " << app() << " --documents " << docs << " --iphone --screenshot " << dir.file("screen.png")
            << " --screenshot-delay 240\n"
            << "waitscreen StartupView\ntap 160 460\nwaitscreen PlaylistsController\n"
            << "tap 150 217\nwaitscreen MPMediaPickerController\ntap 60 86\n"
            << "waitfile '" << docs << "/tracks/*.mp3'\necho import-started\n"
            // The end is awaited for a minute, which only a window that never ends reaches: how
            // soon it ends depends on the machine's load. One that waited for the import instead
            // is told by the library, which would then hold the song.
            << "kill -TERM $pid\nwaitfor 'end of the window after SIGTERM' _ended\n"
            << "wait $pid\necho \"exit=$?\"\n";
    std::string out;
    ASSERT_EQ(qvtest::runWindowSession(session.str(), script, &out), 0) << out;
    const std::string text = platform::files::readText(log).value_or("");
    ASSERT_NE(out.find("import-started"), std::string::npos) << out << text;
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out << text;
    EXPECT_EQ(text.find("[error]"), std::string::npos) << text;

    std::string stored;
    ASSERT_EQ(qvtest::runCommand(python() + std::string(QV_SOURCE_DIR) + "/tests/tools/playlists_summary.py '" + docs +
                                     "/playlists.bin'",
                                 &stored),
              0)
        << stored;
    EXPECT_NE(stored.find("All Songs|\n"), std::string::npos) << stored;
    std::string settings;
    EXPECT_EQ(qvtest::runCommand(python() + "-c \"import plistlib; plistlib.load(open('" + docs + "/data.bin', 'rb'))\" 2>&1",
                                 &settings),
              0)
        << settings;
    std::string after;
    ASSERT_EQ(qvtest::runCommand("md5sum < '" + song + "'", &after), 0);
    EXPECT_EQ(after, before);
    // The next start takes away the cancelled import's copy and marks.
    std::string next;
    ASSERT_EQ(qvtest::runCommand("DISPLAY= QUORVANE_NULL_AUDIO=1 '" + app() + "' --headless --documents '" + docs +
                                     "' --seconds 1 2>&1",
                                 &next),
              0)
        << next;
    std::string left;
    qvtest::runCommand("ls -A '" + docs + "/tracks' | grep -v '^DummyMediaItem' | grep -c . || true", &left);
    EXPECT_EQ(std::atoi(left.c_str()), 0) << next;
}

// The application ends while its mixer is still being made: SIGTERM the moment the launch begins
// (on the iPad it goes on to make the mixer and load the library's tracks onto the pro DJ
// screen's decks), and the iPhone's window closed as soon as it shows (its start-up thread still
// making the mixer). Ending during the start is no failure of the
// mixer: the process ends with status 0, its log has no error and no "Mixer initialization"
// alert, it says "stopped" (or that its last saves were made), and the library (plistutil) and
// settings (plistlib) read as they did.
TEST(ExitDuringImportTest, EndingWhileTheMixerIsMadeIsQuietAndKeepsTheLibrary) {
    for (const char* tool : {"xvfb-run", "xdotool", "plistutil"})
        if (!qvtest::haveProgram(tool)) GTEST_SKIP() << tool << " missing";
    struct Case {
        const char* what;
        const char* args;
        const char* end;  // shell lines that end the application
    };
    const Case cases[] = {
        // The settings' line comes just before the launch asks for the mixer.
        {"iPad, SIGTERM as the launch begins", "", "waitlog \"application id\"\nkill -TERM $pid\n"},
        {"iPhone, the window closed once shown",
         "--iphone", "waitlog launched\nwaitfor \"a window named Quorvane\" _findwindow\n"
                     "$CLOSE $W\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qvtest::TempDir dir;
        const std::string docs = dir.file("docs"), log = dir.file("app.log");
        std::string out;
        // A library of the built-in tracks, which the decks load as the mixer starts.
        ASSERT_EQ(qvtest::runCommand("DISPLAY= QUORVANE_NULL_AUDIO=1 ASAN_OPTIONS=detect_leaks=0 '" + app() +
                                         "' --headless --seconds 0 --documents '" + docs + "' 2>&1",
                                     &out),
                  0)
            << out;
        const std::string summary = python() + std::string(QV_SOURCE_DIR) + "/tests/tools/playlists_summary.py '" + docs +
                                    "/playlists.bin'";
        std::string before;
        ASSERT_EQ(qvtest::runCommand(summary, &before), 0) << before;
        ASSERT_NE(before.find("All Songs|"), std::string::npos) << before;

        std::ostringstream session;
        session << "export QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline ASAN_OPTIONS=detect_leaks=0\nLOG=" << log << "\n"
                << "CLOSE='" << python() << std::string(QV_SOURCE_DIR) << "/tests/App/tools/close_window.py'\n"
                << app() << " --documents " << docs << " " << c.args << " > \"$LOG\" 2>&1 &\npid=$!\n"
                << c.end << "for j in $(seq 100); do _running || break; sleep 0.1; done\n"
                << "wait $pid\necho \"exit=$?\"\n";
        ASSERT_EQ(qvtest::runWindowSession(session.str(), dir.file("session.sh"), &out), 0) << out;
        const std::string text = platform::files::readText(log).value_or("");
        EXPECT_NE(out.find("exit=0"), std::string::npos) << out << text;
        EXPECT_EQ(text.find("[error]"), std::string::npos) << text;
        EXPECT_EQ(text.find("Mixer initialization"), std::string::npos) << text;
        // It ends by its own way out, or, when a busy machine holds the launch's work on the main
        // thread past the signal's patience, by the watchdog's, which saves the same.
        EXPECT_TRUE(text.find("stopped") != std::string::npos ||
                    text.find("the settings and the library are saved") != std::string::npos)
            << text;

        std::string after;
        ASSERT_EQ(qvtest::runCommand(summary, &after), 0) << after;
        EXPECT_EQ(after, before);
        std::string settings;
        EXPECT_EQ(qvtest::runCommand(python() + "-c \"import plistlib; plistlib.load(open('" + docs + "/data.bin', 'rb'))\" 2>&1",
                                     &settings),
                  0)
            << settings;
    }
}

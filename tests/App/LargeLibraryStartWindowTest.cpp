// The window started on a library of a few thousand tracks whose current playlist has deck entries
// (the built quorvane under Xvfb, iPad screen): the library is read beside the window's and the
// toolkit's start, and what the user sees and what is stored come out as when it was read first.
// The library is made with python's plistlib (tests/App/tools/deck_library.py) and read back with
// plistutil.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "platform/foundation/Files.h"
#include "tests/support/TestSupport.h"

namespace {

std::string app() { return std::string(QV_BINARY_DIR) + "/quorvane"; }
std::string tool() { return qvtest::python() + " " + std::string(QV_SOURCE_DIR) + "/tests/App/tools/deck_library.py "; }

// No sound device, no network, no leak report for SDL's video start-up.
const std::string kEnv = "QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline ASAN_OPTIONS=detect_leaks=0 ";
// Enough tracks that reading them takes a while beside the window's start.
constexpr int kTracks = 4000;

// White text: every channel 200 or more.
const std::string kWhite = " 200 200 200 255 255 255 ";

class LargeLibraryStartWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"xvfb-run", "xdotool", "plistutil", "sox"})
            if (!qvtest::haveProgram(program)) GTEST_SKIP() << program << " missing";
        std::string out;
        ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 -b 16 '" + dir.file("tone.wav") +
                                         "' synth 3 sine 440 vol 0.3 2>&1",
                                     &out),
                  0)
            << out;
    }
    std::string makeLibrary(const std::string& name, int tracks = kTracks, const std::string& artist = "") {
        std::string docs = dir.file(name), out;
        EXPECT_EQ(qvtest::runCommand(tool() + "make '" + docs + "' " + std::to_string(tracks) + " '" +
                                         dir.file("tone.wav") + "'" + (artist.empty() ? "" : " '" + artist + "'") + " 2>&1",
                                     &out),
                  0)
            << out;
        return docs;
    }
    std::string summary(const std::string& docs) {
        std::string out;
        EXPECT_EQ(qvtest::runCommand(tool() + "summary '" + docs + "' 2>&1", &out), 0) << out;
        return out;
    }
    // Runs the session's steps, then closes the window: the application's log in *log, after
    // checking that it ended well.
    void closeAfter(const std::string& steps, std::string* log) {
        std::string out;
        ASSERT_EQ(qvtest::runWindowSession(steps + qvtest::python() + " " + QV_SOURCE_DIR +
                                               "/tests/App/tools/close_window.py $W\nwaitend\necho \"exit=$?\"\n",
                                           dir.file("session.sh"), &out),
                  0)
            << out;
        *log = platform::files::readText(dir.file("app.log")).value_or("");
        EXPECT_NE(out.find("exit=0"), std::string::npos) << out << *log;
        EXPECT_EQ(log->find("[error]"), std::string::npos) << *log;
    }
    qvtest::TempDir dir;
};

std::string line(const std::string& text, const std::string& start) {
    size_t at = text.find("\n" + start);
    if (at == std::string::npos && text.rfind(start, 0) == 0) at = 0;
    else if (at != std::string::npos) ++at;
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('\n', at) - at);
}

}  // namespace

// The pro DJ screen comes up with the decks loaded from the stored entries (the status line, and
// both deck headers' titles on the screen); closed, the window leaves every track and playlist
// stored, deck A's entry where it was, deck B's on the track the window showed, and the tracks
// loaded at the start counted as played.
TEST_F(LargeLibraryStartWindowTest, TheDecksShowTheStoredEntriesAndTheLibraryIsKept) {
    std::string docs = makeLibrary("docs");
    std::string before = summary(docs);
    ASSERT_NE(before.find("tracks " + std::to_string(kTracks)), std::string::npos) << before;
    std::ostringstream session;
    session << "export " << kEnv << "\nLOG=" << dir.file("app.log") << "\nQV_INK_WAIT=" << QV_SOURCE_DIR
            << "/tests/tools/ink_wait.sh\nsource \"$QV_INK_WAIT\"\n"
            << "launch " << app() << " --documents " << docs << " --seconds 400\n"
            << "waitscreen ProDJViewController\n"
            << "waitlog 'A: \"Song number 5\" .* B: \"Song number '\n"
            // Each deck's header shows its track's title in white.
            << "waitink 'deck A title' 84 22 380 42" << kWhite << "'$count -ge 20'\n"
            << "waitink 'deck B title' 728 22 1020 42" << kWhite << "'$count -ge 20'\n"
            << "inkdone\n";
    std::string log;
    ASSERT_NO_FATAL_FAILURE(closeAfter(session.str(), &log));
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
    // The settings and the library were there before the first screen was made.
    size_t started = log.find("Quorvane first run"), launched = log.find("launched (iPad)"),
           shown = log.find("host: first frame shown");
    ASSERT_NE(started, std::string::npos) << log;
    EXPECT_LT(started, launched) << log;
    EXPECT_LT(launched, shown) << log;

    std::string after = summary(docs);
    EXPECT_EQ(line(after, "tracks"), line(before, "tracks")) << after;
    EXPECT_EQ(line(after, "hashes"), line(before, "hashes")) << after;
    // The 42 playlists read, and the ones the application adds to every library.
    EXPECT_GE(std::atoi(line(after, "playlists").c_str() + 10), 42) << after;
    EXPECT_EQ(line(after, "current"), "current My Playlist") << after;
    // Deck A on its stored entry (5); deck B on the entry after its stored one (12), the one the
    // window showed, never two past it: each deck is loaded once at the start. Both tracks
    // counted as played, no other.
    EXPECT_EQ(line(after, "decks"), "decks 5 13") << after;
    EXPECT_NE(log.find("B: \"Song number 13\""), std::string::npos) << log;
    EXPECT_EQ(log.find("B: \"Song number 14\""), std::string::npos) << log;
    std::string played;
    std::istringstream lines(after);
    for (std::string l; std::getline(lines, l);)
        if (l.rfind("played ", 0) == 0) played += l + "\n";
    EXPECT_EQ(played, "played Song number 13 1\nplayed Song number 5 1\n") << after;
}

// SIGTERM as the window starts, while the library is being read: the process ends with status 0 and the stored library is the one it started with, whole, with its current
// playlist and deck A's entry; the next start plays it.
TEST_F(LargeLibraryStartWindowTest, SigtermDuringTheStartKeepsTheLibrary) {
    std::string docs = makeLibrary("docs");
    std::string before = summary(docs);
    std::ostringstream session;
    session << "export " << kEnv << "\nLOG=" << dir.file("app.log") << "\n"
            << app() << " --documents " << docs << " --seconds 400 > \"$LOG\" 2>&1 &\npid=$!\nMARK=0\n"
            // The first line: the signal handlers are in place, the library about to be read.
            << "waitlog 'documents: '\nkill -TERM $pid\n"
            << "waitend\necho \"exit=$?\"\n";
    std::string out;
    ASSERT_EQ(qvtest::runWindowSession(session.str(), dir.file("session.sh"), &out), 0) << out;
    std::string log = platform::files::readText(dir.file("app.log")).value_or("");
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out << log;
    EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
    std::string after = summary(docs);
    EXPECT_EQ(line(after, "tracks"), line(before, "tracks")) << after;
    EXPECT_EQ(line(after, "hashes"), line(before, "hashes")) << after;
    EXPECT_EQ(line(after, "current"), "current My Playlist") << after;
    EXPECT_EQ(line(after, "decks").rfind("decks 5 ", 0), 0u) << after;

    std::string next;
    EXPECT_EQ(qvtest::runCommand("DISPLAY= " + kEnv + "'" + app() + "' --headless --documents '" + docs +
                                     "' --seconds 2 2>&1",
                                 &next),
              0)
        << next;
    EXPECT_NE(next.find("A: \"Song number 5\""), std::string::npos) << next;
}

// What a killed import and a killed save left in a large library's folders goes once the window's
// first frame is shown (the frame does not wait for the clean-up), and nothing it must keep goes: the
// tracks' own files, a file of the user's, audio no record lists, and a file written since the run
// began (a temporary file dated later than the start stands for a write of this run's own).
TEST_F(LargeLibraryStartWindowTest, WhatAKilledImportLeftGoesAfterTheFirstFrameAndNothingElse) {
    std::string docs = makeLibrary("docs");
    std::string before = summary(docs);
    namespace files = platform::files;
    std::string tracks = docs + "/tracks/";
    const std::string leftBase = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    const std::vector<std::string> leftOvers = {tracks + leftBase + ".staging", tracks + leftBase + ".wav",
                                                tracks + leftBase + ".l.png", tracks + "x.wav.tmp-0a1b2c3d",
                                                docs + "/playlists.bin.tmp-0a1b2c3d"};
    for (const std::string& path : leftOvers) ASSERT_TRUE(files::writeAtomically(path, std::string_view("left over")));
    // The stored tracks' names: a mark on one of them is stale, and only the mark goes.
    std::string listing;
    ASSERT_EQ(qvtest::runCommand("ls '" + tracks + "' | grep -c '\\.wav$'; ls '" + tracks + "' | grep '\\.wav$' | head -1",
                                 &listing),
              0);
    std::istringstream listed(listing);
    int storedCount = 0;
    std::string storedFile;
    listed >> storedCount >> storedFile;
    // The library's tracks and the left-over's audio.
    ASSERT_EQ(storedCount, kTracks + 1) << listing;
    if (storedFile == leftBase + ".wav") {
        ASSERT_EQ(qvtest::runCommand("ls '" + tracks + "' | grep '\\.wav$' | sed -n 2p", &storedFile), 0);
        storedFile.erase(storedFile.find_last_not_of('\n') + 1);
    }
    std::string storedBase = storedFile.substr(0, storedFile.find('.'));
    ASSERT_TRUE(files::writeAtomically(tracks + storedBase + ".staging", std::string_view()));
    const std::vector<std::string> kept = {tracks + "my notes.txt", tracks + "11111111-2222-3333-4444-555555555555.mp3",
                                           docs + "/data.bin.tmp-99aabbcc"};
    for (const std::string& path : kept) ASSERT_TRUE(files::writeAtomically(path, std::string_view("mine")));
    std::string out;
    ASSERT_EQ(qvtest::runCommand("touch -d '+1 hour' '" + docs + "/data.bin.tmp-99aabbcc' 2>&1", &out), 0) << out;

    std::ostringstream session;
    session << "export " << kEnv << "\nLOG=" << dir.file("app.log") << "\n"
            << "launch " << app() << " --documents " << docs << " --seconds 400\n"
            << "waitlog 'host: first frame shown'\n"
            << "waitlog 'removed 6 files that an interrupted import or save left behind'\n"
            << qvtest::python() << " " << QV_SOURCE_DIR << "/tests/App/tools/close_window.py $W\n"
            << "waitend\necho \"exit=$?\"\n";
    ASSERT_EQ(qvtest::runWindowSession(session.str(), dir.file("session.sh"), &out), 0) << out;
    std::string log = files::readText(dir.file("app.log")).value_or("");
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out << log;
    EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
    size_t shown = log.find("host: first frame shown"), removed = log.find("left behind");
    ASSERT_NE(removed, std::string::npos) << log;
    EXPECT_LT(shown, removed) << log;
    EXPECT_NE(log.find("1 audio file in the tracks folder is listed by no track; kept"), std::string::npos) << log;

    for (const std::string& path : leftOvers) EXPECT_FALSE(files::exists(path)) << path;
    EXPECT_FALSE(files::exists(tracks + storedBase + ".staging"));
    EXPECT_TRUE(files::exists(tracks + storedFile)) << storedFile;
    for (const std::string& path : kept) EXPECT_TRUE(files::exists(path)) << path;
    std::string after = summary(docs);
    EXPECT_EQ(line(after, "tracks"), line(before, "tracks")) << after;
    EXPECT_EQ(line(after, "hashes"), line(before, "hashes")) << after;
    std::string count;
    ASSERT_EQ(qvtest::runCommand("ls '" + tracks + "' | grep -c '\\.wav$'", &count), 0);
    EXPECT_EQ(std::atoi(count.c_str()), kTracks) << count;
}

// The Music Library opened on 20,000 tracks of one artist: the artists' index is made as the
// screen comes up, and the window goes on serving its clock meanwhile (the status lines' times
// step a second at a time from the menu to two lines after the library is shown).
TEST_F(LargeLibraryStartWindowTest, TheLibraryOfOneArtistsManyTracksOpensWithoutHoldingTheWindow) {
    std::string docs = makeLibrary("docs", 20000, "Various Artists");
    std::ostringstream session;
    session << "export " << kEnv << "\nLOG=" << dir.file("app.log") << "\n"
            << "launch " << app() << " --documents " << docs << " --seconds 400\n"
            << "waitscreen ProDJViewController\ntap 46 745\nwaitscreen MainMenuViewController\n"
            << "tap 580 250\nwaitscreen MediaLibraryViewController\n"
            << "mark\nwaitlog '^\\[[0-9]' 2\n";
    std::string log;
    ASSERT_NO_FATAL_FAILURE(closeAfter(session.str(), &log));
    const bool shown = log.find("screen: MediaLibraryViewController") != std::string::npos;
    int counted = 0;
    const double widest = qvtest::widestStatusLineStep(log, "screen: MainMenuViewController", &counted);
    EXPECT_TRUE(shown) << log;
    EXPECT_GE(counted, 2) << log;
    // The index made a track at a time against every earlier one held the window for a minute
    // (on a quiet machine, and longer on a busy one); what is left of the opening's work on the
    // main thread still grows with the library and took 6.5 s on a machine running the whole
    // suite (1.3-2.3 s alone), and a heavier load stretches it further. The bound is the one
    // only the minute's hold reaches, not a speed the window must keep.
    EXPECT_LE(widest, 40.0) << "the status lines' clock jumped " << widest << " s as the library opened\n" << log;
    std::printf("library of 20000 tracks of one artist opened: widest status-line step %.1f s\n", widest);
}

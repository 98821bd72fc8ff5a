// The guest's view of the party playlist in the real window (Xvfb, xdotool, the screen read back):
// the rows' Request and Dislike buttons can be seen on the white rows, and the "Last updated"
// status line stands inside the window.
#include <gtest/gtest.h>

#include <sstream>

#include "PartyDjFixture.h"
#include "tests/support/TestSupport.h"

using namespace qvtest;

namespace {
std::string app() { return std::string(QV_BINARY_DIR) + "/quorvane"; }

// The session's start: an iPhone guest launched, from the home menu's "share music" through
// "Get Started" to the found party's song screen.
std::string toThePartysSongScreen(const PartyDjFixture& dj, const TempDir& music, const TempDir& work) {
    std::ostringstream script;
    script << "export QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline ASAN_OPTIONS=detect_leaks=0 QV_SERVICE_REGISTRY='"
           << dj.registry() << "' QUORVANE_MUSIC_FOLDER='" << music.path() << "'\n"
           << "source '" << QV_SOURCE_DIR << "/tests/tools/ink_wait.sh'\n"
           << "LOG='" << work.file("app.log") << "'\n"
           << "launch '" << app() << "' --iphone --seconds 300 --documents '" << work.file("docs") << "'\n"
           << "waitscreen StartupView\n"
           << "tap 100 90\nwaitscreen SendStartupVC\n"        // the home menu's first row: share music
           << "tap 160 386\nwaitscreen SendDevicePickerVC\n"  // "Get Started"
           << "waitpixels 300 165 255 255 255\n"                // the party found: its row
           << "tap 160 165\nwaitscreen SendPickSongsVC\n";    // the party
    return script.str();
}

}  // namespace

TEST(GuestPlaylistWindow, VoteButtonsAndStatusLineCanBeSeen) {
    if (!haveProgram("xvfb-run") || !haveProgram("xdotool") || !haveProgram("python3"))
        GTEST_SKIP() << "xvfb-run, xdotool or python3 missing";
    PartyDjFixture dj({"--name", "Window Party", "--track", "Song One", "--track", "Song Two"});
    ASSERT_TRUE(dj.running());
    TempDir music, work;
    std::ostringstream script;
    script << toThePartysSongScreen(dj, music, work)
           << "tap 237 92\nwaitscreen PlaylistBrowserVC\n"    // "Party Playlist"
           // The first row's Request button (x 236-312, y 114-138): a dark button with its white
           // title (white on the white row before, nothing to see).
           << "waitink 'Request button dark' 240 116 308 136 0 0 0 90 90 90 '$count -ge 600'\n"
           << "waitink 'Request title white' 240 116 308 136 220 220 220 255 255 255 '$count -ge 20'\n"
           << "waitink 'Dislike button dark' 240 144 308 164 0 0 0 90 90 90 '$count -ge 600'\n"
           // The status line (\"Last updated 12:34:56\", white) in the bar at the window's
           // bottom, whole: the screen's bar used to start 20 points above the edge.
           << "waitink 'Last updated line' 0 440 320 478 220 220 220 255 255 255 '$w -ge 110 -a $y1 -le 474'\n"
           << "inkdone\necho done\npython3 '" << QV_SOURCE_DIR << "/tests/App/tools/close_window.py' $W\nwait $pid\n";
    std::string out;
    EXPECT_EQ(runWindowSession(script.str(), work.file("run.sh"), &out), 0) << out;
    EXPECT_NE(out.find("done"), std::string::npos) << out;
}

// The guest's "Add a Song": the song picker pushed onto the party's screens shows one bar (the
// party's, with the picker's title and Cancel), its first song right under it; Cancel comes back.
// Then the DJ's playlist: its title "Party Playlist" whole beside the back button.
TEST(GuestPlaylistWindow, AddASongShowsOneBarAndThePlaylistTitleIsWhole) {
    if (!haveProgram("xvfb-run") || !haveProgram("xdotool") || !haveProgram("python3") || !haveProgram("sox"))
        GTEST_SKIP() << "xvfb-run, xdotool, python3 or sox missing";
    PartyDjFixture dj({"--name", "Window Party", "--track", "Song One"});
    ASSERT_TRUE(dj.running());
    TempDir music, work;
    ASSERT_EQ(runCommand("sox -n -r 44100 -c 2 -b 16 '" + music.file("song1.wav") + "' synth 2 sine 330"), 0);
    const std::string white = " 200 200 200 255 255 255 ";
    std::ostringstream script;
    script << toThePartysSongScreen(dj, music, work)
           << "tap 80 92\nwaitscreen MPMediaPickerController\n"  // "Add a Song"
           // One bar: the first song's white row starts right under it, where a second bar stood;
           // the bar holds the picker's Cancel at its right.
           << "waitink 'first song right under the one bar' 200 66 318 106 250 250 250 255 255 255 '$count -ge 3500'\n"
           << "waitink 'Cancel in the bar' 250 24 318 60" << white << "'$count -ge 20'\n"
           << "tap 285 42\nwaitscreen SendPickSongsVC\n"      // Cancel
           << "tap 237 92\nwaitscreen PlaylistBrowserVC\n"    // "Party Playlist"
           << "waittext 'Party Playlist title whole' 115 22 318 62" << white << "'$w -ge 100 -a $dots -lt 3'\n"
           << "inkdone\necho done\npython3 '" << QV_SOURCE_DIR << "/tests/App/tools/close_window.py' $W\nwait $pid\n";
    std::string out;
    EXPECT_EQ(runWindowSession(script.str(), work.file("run.sh"), &out), 0) << out;
    EXPECT_NE(out.find("done"), std::string::npos) << out;
}

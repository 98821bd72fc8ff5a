// The playlists tab in the real window: the built quorvane (--iphone) under Xvfb, driven with
// xdotool: a tap on the Playlists tab, the add button, the new name typed on the keyboard and
// Return, then a tap on the new playlist's row. "playlists.bin", read with plistutil, holds the
// playlist and names it current.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/support/TestSupport.h"

namespace {

// The system's Python (the pyenv shim on PATH starts slowly), without site packages.
std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3 -I -S " : "python3 "; }

std::string app() { return std::string(QV_BINARY_DIR) + "/quorvane"; }

std::vector<std::string> storedPlaylists(const std::string& file) {
    std::string out;
    EXPECT_EQ(qvtest::runCommand(python() + std::string(QV_SOURCE_DIR) + "/tests/tools/playlists_summary.py '" + file + "'", &out), 0)
        << out;
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(out.substr(at, nl - at));
    return lines;
}

}  // namespace

TEST(PlaylistsWindowTest, ANewPlaylistMadeInTheWindowIsStored) {
    if (!qvtest::haveProgram("xvfb-run") || !qvtest::haveProgram("xdotool") || !qvtest::haveProgram("plistutil"))
        GTEST_SKIP() << "xvfb-run, xdotool or plistutil missing";
    qvtest::TempDir dir;
    std::string docs = dir.file("docs");
    // Points of the iPhone screen: the Playlists tab, the add button of the navigation bar, and the
    // fourth row of the list (All Songs, My Playlist, WiFi Party, then the new one).
    std::string script = "export QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline ASAN_OPTIONS=detect_leaks=0\nLOG=" +
                         dir.file("app.log") + "\nlaunch " + app() + " --documents " + docs + " --iphone --screenshot " +
                         dir.file("screen.png") + " --screenshot-delay 300\nwaitscreen StartupView\n"
                         "tap 160 460\nwaitscreen PlaylistsViewController\ntap 295 42\nwaitscreen PlaylistNameEditor\n"
                         "xdotool type --delay 80 'Road Trip'\nxdotool key Return\nwaitscreen PlaylistsViewController\n"
                         "tap 150 217\nwaitscreen PlaylistViewController2\nscreenshot\n";
    std::string out;
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out;
    auto lines = storedPlaylists(docs + "/playlists.bin");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Road Trip|"), lines.end()) << testing::PrintToString(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "current|Road Trip");
}

// An alert over the new playlist's name field takes the keyboard: Return presses its button (a
// second Return on the empty name does not stack a second alert), Escape its cancel button, and
// what is typed while it shows reaches neither the field nor the playlists. After "Road Trip" and
// Return typed over the alert, the field is still empty (the next Return asks for a name again)
// and no playlist of that name is made.
TEST(PlaylistsWindowTest, KeysTypedOverTheNameMissingAlertGoToTheAlertOnly) {
    if (!qvtest::haveProgram("xvfb-run") || !qvtest::haveProgram("xdotool") || !qvtest::haveProgram("plistutil"))
        GTEST_SKIP() << "xvfb-run, xdotool or plistutil missing";
    qvtest::TempDir dir;
    std::string docs = dir.file("docs");
    const std::string alert = "waitscreen 'UIAlertView \"Name missing\"'\n";
    const std::string closed = "waitlog 'alert closed: \"Name missing\"'\n";
    std::string script = "export QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline ASAN_OPTIONS=detect_leaks=0\nLOG=" +
                         dir.file("app.log") + "\nlaunch " + app() + " --documents " + docs + " --iphone --screenshot " +
                         dir.file("screen.png") + " --screenshot-delay 300\nwaitscreen StartupView\n"
                         "tap 160 460\nwaitscreen PlaylistsViewController\ntap 295 42\nwaitscreen PlaylistNameEditor\n"
                         // Return on the empty name, then Return again: the alert's OK.
                         "mark\nxdotool key Return\n" + alert + "mark\nxdotool key Return\n" + closed +
                         // The name is still missing: the alert again; the name and Return typed over it.
                         "mark\nxdotool key Return\n" + alert + "mark\nxdotool type --delay 80 'Road Trip'\nxdotool key Return\n" + closed +
                         // The field stayed empty: Return asks again; Escape closes that alert.
                         "mark\nxdotool key Return\n" + alert + "mark\nxdotool key Escape\n" + closed +
                         // The editor's Cancel button back to the list.
                         "tap 35 42\nwaitscreen PlaylistsViewController\nscreenshot\n";
    std::string out;
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out;
    std::string log = qvtest::readFile(dir.file("app.log"));
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("screen: UIAlertView \"Name missing\""), 3u) << log;
    EXPECT_EQ(count("alert closed: \"Name missing\""), 3u) << log;
    // A library that nothing changed may not have been written at all.
    if (access((docs + "/playlists.bin").c_str(), F_OK) != 0) return;
    auto lines = storedPlaylists(docs + "/playlists.bin");
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "Road Trip|"), lines.end()) << testing::PrintToString(lines);
}

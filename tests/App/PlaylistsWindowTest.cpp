// The playlists tab in the real window: the built quorvane (--iphone) under Xvfb, driven with
// xdotool: a tap on the Playlists tab, the add button, the new name typed on the keyboard and
// Return, then a tap on the new playlist's row. "playlists.bin", read with plistutil, holds the
// playlist and names it current.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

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
    std::string docs = dir.file("docs"), log = dir.file("app.log"), script = dir.file("session.sh");
    // Points of the iPhone screen: the Playlists tab, the add button of the navigation bar, and the
    // fourth row of the list (All Songs, My Playlist, WiFi Party, then the new one).
    std::ofstream(script)
        << "export QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline ASAN_OPTIONS=detect_leaks=0\n"
        << app() << " --documents " << docs << " --iphone --screenshot " << dir.file("screen.png")
        << " --screenshot-delay 20 > " << log << " 2>&1 &\npid=$!\n"
        << "W=$(xdotool search --sync --name Quorvane | head -1)\n"
        << "for i in $(seq 600); do grep -q launched " << log << " && break; sleep 0.1; done\nsleep 1\n"
        << "tap() { xdotool mousemove --window $W $1 $2; sleep 0.2; xdotool mousedown 1; sleep 0.1; xdotool mouseup 1; sleep 0.6; }\n"
        << "tap 160 460\ntap 295 42\n"
        << "xdotool type --delay 80 'Road Trip'\nsleep 0.3\nxdotool key Return\nsleep 1\n"
        << "tap 150 217\nwait $pid\n";
    std::string out;
    ASSERT_EQ(qvtest::runCommand("xvfb-run -a -s '-screen 0 1280x1024x24' bash " + script + " 2>&1", &out), 0) << out;
    auto lines = storedPlaylists(docs + "/playlists.bin");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Road Trip|"), lines.end()) << testing::PrintToString(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "current|Road Trip");
}

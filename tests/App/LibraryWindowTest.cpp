// The library screens in the real window, as a user goes through them: the built quorvane under
// Xvfb, driven with xdotool (tests/tools/window_session.sh). After each step that may change the
// library, "playlists.bin" is read with plistutil (tests/tools/playlists_summary.py) until it
// holds the playlists the step must leave, and nothing else.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace {

std::string app() { return std::string(QV_BINARY_DIR) + "/quorvane"; }

// No sound device, no network, no leak report for SDL's video start-up.
const std::string kEnv = "QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline ASAN_OPTIONS=detect_leaks=0";

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Helpers for the scripts, after window_session.sh:
// - names: the playlists' names in "playlists.bin", in file order, joined by commas;
// - waitnames LIST: until the names are exactly LIST (fails saying what the file holds);
// - items NAME: the track hashes of the playlist NAME, joined by commas; waititems NAME LIST;
// - clearfield N: N backspaces into the focused text field.
std::string helpers(const std::string& docs) {
    std::string summary = qvtest::python() + " -I -S " + std::string(QV_SOURCE_DIR) + "/tests/tools/playlists_summary.py";
    return "DOCS=" + docs + "\n"
           "names() { " + summary + " \"$DOCS/playlists.bin\" 2>/dev/null | grep -v '^current|' | cut -d'|' -f1 | paste -sd, -; }\n"
           "items() { " + summary + " \"$DOCS/playlists.bin\" 2>/dev/null | grep \"^$1|\" | cut -d'|' -f2; }\n"
           "waitnames() { local end=$((SECONDS + QV_WAIT_SEC)); until [ \"$(names)\" = \"$1\" ]; do\n"
           "  [ $SECONDS -ge $end ] && fail \"playlists.bin holds the playlists [$(names)], not [$1]\"; sleep 0.2; done\n"
           "  echo \"playlists: $1\"; }\n"
           "waititems() { local end=$((SECONDS + QV_WAIT_SEC)); until [ \"$(items \"$1\")\" = \"$2\" ]; do\n"
           "  [ $SECONDS -ge $end ] && fail \"playlists.bin holds [$(items \"$1\")] in $1, not [$2]\"; sleep 0.2; done\n"
           "  echo \"$1: $2\"; }\n"
           "clearfield() { xdotool key --delay 30 --repeat \"$1\" BackSpace; }\n"
           // close: the window closed as its close button does; the application saves and ends.
           "close() { " + qvtest::python() + " " + std::string(QV_SOURCE_DIR) + "/tests/App/tools/close_window.py \"$W\"; wait \"$pid\"; }\n";
}

class LibraryWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qvtest::haveProgram("xvfb-run") || !qvtest::haveProgram("xdotool") || !qvtest::haveProgram("plistutil"))
            GTEST_SKIP() << "xvfb-run, xdotool or plistutil missing";
    }
    // A documents folder whose library holds the built-in tracks (the headless run adds them).
    std::string filledDocuments() {
        std::string docs = dir.file("docs");
        std::string out;
        EXPECT_EQ(qvtest::runCommand("export " + kEnv + "; " + app() + " --headless --seconds 0 --documents " + docs + " 2>&1", &out), 0)
            << out;
        return docs;
    }
    int run(const std::string& docs, const std::string& script, std::string* out) {
        return qvtest::runWindowSession("export " + kEnv + "\nLOG=" + dir.file("app.log") + "\n" + helpers(docs) + script,
                                        dir.file("session.sh"), out);
    }
    std::string log() { return slurp(dir.file("app.log")); }
    qvtest::TempDir dir;
};

// The iPad media library (the main menu's "Music Library"): the pro DJ screen's Main Menu at
// 46,745, then the menu's Music Library at 580,250.
const std::string kOpenIPadLibrary =
    "launch " + app() + " --documents $DOCS\nwaitscreen ProDJViewController\n"
    "tap 46 745\nwaitscreen MainMenuViewController\ntap 580 250\nwaitscreen MediaLibraryViewController\n";

}  // namespace

// New playlist after a refused name makes a new playlist and renames nothing (the last opened
// playlist, All Songs, kept its name); the library's own names are refused; Rename refuses a name
// in use and then renames.
TEST_F(LibraryWindowTest, iPadPlaylistEditorsNeverGiveAPlaylistAUsedOrReservedName) {
    std::string docs = filledDocuments();
    // The shelves: All Songs' cover at 135,150 and the fourth playlist's at 861,150; the bottom
    // toolbar's New playlist at 50,745 and Rename at 139,745; the top toolbar's Playlists at
    // 103,42. A name editor takes typing at once (its field is focused); Return is its Done.
    // The alert's OK button lies at the window's centre, 512,418.
    const std::string base = "All Songs,My Playlist,WiFi Party";
    std::string script = kOpenIPadLibrary +
                         "waitnames '" + base + "'\n"
                         // All Songs opened and left: it is the last opened playlist.
                         "tap 135 150\nwaitlog 'library shows \"All Songs\"'\ntap 103 42\nwaitlog 'library shows the playlists'\n"
                         "tap 50 745\nwaitscreen PlaylistNameEditor\n"
                         "xdotool type --delay 40 'Road Trip'\nxdotool key Return\nwaitnames '" + base + ",Road Trip'\n"
                         // The same name again: refused; then another name makes a new playlist.
                         "tap 50 745\nwaitscreen PlaylistNameEditor\n"
                         "xdotool type --delay 40 'Road Trip'\nmark\nxdotool key Return\nwaitscreen 'UIAlertView \"Playlist exists\"'\n"
                         "tap 512 418\nclearfield 12\nxdotool type --delay 40 'Cardio'\nxdotool key Return\n"
                         "waitnames '" + base + ",Road Trip,Cardio'\n"
                         // The library's own names are refused, even when no playlist has them.
                         "tap 50 745\nwaitscreen PlaylistNameEditor\n"
                         "xdotool type --delay 40 'iPod Tracks'\nmark\nxdotool key Return\nwaitscreen 'UIAlertView \"Playlist exists\"'\n"
                         "tap 512 418\nclearfield 14\nxdotool type --delay 40 'Warm Up'\nxdotool key Return\n"
                         "waitnames '" + base + ",Road Trip,Cardio,Warm Up'\n"
                         // Rename Road Trip: a used name is refused, then a free one is taken.
                         "tap 861 150\nwaitlog 'library shows \"Road Trip\"'\n"
                         "tap 139 745\nwaitscreen PlaylistNameEditor\n"
                         "clearfield 12\nxdotool type --delay 40 'My Playlist'\nmark\nxdotool key Return\n"
                         "waitscreen 'UIAlertView \"Playlist exists\"'\n"
                         "tap 512 418\nclearfield 14\nxdotool type --delay 40 'Long Drive'\nxdotool key Return\n"
                         "waitnames '" + base + ",Long Drive,Cardio,Warm Up'\n"
                         "close\necho finished\n";
    std::string out;
    EXPECT_EQ(run(docs, script, &out), 0) << out << log();
    EXPECT_NE(out.find("finished"), std::string::npos) << out;
}

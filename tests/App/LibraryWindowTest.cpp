// The library screens in the real window, as a user goes through them: the built quorvane under
// Xvfb, driven with xdotool (tests/tools/window_session.sh). After each step that may change the
// library, "playlists.bin" is read with plistutil (tests/tools/playlists_summary.py) until it
// holds the playlists the step must leave, and nothing else.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/TestSupport.h"

namespace {

std::string app() { return std::string(QV_BINARY_DIR) + "/quorvane"; }

// No sound device, no network, no leak report for SDL's video start-up.
const std::string kEnv = "QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline ASAN_OPTIONS=detect_leaks=0";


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
           // region X0 Y0 X1 Y1: a digest of what the window shows there; waitchange X0 Y0 X1 Y1 DIGEST:
           // until it shows something else.
           "region() { local g; g=$(xdotool getwindowgeometry --shell \"$W\" | tr '\\n' ' '); eval \"$g\"; " + qvtest::python() +
           " -c \"import hashlib, sys; from PIL import ImageGrab; x0, y0, x1, y1 = (int(v) for v in sys.argv[1:5]); "
           "print(hashlib.md5(ImageGrab.grab(bbox=($X + x0, $Y + y0, $X + x1, $Y + y1)).convert('RGB').tobytes()).hexdigest())\" \"$@\"; }\n"
           "_changed() { [ \"$(region \"$1\" \"$2\" \"$3\" \"$4\")\" != \"$5\" ]; }\n"
           "waitchange() { waitfor \"a change at $1,$2-$3,$4\" _changed \"$@\"; }\n"
           // drag X Y1 Y2: a touch moved down from Y1 to Y2 in steps (a reorder grip's drag).
           "drag() { xdotool mousemove --window \"$W\" \"$1\" \"$2\" mousedown 1; local y=$2; while [ $y -lt $3 ]; do\n"
           "  y=$((y + 20)); [ $y -gt $3 ] && y=$3; sleep 0.05; xdotool mousemove --window \"$W\" \"$1\" \"$y\"; done; sleep 0.1; xdotool mouseup 1; }\n"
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
    int run(const std::string& docs, const std::string& script, std::string* out, const std::string& env = kEnv) {
        return qvtest::runWindowSession("export " + env + "\nLOG=" + dir.file("app.log") + "\n" + helpers(docs) + script,
                                        dir.file("session.sh"), out);
    }
    std::string log() { return qvtest::readFile(dir.file("app.log")); }
    // A documents folder whose library holds two tones of a minute (sox), imported by the headless
    // run: "01 one" at 330 Hz and "02 two" at 440 Hz.
    std::string twoTonesDocuments() {
        std::string docs = dir.file("docs"), out;
        EXPECT_EQ(qvtest::runCommand("mkdir -p '" + docs + "' && sox -n -r 44100 -c 2 '" + docs +
                                         "/01 one.wav' synth 60 sine 330 vol 0.3 && sox -n -r 44100 -c 2 '" + docs +
                                         "/02 two.wav' synth 60 sine 440 vol 0.3 && export " + kEnv + " && " + app() +
                                         " --headless --seconds 0 --documents '" + docs + "' 2>&1",
                                     &out),
                  0)
            << out;
        return docs;
    }
    qvtest::TempDir dir;
};

// With twoTonesDocuments: deck A's play at 160,578, the record button at 190,745, a second of the
// recording (176400 bytes), then the Music Library opened as kOpenIPadLibrary opens it.
const std::string kPlayARecordAndOpenTheLibrary =
    "launch " + app() + " --documents $DOCS --seconds 280\nwaitscreen ProDJViewController\n"
    "waitlog 'B: \"'\ntap 160 578\nwaitlog 'A: \"01 one\" .* playing'\ntap 190 745\n"
    "waitbytes \"$DOCS/Quorvane.mix.*.wav\" 176444\n"
    "tap 46 745\nwaitscreen MainMenuViewController\ntap 580 250\nwaitscreen MediaLibraryViewController\n";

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
                         // Rename Road Trip: a used name is refused, then a free one is taken. The
                         // editor starts with the whole name selected: typing replaces it.
                         "tap 861 150\nwaitlog 'library shows \"Road Trip\"'\n"
                         "tap 139 745\nwaitscreen PlaylistNameEditor\n"
                         "xdotool type --delay 40 'My Playlist'\nmark\nxdotool key Return\n"
                         "waitscreen 'UIAlertView \"Playlist exists\"'\n"
                         "tap 512 418\nclearfield 14\nxdotool type --delay 40 'Long Drive'\nxdotool key Return\n"
                         "waitnames '" + base + ",Long Drive,Cardio,Warm Up'\n"
                         "close\necho finished\n";
    std::string out;
    EXPECT_EQ(run(docs, script, &out), 0) << out << log();
    EXPECT_NE(out.find("finished"), std::string::npos) << out;
}

// The iPhone's playlist screen in editing: Edit turns into Done, the reorder grip takes a drag
// (the detail button no longer covers it), the delete control and its confirmation are drawn
// over the row; then Home's "Download Music" while the Playlists tab shows a playlist brings up
// the downloads screen at once, and going back shows the playlists, not a blank downloads screen.
TEST_F(LibraryWindowTest, iPhonePlaylistEditModeAndDownloadMusic) {
    std::string docs = filledDocuments();
    // A local web service that has no downloads list: the screen says it cannot get one.
    std::string service = dir.file("service");
    std::string script =
        "mkdir -p " + service + "\n" + qvtest::python() + " " + std::string(QV_SOURCE_DIR) + "/tests/tools/fixture_server.py --root " +
        service + " > " + dir.file("server.out") + " 2>&1 &\nserver=$!\n"
        "waitline " + dir.file("server.out") + " '^[0-9]'\nexport QUORVANE_SERVICE_URL=http://127.0.0.1:$(head -1 " + dir.file("server.out") + ")/\n"
        // The surface mixer's Menu, the Playlists tab, My Playlist (the second row).
        "launch " + app() + " --documents $DOCS --iphone\nwaitscreen SurfaceModeVC\n"
        // A mixer that has just come up on a busy machine may miss its first touch.
        "tapuntil 435 297 'screen: StartupView$'\nwaitsize 320 480\ntap 160 460\nwaitscreen PlaylistsViewController\n"
        "tap 150 130\nwaitscreen PlaylistViewController2\n"
        "set -- $(items 'My Playlist' | tr , ' ')\na=$1 b=$2 c=$3\n[ -n \"$c\" ] || fail \"My Playlist holds [$*]\"\n"
        // Edit: the bar's button turns blue (Done), row 1 shows its red delete control and its grip.
        "tap 293 42\nwaitpixels 305 50 51 89 204 20 140 217 25 25 300 148 128 128 128\n"
        // The first row's grip dragged to the third row.
        "drag 300 148 308\nwaititems 'My Playlist' \"$b,$c,$a\"\n"
        // The delete control: the red confirmation stands left of the grip, which still shows.
        "tap 20 148\nwaitpixels 242 140 217 25 25 300 148 128 128 128\n"
        "tap 242 148\nwaititems 'My Playlist' \"$c,$a\"\n"
        // Done turns back into Edit (grey).
        "tap 293 42\nwaitpixels 305 50 76 76 84\n"
        // Home's Download Music while the tab shows My Playlist.
        "tap 32 460\nwaitscreen StartupView\ntap 100 90\nwaitscreen DownloadsViewController\n"
        "waitlog 'UIAlertView \"Downloads Service Not Reachable\"'\nmark\nxdotool key Return\nwaitlog 'alert closed: \"Downloads Service Not Reachable\"'\n"
        // Back to the playlists: the list, and no second downloads screen.
        "tap 40 42\nwaitscreen PlaylistsViewController\n"
        "tap 150 130\nwaitscreen PlaylistViewController2\n"
        "[ \"$(grep -c 'screen: DownloadsViewController$' $LOG)\" = 1 ] || fail 'the downloads screen came up again'\n"
        "close\nkill $server\necho finished\n";
    std::string out;
    EXPECT_EQ(run(docs, script, &out, std::string(kEnv) + " QUORVANE_NETWORK=online"), 0) << out << log();
    EXPECT_NE(out.find("finished"), std::string::npos) << out;
}

// The iPad library's list: Song Details' new title and BPM show in the list at once (the editors
// keep the popover's size, and a long text scrolls to the caret while typing); New in Add to
// playlist stays inside the popover and makes the playlist with the track; in editing
// the delete control is drawn over the cover, the grip takes a drag, and the confirmation stands
// left of the grip.
TEST_F(LibraryWindowTest, iPadListFollowsSongDetailsAndEditsInPlace) {
    std::string docs = filledDocuments();
    // My Playlist's cover, then List; the rows are 40 points high from y 64.
    std::string script = kOpenIPadLibrary +
        "tap 377 150\nwaitlog 'library shows \"My Playlist\"'\ntap 693 42\nwaitpixels 300 84 255 255 255\n"
        "set -- $(items 'My Playlist' | tr , ' ')\na=$1 b=$2 c=$3\n[ -n \"$c\" ] || fail \"My Playlist holds [$*]\"\n"
        // The first row's commands, View details; the title's editor.
        "title=$(region 44 66 470 102)\nbpm=$(region 826 66 900 102)\n"
        "tap 300 84\nwaitscreen CommandsController\ntap 449 228\nwaitscreen MediaDetailsViewController\n"
        "tap 647 263\nwaitscreen TextEditorViewController\n"
        // The editor keeps the details' size: the list still shows below the popover.
        "waitpixels 512 650 255 255 255\n"
        // A title longer than the field: while typing, the field shows the end, where the caret
        // is, so its left part changes as letters come. The edit starts with the title selected:
        // End puts the caret after it, to type on.
        "xdotool key End\nxdotool type --delay 20 ' and the long road home through the night'\nfield=$(region 372 184 480 210)\n"
        "xdotool type --delay 40 ' again'\nwaitchange 372 184 480 210 $field\n"
        "clearfield 60\nxdotool type --delay 40 'Alpha Air'\n"
        "tap 641 140\nwaitchange 44 66 470 102 $title\n"
        "tap 647 428\nwaitscreen BPMEditorViewController\nclearfield 6\nxdotool type --delay 40 '130'\n"
        "tap 641 140\nwaitchange 826 66 900 102 $bpm\n"
        // The popover closed by a touch outside it. Add to a playlist..., New: the name editor
        // takes the popover's place, not the window's (the list still shows around it).
        "tap 800 650\ntap 300 84\nwaitscreen CommandsController\ntap 478 360\nwaitscreen AddToPlaylistController\n"
        "tap 644 140\nwaitscreen PlaylistNameEditor\nwaitpixels 512 650 255 255 255 200 300 255 255 255\n"
        "xdotool type --delay 40 'Gym'\nxdotool key Return\nwaitnames 'All Songs,My Playlist,WiFi Party,Gym'\nwaititems Gym \"$a\"\n"
        // Edit.
        "tap 325 745\nwaitpixels 19 78 217 25 25 1004 84 128 128 128\n"
        "drag 1004 84 164\nwaititems 'My Playlist' \"$b,$c,$a\"\n"
        "tap 19 84\nwaitpixels 930 84 217 25 25 1004 84 128 128 128\n"
        "tap 946 84\nwaititems 'My Playlist' \"$c,$a\"\n"
        "close\necho finished\n";
    std::string out;
    EXPECT_EQ(run(docs, script, &out), 0) << out << log();
    EXPECT_NE(out.find("finished"), std::string::npos) << out;
}

// Deleting the track deck A plays (Music Library, All Songs, its cover, "Delete track", Yes) while
// the mix is recorded: the deck's sound ends in a fade, not cut mid-wave. In the recording the
// last millisecond before the silence is far quieter than the tone before it, and the last frame
// steps to silence by no more than the tone itself steps between frames.
TEST_F(LibraryWindowTest, iPadDeletingThePlayingTrackFadesItsSoundOut) {
    if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox missing";
    const std::string docs = twoTonesDocuments();
    std::string out;
    // In All Songs "01 one" is the first cover (135,150); its options popover's white face shows
    // at 200,300 and its "Delete track" at 75,445; the alert's Yes lies at 580,421.
    const std::string script =
        kPlayARecordAndOpenTheLibrary +
        "tap 135 150\nwaitlog 'library shows \"All Songs\"'\ntap 135 150\nwaitpixels 200 300 255 255 255\n"
        "tap 75 445\nwaitscreen 'UIAlertView \"Confirm Track Deletion\"'\ntap 580 421\n"
        "waitlog 'A: no track loaded'\n"
        // Half a second more of the recording, past the fade's end.
        "n=$(stat -c %s \"$DOCS\"/Quorvane.mix.*.wav)\nwaitbytes \"$DOCS/Quorvane.mix.*.wav\" $((n + 88200))\nclose\necho finished\n";
    ASSERT_EQ(run(docs, script, &out), 0) << out << log();
    ASSERT_NE(out.find("finished"), std::string::npos) << out;
    std::string end;
    ASSERT_EQ(qvtest::runCommand(qvtest::python() + " " + std::string(QV_SOURCE_DIR) + "/tests/tools/sound_end.py " + docs +
                                     "/Quorvane.mix.*.wav",
                                 &end),
              0)
        << end << log();
    int lastMsPeak = -1, beforePeak = -1, endStep = -1, beforeStep = -1;
    ASSERT_EQ(std::sscanf(end.c_str(), "end %*f last_ms_peak %d before_peak %d end_step %d before_step %d", &lastMsPeak,
                          &beforePeak, &endStep, &beforeStep),
              4)
        << end;
    ASSERT_GT(beforePeak, 1000) << end;  // the tone was heard up to the deletion
    EXPECT_LT(lastMsPeak, beforePeak / 4) << end;
    EXPECT_LE(endStep, 2 * beforeStep) << end;
}

// Loading another track onto deck A while it plays (Music Library, the second cover, "Load to
// Deck A", Yes to "Confirm Load") while the mix is recorded: the first track's sound fades out
// and the second starts once, from its beginning, so no two neighbouring frames of the recording
// differ by more than the tones themselves step (330 Hz before, 440 Hz after). A cut mid-wave
// steps by up to the tone's whole level, some twenty times its step, and so did the second
// track's start heard twice (its first cycle played before the load's move to its start).
TEST_F(LibraryWindowTest, iPadLoadingAnotherTrackOntoAPlayingDeckFadesTheFirstOut) {
    if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox missing";
    const std::string docs = twoTonesDocuments();
    std::string out;
    // "02 two" is the second cover (376,150); its options popover's white face shows at 450,300
    // with "Load to Deck A" at 330,269, and the alert's Yes lies at 580,429. After the load, a
    // second more of the recording.
    const std::string script =
        kPlayARecordAndOpenTheLibrary +
        "tap 376 150\nwaitlog 'library shows'\ntap 376 150\nwaitpixels 450 300 255 255 255\n"
        "tap 330 269\nwaitscreen 'UIAlertView \"Confirm Load\"'\ntap 580 429\n"
        "waitlog 'A: \"02 two\" .* playing'\nrec=$(ls \"$DOCS\"/Quorvane.mix.*.wav)\n"
        "waitbytes \"$rec\" $(( $(stat -c %s \"$rec\") + 176400 ))\nclose\necho finished\n";
    ASSERT_EQ(run(docs, script, &out), 0) << out << log();
    ASSERT_NE(out.find("finished"), std::string::npos) << out;
    std::string steps;
    ASSERT_EQ(qvtest::runCommand(qvtest::python() + " -c \"import glob, wave, numpy as np\n"
                                 "w = wave.open(glob.glob('" + docs + "/Quorvane.mix.*.wav')[0])\n"
                                 "d = np.frombuffer(w.readframes(w.getnframes()), dtype='<i2').reshape(-1, 2).astype(int)\n"
                                 "s = np.abs(np.diff(d, axis=0)).max(axis=1)\n"
                                 "print(int(s[:22050].max()), int(s.max()), int(np.abs(d[-44100:]).max()))\"",
                                 &steps),
              0)
        << steps;
    int before = -1, largest = -1, lastPeak = -1;
    ASSERT_EQ(std::sscanf(steps.c_str(), "%d %d %d", &before, &largest, &lastPeak), 3) << steps;
    ASSERT_GT(before, 100) << steps;    // the first tone was recorded
    ASSERT_GT(lastPeak, 1000) << steps;  // and the second one after it
    EXPECT_LE(largest, 2 * before * 440 / 330) << "first tone's step, largest step, last second's peak: " << steps;
}

// States and text as a user sees them in the real window (Xvfb, xdotool, the screen read back):
// disabled and selected controls that look so, texts shown whole where they have the room, images
// inside their buttons. Each check measures the screen: the box of the pixels of one colour range
// in a region (tests/tools/ink_box.py, waitink of tests/tools/ink_wait.sh), awaited until it holds.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/TestSupport.h"

namespace {

std::string app() { return std::string(QV_BINARY_DIR) + "/quorvane"; }
std::string tools() { return std::string(QV_SOURCE_DIR) + "/tests/App/tools"; }

// No sound device, no network, no leak report for SDL's video start-up.
const std::string kEnv = "QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline ASAN_OPTIONS=detect_leaks=0 ";


// The script's measured waits (waitink) over window_session.sh.
const char* kInkHelpers = R"sh(
source "$QV_INK_WAIT"
)sh";

class StatesAndTextWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qvtest::haveProgram("xvfb-run") || !qvtest::haveProgram("xdotool") || !qvtest::haveProgram("plistutil"))
            GTEST_SKIP() << "xvfb-run, xdotool or plistutil missing";
    }
    // The library of the built-in tracks; Open Air (deck B at the start: the entry after the one
    // the headless run stored for deck B) without a BPM and City Lights at 127.5 BPM.
    void makeLibrary(const std::string& docs) {
        std::string out;
        ASSERT_EQ(qvtest::runCommand(kEnv + app() + " --headless --seconds 0 --documents " + docs + " 2>&1", &out), 0) << out;
        ASSERT_EQ(qvtest::runCommand("/usr/bin/python3 " + tools() + "/set_track_bpm.py " + docs +
                                         "/playlists.bin 'Open Air' none 'City Lights' 127.5 2>&1", &out), 0) << out;
    }
    // env: more "NAME=value" settings for the application.
    int runWindow(const std::string& args, const std::string& docs, const std::string& script, std::string* out,
                  const std::string& env = "") {
        std::ostringstream text;
        text << "export " << kEnv << env << "\nLOG=" << dir.file("app.log") << "\nQV_INK_WAIT=" << QV_SOURCE_DIR << "/tests/tools/ink_wait.sh\n"
             << kInkHelpers << "launch " << app() << " --documents " << docs << " --seconds 400 " << args << "\n"
             << "waitlog ' | crossfader '\n" << script << "\ninkdone\necho done\npython3 " << tools() << "/close_window.py $W\nwait $pid\n";
        return qvtest::runWindowSession(text.str(), dir.file("script.sh"), out);
    }
    std::string log() { return qvtest::readFile(dir.file("app.log")); }
    qvtest::TempDir dir;
};

// White text: every channel 200 or more.
const std::string kWhite = " 200 200 200 255 255 255 ";
// The toolkit's lit segment: a clear blue.
const std::string kLitBlue = " 0 80 170 130 200 255 ";

}  // namespace

// The pro DJ screen with deck B holding a track without a BPM, then the library's list.
TEST_F(StatesAndTextWindowTest, ProDJAndLibraryShowStatesAndWholeTexts) {
    std::string docs = dir.file("docs");
    makeLibrary(docs);
    std::string out;
    const std::string script =
        "waitscreen ProDJViewController\nwaitlog 'B: \"'\n"
        // Sync needs a BPM on both decks: both Sync buttons are disabled and their titles dimmed
        // (no white pixel), while the enabled EQ beside deck A's Sync keeps its white title (looked
        // at first: it shows that the buttons are drawn).
        "waitink 'EQ title white' 260 685 312 716" + kWhite + "'$count -ge 20'\n"
        "waitink 'deck A Sync dimmed' 196 685 248 716" + kWhite + "'$count -eq 0'\n"
        "waitink 'deck B Sync dimmed' 793 685 860 716" + kWhite + "'$count -eq 0'\n"
        // The headphones button's blue icon stays inside the 31-point button, above the window's
        // bottom edge (drawn at its 64-point size it reached past the edge, to y 767).
        "waitink 'headphones icon inside its button' 200 690 300 768 0 80 170 90 150 255 '$count -gt 50 -a $h -le 31 -a $y1 -le 761'\n"
        // Deck A's tempo fader at its lower end: 96 BPM x 1.08 with the pitch that follows; the
        // header's BPM line (\"103.68 BPM (8% faster) +1.3 PITCH\", about 200 points) is drawn
        // whole at its font's height.
        "tap 341 697\n"
        "waitink 'deck A BPM line whole' 84 76 380 99" + kWhite + "'$w -ge 180 -a $h -ge 8'\n"
        // EQ opens deck A's equaliser design, which then filters the deck: the button is lit
        // (green) while the console shows, and no longer once it is closed by a tap outside it.
        "tap 286 700\n"
        "waitink 'EQ lit' 258 682 314 718 0 150 0 120 255 120 '$count -ge 400'\n"
        "tap 800 300\n"
        "waitink 'console closed: deck A record shows' 195 435 206 446" + kWhite + "'$count -ge 100'\n"
        "waitink 'EQ no longer lit' 258 682 314 718 0 150 0 120 255 120 '$count -eq 0'\n"
        // The library's list of All Songs: List, the selected segment, is the lit one; the BPM
        // column shows \"127.50 BPM\" (City Lights, second row) and \"Unknown BPM\" (Open Air, third row) whole.
        "tapuntil 906 745 'screen: MediaLibraryViewController'\n"
        "tapuntil 135 150 'library shows \"All Songs\"'\n"
        "tap 693 42\n"
        "waitink 'List lit' 656 29 732 55" + kLitBlue + "'$count -ge 300'\n"
        "waitink 'Grid not lit' 576 29 652 55" + kLitBlue + "'$count -eq 0'\n"
        "waitink '127.50 BPM whole' 796 106 910 142 0 0 0 140 140 140 '$w -ge 78'\n"
        "waitink 'Unknown BPM whole' 796 146 910 182 0 0 0 140 140 140 '$w -ge 90'\n";
    int rc = runWindow("", docs, script, &out);
    EXPECT_EQ(rc, 0) << out << log();
    EXPECT_NE(out.find("done"), std::string::npos) << out << log();
}

// The iPhone surface mixer, then the landscape mixer and its loops panel.
TEST_F(StatesAndTextWindowTest, PhoneMixersShowWholeTextsAndTheSelectedDeck) {
    std::string docs = dir.file("docs");
    makeLibrary(docs);
    std::string out;
    const std::string script =
        "waitscreen SurfaceModeVC\nwaitlog 'B: \"'\n"
        // Deck A's tempo fader at its bottom tick (+8 %): the BPM line under the deck (about 200 points)
        // is drawn whole (its old 145-point frame cut it).
        "tap 205 173\n"
        "waitink 'surface BPM line whole' 0 226 220 243" + kWhite + "'$w -ge 170 -a $h -ge 8'\n"
        // Recording: the time (\"00:01.234\", white) is readable between REC and the crossfader.
        "tap 35 296\n"
        "waitink 'surface recording time' 66 281 130 311" + kWhite + "'$w -ge 40 -a $h -ge 6'\n"
        // The landscape mixer's recording time between its record button and crossfader.
        "tap 240 140\nwaitscreen LandscapeMixerVC\n"
        "waitink 'landscape recording time' 48 146 99 174" + kWhite + "'$w -ge 36'\n"
        // The loops panel: its Deck A segment, the selected one, is lit; Deck B is not.
        "tap 456 60\n"
        "waitink 'Deck A lit' 86 29 248 51" + kLitBlue + "'$count -ge 500'\n"
        "waitink 'Deck B not lit' 256 29 418 51" + kLitBlue + "'$count -eq 0'\n";
    int rc = runWindow("--iphone", docs, script, &out);
    EXPECT_EQ(rc, 0) << out << log();
    EXPECT_NE(out.find("done"), std::string::npos) << out << log();
}

// The iPhone playlist: a row held under the finger is lit (the selection blue) and its labels show
// the blue behind their text, not white boxes.
TEST_F(StatesAndTextWindowTest, PhoneRowLitUnderTheFingerHasNoWhiteBoxes) {
    std::string docs = dir.file("docs");
    makeLibrary(docs);
    std::string out;
    const std::string script =
        "waitscreen SurfaceModeVC\n"
        "tapuntil 435 297 'screen: StartupView'\n"        // Menu: the tabs
        "tapuntil 160 460 'screen: PlaylistsController'\n"  // Playlists
        "tapuntil 150 80 'screen: PlaylistViewController2'\n"  // All Songs
        "waitink 'first row drawn' 82 112 282 134 0 0 0 60 60 60 '$count -ge 30'\n"
        "mark\nxdotool mousemove --window \"$W\" 150 150\nsleep 0.05\nxdotool mousedown 1\n"
        "waitink 'row lit' 0 108 320 188 0 90 200 40 140 255 '$count -ge 4000'\n"
        "waitink 'no white boxes' 82 110 282 186 250 250 250 255 255 255 '$count -le 40'\n"
        "xdotool mouseup 1\n";
    int rc = runWindow("--iphone", docs, script, &out);
    EXPECT_EQ(rc, 0) << out << log();
    EXPECT_NE(out.find("done"), std::string::npos) << out << log();
}

// The iPhone import screen opened from deck A's Import button: its picture beside "Add a song" is
// drawn (a record with its orange label), not an empty box.
TEST_F(StatesAndTextWindowTest, PhoneImportScreenShowsItsPicture) {
    if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox missing";
    std::string docs = dir.file("docs");
    makeLibrary(docs);
    std::string music = dir.file("music");
    std::string out;
    ASSERT_EQ(qvtest::runCommand("mkdir -p " + music + " && sox -n -r 44100 -c 2 -b 16 " + music + "/song1.wav synth 2 sine 330 2>&1", &out), 0) << out;
    const std::string script =
        "waitscreen SurfaceModeVC\nwaitlog 'B: \"'\n"
        "tapuntil 185 258 'screen: MPMediaPickerController'\n"  // deck A's Import: the song picker first
        "tapuntil 35 42 'screen: iPodImporterViewController'\n"  // its Cancel: the import screen
        "waitink 'import picture' 0 66 130 134 200 120 0 255 185 90 '$count -ge 100'\n";
    int rc = runWindow("--iphone", docs, script, &out, "QUORVANE_MUSIC_FOLDER=" + music);
    EXPECT_EQ(rc, 0) << out << log();
    EXPECT_NE(out.find("done"), std::string::npos) << out << log();
}

// "Keep pitch when changing tempo" in the iPad settings popover: a working OFF switch while the
// decks are silent, its "OFF" and its knob's rim grey; once deck A plays the switch is disabled
// (time-stretching cannot change while the mix is heard) and drawn dimmed: none of those grey
// pixels are left. Before, the disabled switch's pixels equalled the working OFF switch's.
TEST_F(StatesAndTextWindowTest, TheKeepPitchSwitchLooksDisabledWhileADeckIsHeard) {
    std::string docs = dir.file("docs");
    makeLibrary(docs);
    std::string out;
    // The switch in the popover that stands above the Settings button (points of the window).
    const std::string region = " 885 588 985 620 ";
    const std::string grey = " 100 100 100 160 160 160 ";
    const std::string script =
        "waitscreen ProDJViewController\nwaitlog 'B: \"'\n"
        "tap 831 745\nwaitscreen SettingsViewController\n"
        "waitink 'enabled OFF switch'" + region + grey + "'$count -ge 20'\n"
        // Closed again, deck A played, then the popover once more.
        "tap 831 745\nwaitlog 'popover closed: '\ntap 160 578\nwaitlog 'A: .* playing'\n"
        "tap 831 745\nwaitscreen SettingsViewController\n"
        "waitink 'disabled switch dimmed'" + region + grey + "'$count -eq 0'\n"
        "waitink 'the dimmed switch is drawn'" + region + " 180 180 180 235 235 235 '$count -ge 20'\n";
    ASSERT_EQ(runWindow("", docs, script, &out), 0) << out << log();
}

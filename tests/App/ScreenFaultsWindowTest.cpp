// Screens as a DJ meets them in the real window (Xvfb, xdotool, --screenshot): controls that must
// not draw over their neighbours, text that must be readable, row backgrounds that must span the
// row, and the pro DJ tempo faders taking taps over the whole track they draw.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace {

using qvtest::pixels;

std::string app() { return std::string(QV_BINARY_DIR) + "/quorvane"; }

// No sound device, no network, no leak report for SDL's video start-up.
const std::string kEnv = "QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline ASAN_OPTIONS=detect_leaks=0 ";


struct Probe {
    int x, y;
    int r, g, b;
};

// A strip of the screenshot scanned for text: the first pixel from the left whose three channels
// are all at least 200 (white text) must lie at firstBrightX or right of it.
struct Band {
    int x0, y0, x1, y1;
    int firstBrightX;
};

// The leftmost x of a white pixel in the band, or -1 when it holds none.
int firstBright(const std::string& png, const Band& b) {
    std::ostringstream py;
    py << "from PIL import Image; im = Image.open('" << png << "').convert('RGB'); "
       << "xs = [x for x in range(" << b.x0 << ", " << b.x1 << ") for y in range(" << b.y0 << ", " << b.y1
       << ") if min(im.getpixel((x, y))) >= 200]; print(min(xs) if xs else -1)";
    std::string out;
    if (qvtest::runCommand(qvtest::python() + " -c \"" + py.str() + "\"", &out) != 0) return -2;
    return std::stoi(out);
}

class ScreenFaultsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qvtest::haveProgram("xvfb-run") || !qvtest::haveProgram("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool missing";
    }
    // The library holds the built-in tracks (the headless run adds them).
    void fillLibrary(const std::string& docs) {
        std::string out;
        ASSERT_EQ(qvtest::runCommand(kEnv + app() + " --headless --seconds 0 --documents " + docs + " 2>&1", &out), 0) << out;
    }
    // Starts the application in a window under its own Xvfb with the window-session helpers
    // (launch waits for the launch and the window), waits for the mixer's first status line (the
    // mixer has started, so the front screen is the one the taps expect) and runs the script, which
    // ends the application (its screenshot, or a close with "wait $pid").
    int runWindow(const std::string& args, const std::string& docs, const std::string& script, std::string* out,
                  const std::string& env = "") {
        std::ostringstream text;
        text << "export " << kEnv << env << "\nLOG=" << dir.file("app.log") << "\n"
             << "source '" << QV_SOURCE_DIR << "/tests/tools/ink_wait.sh'\n"
             << "launch " << app() << " --documents " << docs << " " << args << "\n"
             << "waitlog ' | crossfader '\n"
             << script << "\n";
        return qvtest::runWindowSession(text.str(), dir.file("script.sh"), out);
    }
    // The window's picture once the script (which ends with "screenshot") has run, with the
    // built-in tracks in the library; empty when the run failed (said as a test failure).
    std::string screenAfter(const std::string& args, const std::string& script, const std::string& env = "") {
        std::string docs = dir.file("docs"), png = dir.file("screen.png"), out;
        if (!std::filesystem::exists(docs + "/playlists.bin")) fillLibrary(docs);
        int rc = runWindow(args + " --screenshot " + png + " --screenshot-delay 300", docs, script, &out, env);
        EXPECT_EQ(rc, 0) << out << log();
        return rc == 0 ? png : "";
    }
    // The numbers a python program prints about a picture (opened as `im`, RGB).
    std::vector<int> measure(const std::string& png, const std::string& code) {
        std::string out;
        int rc = qvtest::runCommand(qvtest::python() + " -c \"from PIL import Image; im = Image.open('" + png +
                                        "').convert('RGB')\n" + code + "\"", &out);
        EXPECT_EQ(rc, 0) << out;
        std::istringstream in(out);
        std::vector<int> numbers;
        for (int n; in >> n;) numbers.push_back(n);
        return numbers;
    }
    std::string log() { return qvtest::readFile(dir.file("app.log")); }
    qvtest::TempDir dir;
};

}  // namespace

TEST_F(ScreenFaultsWindowTest, ControlsTextAndRowsAreDrawnWhereTheyBelong) {
    struct Case {
        const char* what;
        std::string args;
        bool tracks;
        std::string taps;
        int width, height;
        std::vector<Probe> probes;
        std::vector<Band> bands;
    };
    const std::vector<Case> cases = {
        // The pro DJ screen: the lower edges of deck A's PITCH and deck B's SET CUE buttons show
        // the buttons, not the tempo faders' tracks.
        {"iPad pro DJ: the deck toolbar buttons beside the tempo faders", "", true,
         "waitscreen ProDJViewController\nwaitlog 'B: \"'", 1024, 768,
         {{345, 527, 76, 76, 84}, {690, 527, 76, 76, 84}}, {}},
        // The landscape mixer (the surface mixer's digital button): each strip's green play
        // button stands left of its title, and the title's first letter is not covered.
        {"iPhone landscape mixer: the play buttons beside the titles", "--iphone", true,
         "waitscreen SurfaceModeVC\nwaitlog 'B: \"'\ntapuntil 240 140 'screen: LandscapeMixerVC'", 480, 320,
         {{76, 118, 110, 230, 110}, {76, 202, 110, 230, 110}}, {{50, 97, 330, 116, 100}}},
        // The home menu offline lists only the party row: its title is white on the dark table.
        {"iPhone home menu: the party row's title", "--iphone", false, "waitscreen StartupView", 320, 480, {},
         {{10, 78, 200, 102, 10}}},
        // The About tab's link rows: white titles on the dark table, the rows not white.
        {"iPhone About tab: the link rows", "--iphone", false, "waitscreen StartupView\ntapuntil 288 460 'screen: AboutView'",
         320, 480, {{20, 170, 0x14, 0x20, 0x2E}},
         {{10, 150, 310, 190, 10}}},
        // The samples popover of the pro DJ screen's toolbar: the second row's grey reaches the
        // popover's right edge, beyond the row's arrow.
        {"iPad samples list: the row stripes", "", true,
         "waitscreen ProDJViewController\nwaitlog 'B: \"'\ntap 752 745\nwaitscreen SamplesViewControllerEx", 1024, 768,
         {{925, 160, 229, 229, 229}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string docs = dir.file(std::string("docs-") + (c.tracks ? "tracks" : "empty"));
        if (c.tracks && !std::filesystem::exists(docs + "/playlists.bin")) fillLibrary(docs);
        std::string png = dir.file("screen.png");
        qvtest::runCommand("rm -f " + png);
        std::string out;
        // The screenshot is taken once the screen awaited is up (the delay only bounds the run).
        ASSERT_EQ(runWindow(c.args + " --screenshot " + png + " --screenshot-delay 300", docs, c.taps + "\nscreenshot", &out), 0)
            << out << log();
        EXPECT_EQ(out.find("no "), std::string::npos) << out << log();

        std::vector<std::pair<int, int>> points;
        for (auto& p : c.probes) points.push_back({p.x, p.y});
        std::vector<int> got = pixels(png, points);
        ASSERT_EQ(got.size(), 2 + 3 * c.probes.size()) << out << log();
        EXPECT_EQ(got[0], c.width);
        EXPECT_EQ(got[1], c.height);
        for (size_t i = 0; i < c.probes.size(); ++i) {
            SCOPED_TRACE("probe at " + std::to_string(c.probes[i].x) + ", " + std::to_string(c.probes[i].y));
            EXPECT_NEAR(got[2 + 3 * i], c.probes[i].r, 3);
            EXPECT_NEAR(got[3 + 3 * i], c.probes[i].g, 3);
            EXPECT_NEAR(got[4 + 3 * i], c.probes[i].b, 3);
        }
        for (const Band& b : c.bands) {
            int x = firstBright(png, b);
            EXPECT_GE(x, b.firstBrightX) << "white text in " << b.x0 << ", " << b.y0 << " - " << b.x1 << ", " << b.y1;
        }
    }
}

// Deck A's and deck B's tempo faders on the pro DJ screen take a tap at either end of the track
// they draw (15 points inside the 174-point image, which the layout gives each fader as its
// frame): the top sends the lowest tempo and the bottom the highest, which the status lines show
// as the track's BPM times 0.92 and 1.08.
TEST_F(ScreenFaultsWindowTest, ProDJTempoFadersTakeTapsAlongTheirDrawnTrack) {
    std::string docs = dir.file("docs");
    fillLibrary(docs);
    std::string out;
    // The status line's BPM of a deck: "A: "title" 0:00.0/0:36.1 96.0 BPM paused".
    const std::string script =
        "bpm() { grep -o \"$1: \\\"[^\\\"]*\\\" [0-9:.]*/[0-9:.]* [0-9.]* BPM\" $LOG | tail -1 | awk '{print $(NF-1)}'; }\n"
        "times() { " + qvtest::python() + " -c \"print('%.1f' % ($1 * $2))\"; }\n"
        "waitlog ' BPM '\na=$(bpm A)\nb=$(bpm B)\necho \"A $a B $b\"\n"
        // Deck A's fader: window x 320-362 from y 538; its track runs from y 553 to 697.
        "tapuntil 341 553 \"A: .* $(times $a 0.92) BPM\"\n"
        "tapuntil 341 697 \"A: .* $(times $a 1.08) BPM\"\n"
        // Deck B's fader: window x 662-704.
        "tapuntil 683 697 \"B: .* $(times $b 1.08) BPM\"\n"
        "echo done\npython3 " + std::string(QV_SOURCE_DIR) + "/tests/App/tools/close_window.py $W\nwait $pid\n";
    // --seconds bounds the run should the window not close.
    int rc = runWindow("--seconds 200", docs, script, &out);
    EXPECT_EQ(rc, 0) << out << log();
    EXPECT_NE(out.find("done"), std::string::npos) << out << log();
    EXPECT_EQ(out.find("no "), std::string::npos) << out << log();
}

// The surface mixer's round play button takes a tap near the top of its circle (above where a
// 24-point strip of a button used to end), and deck A plays.
TEST_F(ScreenFaultsWindowTest, SurfacePlayButtonTakesTapsOverItsCircle) {
    std::string docs = dir.file("docs");
    fillLibrary(docs);
    std::string out;
    int rc = runWindow("--iphone --seconds 200", docs,
                       "waitscreen SurfaceModeVC\nwaitlog 'B: \"'\ntapuntil 35 244 'A: .* playing'\necho done\npython3 " +
                           std::string(QV_SOURCE_DIR) + "/tests/App/tools/close_window.py $W\nwait $pid\n",
                       &out);
    EXPECT_EQ(rc, 0) << out << log();
    EXPECT_NE(out.find("done"), std::string::npos) << out << log();
    EXPECT_EQ(out.find("no "), std::string::npos) << out << log();
}

// The pro DJ screen's centre waveforms at --scale 2 are drawn at the screen's pixels, not doubled
// from one pixel a point. Along the strip (the screen's y: the views are turned a quarter turn)
// a doubled strip changes colour only between rows 2k-1 and 2k, on the one-point grid; a strip
// drawn at the screen's scale changes between rows 2k and 2k+1 as well.
TEST_F(ScreenFaultsWindowTest, ProDJWaveformsAreDrawnAtTheScreensScale) {
    // Both decks' strips start at the middle of the beat area (the tracks at 0:00): the blue at
    // either side of it tells that the tile thread has cut both decks' pieces.
    std::string png = screenAfter("--scale 2", "waitscreen ProDJViewController\nwaitlog 'B: \"'\n"
                                               "waitpixels 1005 450 0 115 255 1045 450 0 115 255\nscreenshot");
    ASSERT_FALSE(png.empty());
    // Colour changes between vertically adjacent pixels of the beat area's upper half (the
    // strips after the playhead), counted by the parity of the lower row.
    std::vector<int> n = measure(png, "px = im.load(); n = [0, 0]\n"
                                      "for y in range(225, 580):\n"
                                      "    for x in range(800, 1250):\n"
                                      "        n[y % 2] += px[x, y] != px[x, y - 1]\n"
                                      "print(im.size[0], n[0], n[1])");
    ASSERT_EQ(n.size(), 3u);
    const int onGrid = n[1], offGrid = n[2];
    EXPECT_EQ(n[0], 2048);
    ASSERT_GT(onGrid + offGrid, 1000) << "no waveform in the beat area";
    EXPECT_GT(offGrid, (onGrid + offGrid) / 4) << "on the one-point grid " << onGrid << ", off it " << offGrid;
}

// The song picker's own bar (deck A's Import on the surface mixer, a song in the music folder):
// "Songs" stands at the screen's centre (its white from x 134), not in the room right of Cancel
// (from x 96).
TEST_F(ScreenFaultsWindowTest, SongPickerTitleStandsAtTheScreensCentre) {
    if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox missing";
    std::string music = dir.file("music"), out;
    ASSERT_EQ(qvtest::runCommand("mkdir -p " + music + " && sox -n -r 44100 -c 2 -b 16 " + music + "/song1.wav synth 2 sine 330 2>&1", &out), 0) << out;
    std::string png = screenAfter("--iphone", "waitscreen SurfaceModeVC\nwaitlog 'B: \"'\ntapuntil 185 258 'screen: MPMediaPickerController'\nscreenshot",
                                  " QUORVANE_MUSIC_FOLDER=" + music);
    ASSERT_FALSE(png.empty());
    int left = firstBright(png, {80, 28, 320, 58, 0});
    EXPECT_GE(left, 125);
    EXPECT_LE(left, 145);
}

// Settings' auto-mix duration picker fills the page below its title (the grey beside the rows low
// on the page, where the page was bare), and Done wears a button's face (it was bare text).
TEST_F(ScreenFaultsWindowTest, SettingsDurationPickerFillsItsPageAndDoneIsAButton) {
    std::string png = screenAfter("", "waitscreen ProDJViewController\nwaitlog 'B: \"'\ntap 831 745\nwaitscreen SettingsViewController\n"
                                      "tapuntil 934 444 'screen: AutoMixDurationView'\nscreenshot");
    ASSERT_FALSE(png.empty());
    std::vector<int> got = pixels(png, {{900, 180}, {700, 650}});
    ASSERT_EQ(got.size(), 8u);
    const int want[] = {61, 61, 67, 217, 217, 222};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[size_t(2 + i)], want[i], 3) << "channel " << i;
}

// A new playlist, empty, opened in the iPad library: the page says how songs get into it (light
// text over the first shelf, where the page was bare).
TEST_F(ScreenFaultsWindowTest, EmptyPlaylistSaysHowToAddSongs) {
    std::string png = screenAfter("", "waitscreen ProDJViewController\ntapuntil 46 745 'screen: MainMenuViewController'\n"
                                      "tapuntil 580 250 'library shows'\ntapuntil 50 745 'screen: PlaylistNameEditor'\n"
                                      "xdotool type 'Empty One'\nxdotool key Return\nwaitlog 'library shows the playlists'\n"
                                      // The fourth shelf place: All Songs, My Playlist, WiFi Party, the new one.
                                      "tapuntil 860 150 'library shows \"Empty One\"'\nscreenshot");
    ASSERT_FALSE(png.empty());
    EXPECT_GE(firstBright(png, {100, 90, 924, 230, 0}), 100) << "no hint on the empty playlist's page";
}

// The equaliser editor (the pro DJ screen's EQ): the first band line (blue, at x 160) stops
// below the curves' names at the top left instead of running through "Response" (to x 170): no
// blue of the line in x 158-163 along the names' rows, whose ink is there in x 36-149.
TEST_F(ScreenFaultsWindowTest, EqualiserEditorLegendIsNotCrossedByTheFirstBandLine) {
    std::string png = screenAfter("", "waitscreen ProDJViewController\nwaitlog 'B: \"'\ntapuntil 278 680 'screen: UIViewController'\n"
                                      // The editor's plot (white where the mixer is dark) and its curves' names in it.
                                      "waitpixels 500 480 255 255 255\n"
                                      "waitink 'the curves names' 36 276 150 314 0 0 0 199 199 199 '$count -gt 100'\nscreenshot");
    ASSERT_FALSE(png.empty());
    std::vector<int> n = measure(png, "count = lambda x0, x1, f: sum(1 for x in range(x0, x1) for y in range(276, 314) if f(im.getpixel((x, y))))\n"
                                      "print(count(36, 150, lambda p: min(p) < 200), count(158, 164, lambda p: p[2] > 200 and p[0] < 80 and p[1] < 80))");
    ASSERT_EQ(n.size(), 2u);
    EXPECT_GT(n[0], 100) << "no legend drawn";
    EXPECT_EQ(n[1], 0);
}

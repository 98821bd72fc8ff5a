// The iPhone shell in the real window (Xvfb, xdotool, the screen read back): the tab bar shows
// which tab is selected, the surface mixer stays inside the window, the downloads screen comes up
// drawn, and the import screens show one bar with whole titles. Each check measures the screen:
// the box of one colour range's pixels in a region (tests/tools/ink_box.py, waitink) or, for a
// line of text, that box and whether the text ends in an ellipsis (tests/tools/text_cut.py,
// waittext), awaited until it holds.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace {

std::string app() { return std::string(QV_BINARY_DIR) + "/quorvane"; }
std::string source() { return std::string(QV_SOURCE_DIR); }

// No sound device, no leak report for SDL's video start-up.
const std::string kEnv = "QUORVANE_NULL_AUDIO=1 ASAN_OPTIONS=detect_leaks=0 ";



class PhoneShellWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qvtest::haveProgram("xvfb-run") || !qvtest::haveProgram("xdotool"))
            GTEST_SKIP() << "xvfb-run or xdotool missing";
    }
    // The library of the built-in tracks (a headless run adds them).
    std::string filledDocuments() {
        std::string docs = dir.file("docs");
        std::string out;
        EXPECT_EQ(qvtest::runCommand("export " + kEnv + "QUORVANE_NETWORK=offline; " + app() + " --headless --seconds 0 --documents " +
                                         docs + " 2>&1", &out), 0) << out;
        return docs;
    }
    // The iPhone window with the library in docs; prelude runs before the launch (a service), env
    // adds settings for the application.
    int runWindow(const std::string& docs, const std::string& script, std::string* out, const std::string& env,
                  const std::string& prelude = "") {
        std::ostringstream text;
        text << "export " << kEnv << env << "\nLOG=" << dir.file("app.log") << "\nsource " << source() << "/tests/tools/ink_wait.sh\n"
             << prelude << "launch " << app() << " --documents " << docs << " --seconds 400 --iphone\n"
             << "waitscreen SurfaceModeVC\nwaitlog 'B: \"'\n" << script << "\ninkdone\necho done\n"
             << qvtest::python() << " " << source() << "/tests/App/tools/close_window.py $W\nwait $pid\n";
        return qvtest::runWindowSession(text.str(), dir.file("script.sh"), out);
    }
    std::string log() { return qvtest::readFile(dir.file("app.log")); }
    qvtest::TempDir dir;
};

// The selected tab's tint (a clear blue, lighter at the top), never in the grey pictures.
const std::string kTabBlue = " 30 110 225 175 230 255 ";
// The tabs' pictures: 30 points square, 4 points below the bar's top (y 431), one tab 64 wide.
std::string tabIcon(int index) {
    return " " + std::to_string(index * 64 + 8) + " 433 " + std::to_string(index * 64 + 56) + " 466 ";
}
// White text.
const std::string kWhite = " 200 200 200 255 255 255 ";

}  // namespace

// The surface mixer's deck B times end inside the window; the tab bar's selected tab shows its
// picture tinted (Home, then Playlists), the others grey; Home's Download Music on a fresh start
// shows the downloads screen, not the playlists list under its title; a playlist in editing shows
// its rows' play counts whole.
TEST_F(PhoneShellWindowTest, TabsShowTheSelectedOneAndScreensFitTheWindow) {
    std::string docs = filledDocuments();
    // A local web service without a downloads list: the downloads screen says it cannot get one.
    std::string service = dir.file("service");
    std::string prelude = "mkdir -p " + service + "\n" + qvtest::python() + " " + source() + "/tests/tools/fixture_server.py --root " +
                          service + " > " + dir.file("server.out") + " 2>&1 &\nserver=$!\ntrap 'kill $server' EXIT\n"
                          "waitline " + dir.file("server.out") + " '^[0-9]'\n"
                          "export QUORVANE_SERVICE_URL=http://127.0.0.1:$(head -1 " + dir.file("server.out") + ")/\n";
    const std::string script =
        // Deck B's remaining time (orange, right-aligned in its header) keeps clear of the window's
        // right edge (it reached x 478 of 480).
        "waitink 'deck B remaining time inside the window' 400 26 480 44 190 120 30 255 200 110 '$count -ge 20 -a $x1 -le 474'\n"
        // The tabs: Home selected, its picture blue; the Mixer's and Playlists' grey.
        "tapuntil 435 297 'screen: StartupView'\nwaitsize 320 480\n"
        "waitink 'Home picture tinted' " + tabIcon(0) + kTabBlue + "'$count -ge 100'\n"
        "waitink 'Mixer picture grey' " + tabIcon(1) + kTabBlue + "'$count -eq 0'\n"
        "waitink 'Playlists picture grey' " + tabIcon(2) + kTabBlue + "'$count -eq 0'\n"
        // Home's Download Music before the Playlists tab was ever shown: the downloads screen (its
        // status line, white on its dark header band), not the playlists list (black names on
        // white rows) under the Downloads title.
        "tapuntil 100 90 'screen: DownloadsViewController'\n"
        "waitlog 'UIAlertView \"Downloads Service Not Reachable\"'\nmark\nxdotool key Return\nwaitlog 'alert closed: \"Downloads Service Not Reachable\"'\n"
        "waitink 'downloads status line' 0 66 320 100" + kWhite + "'$count -ge 50 -a $count -le 3000'\n"
        "waitink 'dark header band under Downloads' 0 66 320 100 0 0 0 50 50 50 '$count -ge 6000'\n"
        // The Playlists tab is the selected one now: its picture blue, Home's grey again.
        "waitink 'Playlists picture tinted' " + tabIcon(2) + kTabBlue + "'$count -ge 100'\n"
        "waitink 'Home picture grey again' " + tabIcon(0) + kTabBlue + "'$count -eq 0'\n"
        // All Songs in editing: the rows' views move right of the delete controls and end before
        // the grips; the plays column still shows \"2 plays\" and \"1 play\" whole (grey text and
        // its light edges: an ellipsis' small marks at this size are drawn light).
        "tapuntil 40 42 'screen: PlaylistsViewController'\n"
        "tapuntil 150 80 'screen: PlaylistViewController2'\ntap 293 42\n"
        "waittext 'first row plays whole in editing' 240 150 287 170 60 60 60 205 205 205 '$count -ge 10 -a $dots -lt 3'\n"
        "waittext 'second row plays whole in editing' 240 230 287 250 60 60 60 205 205 205 '$count -ge 10 -a $dots -lt 3'\n";
    std::string out;
    int rc = runWindow(docs, script, &out, "QUORVANE_NETWORK=online", prelude);
    EXPECT_EQ(rc, 0) << out << log();
    EXPECT_NE(out.find("done"), std::string::npos) << out << log();
}

// The import screens with a music library to pick from: the song picker pushed over the import
// screen (Playlists' "Add your own music", "From your iPod library") shows one bar, whose back
// button says "Back" whole instead of a title cut in its middle; the import screens' titles "Add
// iPod Library Music" (between Cancel and Done, and in the playlists' bar) and "Add Desktop
// Music" are whole; the pushed import screen's content starts right under the playlists' bar.
// Escape cancels the "Add songs file:" sheet.
TEST_F(PhoneShellWindowTest, ImportScreensShowOneBarAndWholeTitles) {
    if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox missing";
    std::string docs = filledDocuments();
    std::string music = dir.file("music");
    std::string out;
    ASSERT_EQ(qvtest::runCommand("mkdir -p " + music + " && sox -n -r 44100 -c 2 -b 16 " + music +
                                     "/song1.wav synth 2 sine 330 2>&1", &out), 0) << out;
    const std::string script =
        // Deck A's Import: the picker on its own, Cancel: the import screen with its own bar.
        "tapuntil 185 258 'screen: MPMediaPickerController'\n"
        "tapuntil 35 42 'screen: iPodImporterViewController'\n"
        "waittext 'Add iPod Library Music between Cancel and Done' 66 22 256 62" + kWhite + "'$w -ge 120 -a $dots -lt 3'\n"
        "tapuntil 35 42 'screen: SurfaceModeVC'\n"
        // The playlists tab's own music, from the music library: the import screen is pushed and
        // the picker over it.
        "tapuntil 435 297 'screen: StartupView'\nwaitsize 320 480\n"
        "tapuntil 160 460 'screen: PlaylistsViewController'\n"
        // Escape cancels the sheet (its Cancel, the third button); then it is opened again.
        "tapuntil 160 409 'UIActionSheet \"Add songs file:\"'\n"
        "mark\nxdotool key Escape\nwaitlog 'action sheet closed: \"Add songs file:\" button 2'\n"
        "tapuntil 160 409 'UIActionSheet \"Add songs file:\"'\n"
        "tapuntil 160 392 'screen: MPMediaPickerController'\n"
        // One bar: the first song's white row starts right under it (a second bar stood there).
        "waitink 'first song right under the one bar' 200 66 318 106 250 250 250 255 255 255 '$count -ge 3500'\n"
        "waitink 'Cancel in the bar' 250 24 318 60" + kWhite + "'$count -ge 20'\n"
        // The back button over \"Add iPod Library Music\": \"Back\", whole.
        "waittext 'back button title' 4 22 110 62" + kWhite + "'$count -ge 20 -a $w -le 40 -a $dots -lt 3'\n"
        // Cancel: nothing imported, back to the playlists; then the shared files' import screen.
        "tapuntil 285 42 'screen: PlaylistsViewController'\n"
        "tapuntil 160 409 'UIActionSheet \"Add songs file:\"'\n"
        "tapuntil 160 342 'screen: iPodImporterViewController'\n"
        "waittext 'Add Desktop Music' 84 22 318 62" + kWhite + "'$w -ge 120 -a $dots -lt 3'\n"
        // Back, and a song picked from the music library: the import screen's title in the bar.
        "tapuntil 40 42 'screen: PlaylistsViewController'\n"
        "tapuntil 160 409 'UIActionSheet \"Add songs file:\"'\n"
        "tapuntil 160 392 'screen: MPMediaPickerController'\n"
        "tapuntil 100 86 'screen: iPodImporterViewController'\n"
        "waittext 'Add iPod Library Music in the bar' 84 22 318 62" + kWhite + "'$w -ge 150 -a $dots -lt 3'\n"
        // Its picture (the record's orange label) right under the bar, not below an empty strip
        // where the screen's own hidden bar was.
        "waitink 'import picture under the bar' 0 64 130 124 200 120 0 255 185 90 '$count -ge 100'\n";
    int rc = runWindow(docs, script, &out, "QUORVANE_NETWORK=offline QUORVANE_MUSIC_FOLDER=" + music);
    EXPECT_EQ(rc, 0) << out << log();
    EXPECT_NE(out.find("done"), std::string::npos) << out << log();
}

// A web service that states its downloads list and then sends it a byte a second: the downloads
// screen gives up on it within the deadline of a short document (30 s) and says it could not get
// the list, instead of showing "Loading" for minutes (the wait below allows 90 s).
TEST_F(PhoneShellWindowTest, ADownloadsListTrickledByTheServiceEndsInItsErrorAlert) {
    std::string docs = filledDocuments();
    std::string prelude = qvtest::python() + " " + source() + "/tests/tools/hostile_server.py 127.0.0.9 > " +
                          dir.file("server.out") + " 2>&1 &\nserver=$!\ntrap 'kill $server' EXIT\n"
                          "waitline " + dir.file("server.out") + " '^[0-9]'\n"
                          "export QUORVANE_SERVICE_URL=http://127.0.0.9:$(head -1 " + dir.file("server.out") + ")/trickle/\n";
    const std::string script =
        "tapuntil 435 297 'screen: StartupView'\nwaitsize 320 480\n"
        "tapuntil 100 90 'screen: DownloadsViewController'\n"
        "QV_WAIT_SEC=90 waitlog 'UIAlertView \"Downloads Service Not Reachable\"'\nmark\nxdotool key Return\nwaitlog 'alert closed: \"Downloads Service Not Reachable\"'\n";
    std::string out;
    int rc = runWindow(docs, script, &out, "QUORVANE_NETWORK=online", prelude);
    EXPECT_EQ(rc, 0) << out << log();
    EXPECT_NE(out.find("done"), std::string::npos) << out << log();
}

// A playlist in editing ("My Playlist": Night Drive on deck A, City Lights, Open Air on deck B)
// keeps the deck letters (red) left of the grips, where the rows' views moved past the row's end
// and the letters went; with the first row's delete confirmation shown, its title and BPM above
// and beside the confirmation stay whole ("Night Dr..." and "96 B..." before), and its letter too.
// The texts' last drawing (QUORVANE_TEXT_LOG: whole, ellipsis or cut) tells how each is shown.
TEST_F(PhoneShellWindowTest, APlaylistInEditingKeepsWholeTitlesAndTheDeckLetters) {
    std::string docs = filledDocuments(), texts = dir.file("texts.txt");
    // Rows 80 high from y 108; a row's deck letters at its top right (in editing x 246-276), the
    // grip from x 282, the confirmation at y 133-163 of the first row.
    const std::string red = " 165 25 10 215 75 55 ";
    const std::string script =
        "tapuntil 435 297 'screen: StartupView'\nwaitsize 320 480\n"
        "tapuntil 160 460 'screen: PlaylistsViewController'\n"
        "tapuntil 150 130 'screen: PlaylistViewController2'\n"
        "waitink 'deck A in the first row' 240 108 318 131" + red + "'$count -ge 15'\n"
        "tap 293 42\nwaitline " + texts + " '^whole.Done$'\n"
        "waitink 'deck A left of the grip in editing' 240 108 281 131" + red + "'$count -ge 15'\n"
        "waitink 'deck B left of the grip in editing' 240 268 281 291" + red + "'$count -ge 15'\n"
        "tap 20 148\nwaitline " + texts + " '^whole.Delete$'\n"
        // A frame is on the screen after its texts are recorded: the texts below are that frame's.
        "waitink 'deck A above the confirmation' 240 108 281 131" + red + "'$count -ge 15'\n";
    std::string out;
    int rc = runWindow(docs, script, &out, "QUORVANE_NETWORK=offline QUORVANE_TEXT_LOG=" + texts);
    EXPECT_EQ(rc, 0) << out << log();
    EXPECT_NE(out.find("done"), std::string::npos) << out << log();
    // Each text's last drawing.
    std::map<std::string, std::string> last;
    std::istringstream in(qvtest::readFile(texts));
    for (std::string line; std::getline(in, line);)
        if (auto tab = line.find('\t'); tab != std::string::npos) last[line.substr(tab + 1)] = line.substr(0, tab);
    for (const char* text : {"Night Drive", "City Lights", "Open Air", "96 BPM", "Delete"})
        EXPECT_EQ(last[text], "whole") << text << "\n" << qvtest::readFile(texts);
}

// The two remote-headphones screens of the settings tab, in the room between the navigation bar
// (to y 64) and the tab bar (from y 431): each shows its Cancel whole above the tab bar (the
// button's flat light grey, 288 x 44) and is left by it and by Escape; the headphones screen's
// volume slider (its blue track) shows too. The device list, empty, says why: no device found yet
// and how one shows up, or, when the network's device directory cannot be searched (a registry
// folder that cannot be made), why it cannot.
TEST_F(PhoneShellWindowTest, TheHeadphonesScreensFitAndAreLeftByCancelAndEscape) {
    std::string docs = filledDocuments(), texts = dir.file("texts.txt");
    const std::string cancelGrey = " 226 226 226 234 234 234 ";
    // Cancel whole inside the screen's room: measured below what stands above it (the list, to
    // y 367; the headphones screen's message, to y 311), its box is the button's height and ends
    // above the tab bar's top edge (a button under the bar would reach it); then a tap 22 points
    // below the box's top, the button's middle.
    auto cancelWhole = [&](int top) {
        return "waitink 'Cancel whole above the tab bar' 0 " + std::to_string(top) + " 320 431" + cancelGrey +
               "'$w -ge 280 -a $h -ge 42 -a $y1 -le 428 -a $count -ge 9000'\n";
    };
    const std::string sendCancelWhole = cancelWhole(368), modeCancelWhole = cancelWhole(312);
    const std::string tapCancel = "tap $(((x0 + x1) / 2)) $((y0 + 22))\n";
    const std::string openSettings = "tapuntil 435 297 'screen: StartupView'\nwaitsize 320 480\n"
                                     "tapuntil 224 455 'screen: SettingsViewController'\n";
    const std::string openSend = "tapuntil 270 183 'screen: ConnectToHeadphonesController'\n";
    const std::string openMode = "tapuntil 160 117 'screen: HeadphonesModeController'\n";
    // The headphones screen asks before it ends: Return answers "Yes".
    const std::string confirmExit = "waitlog 'UIAlertView \"Headphones\"'\nmark\nxdotool key Return\n"
                                    "waitscreen SettingsViewController\n";
    const std::string script =
        openSettings +
        // Send headphones audio to: Cancel, then Escape.
        openSend + sendCancelWhole + "waitline " + texts + " '^whole.No headphones found yet. '\n" + tapCancel +
        "waitscreen SettingsViewController\n" + openSend + "waitink 'Cancel shown again' 0 64 320 431" + cancelGrey +
        "'$count -ge 9000'\nmark\nxdotool key Escape\nwaitscreen SettingsViewController\n" +
        // Use this device as headphones: Cancel and its slider, then Escape.
        openMode + "waitink 'volume slider above the tab bar' 0 64 320 431 15 90 215 40 120 245 '$w -ge 150 -a $y1 -le 430'\n" +
        modeCancelWhole + tapCancel + confirmExit + openMode +
        "waitink 'headphones screen shown again' 0 64 320 431" + cancelGrey + "'$count -ge 9000'\n"
        "mark\nxdotool key Escape\n" + confirmExit;
    std::string out;
    int rc = runWindow(docs, script, &out, "QUORVANE_NETWORK=lan QV_SERVICE_REGISTRY=" + dir.file("registry") +
                                               " QUORVANE_TEXT_LOG=" + texts);
    EXPECT_EQ(rc, 0) << out << log();
    EXPECT_NE(out.find("done"), std::string::npos) << out << log();

    // A registry that cannot be searched: the alert, then the list says why.
    std::ofstream(dir.file("not-a-folder")) << "x";
    const std::string failing = openSettings + openSend + "waitlog 'UIAlertView \"Search Failed\"'\nmark\nxdotool key Return\n"
                                "waitline " + texts + " '^whole.No headphones can be found: '\n" + sendCancelWhole + tapCancel +
                                "waitscreen SettingsViewController\n";
    rc = runWindow(docs, failing, &out, "QUORVANE_NETWORK=lan QV_SERVICE_REGISTRY=" + dir.file("not-a-folder") +
                                            "/registry QUORVANE_TEXT_LOG=" + texts);
    EXPECT_EQ(rc, 0) << out << log();
    EXPECT_NE(out.find("done"), std::string::npos) << out << log();
}

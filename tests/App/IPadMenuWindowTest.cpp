// The iPad main menu and the screens it opens, in the real window (Xvfb, xdotool, the screen read
// back through tests/tools/ink_box.py): the menu's button column without a hole where a button is
// hidden, the Downloads rows' cover pictures and preview buttons against a local web service
// (tests/tools/fixture_server.py), and the video library's search words, which belong to the
// search results only. One launch serves every check.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace {

std::string app() { return std::string(QV_BINARY_DIR) + "/quorvane"; }

// No sound device, no leak report for SDL's video start-up.
const std::string kEnv = "QUORVANE_NULL_AUDIO=1 ASAN_OPTIONS=detect_leaks=0";


class IPadMenuWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qvtest::haveProgram("xvfb-run") || !qvtest::haveProgram("xdotool") || !qvtest::haveProgram("sox"))
            GTEST_SKIP() << "xvfb-run, xdotool or sox missing";
    }
    std::string log() { return qvtest::readFile(dir.file("app.log")); }
    // The start of a session script: the pixel waits, the environment, and the web service
    // serving `service` on a port of its own, whose address is then $url.
    std::string sessionStart(const std::string& service) {
        return "source " + std::string(QV_SOURCE_DIR) + "/tests/tools/ink_wait.sh\n"
               "export " + kEnv + " QUORVANE_NETWORK=online\nLOG=" + dir.file("app.log") + "\n" +
               qvtest::python() + " " + std::string(QV_SOURCE_DIR) + "/tests/tools/fixture_server.py --root " + service +
               " > " + dir.file("server.out") + " 2>&1 &\nserver=$!\ntrap 'kill $server 2>/dev/null' EXIT\n"
               "waitline " + dir.file("server.out") + " '^[0-9]'\n"
               "url=http://127.0.0.1:$(head -1 " + dir.file("server.out") + ")\n";
    }
    // The library of the built-in tracks in the documents folder `docs` (the window opens on the
    // pro DJ screen).
    void makeLibrary(const std::string& docs) {
        std::string out;
        ASSERT_EQ(qvtest::runCommand("export " + kEnv + " QUORVANE_NETWORK=offline; " + app() + " --headless --seconds 0 --documents " +
                                         docs + " 2>&1",
                                     &out),
                  0)
            << out;
    }
    // The web service's downloads list in `service` (its folder the built edition names), one
    // track per song (file name, cover colour "r,g,b", title): a 300 x 300 cover of that colour
    // with a black disc, 20 s previews of 1000 Hz and 5 s of audio.
    void makeService(const std::string& service, const std::vector<std::array<std::string, 3>>& songs) {
        namespace fs = std::filesystem;
        std::string root, out;
        ASSERT_EQ(qvtest::runCommand(qvtest::python() + " -c \"import plistlib; print(plistlib.load(open('" +
                                         std::string(QV_BINARY_DIR) + "/resources/Info.plist', 'rb'))['RootFolder'], end='')\"",
                                     &root),
                  0)
            << root;
        for (const char* d : {"audio", "img", "preview"}) fs::create_directories(service + "/" + d);
        fs::create_directories(service + "/" + root + "/effects");
        std::ostringstream list;
        list << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<items>";
        for (const auto& [n, colour, title] : songs) {
            ASSERT_EQ(qvtest::runCommand(qvtest::python() + " -c \"import sys; from PIL import Image, ImageDraw\n"
                                                            "im = Image.new('RGB', (300, 300), (" + colour + "))\n"
                                                            "ImageDraw.Draw(im).ellipse((60, 60, 240, 240), fill=(20, 20, 20))\n"
                                                            "im.save(sys.argv[1])\" " + service + "/img/" + n + ".png 2>&1",
                                         &out),
                      0)
                << out;
            for (const char* quality : {"high", "low"})
                ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 -b 16 " + service + "/preview/" + n + "." + quality +
                                             ".wav synth 20 sine 1000 vol 0.3 2>&1", &out),
                          0)
                    << out;
            ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 -b 16 " + service + "/audio/" + n + ".wav synth 5 sine 700 vol 0.3 2>&1", &out), 0)
                << out;
            list << "<item><title>" << title << "</title><artist>Fixture</artist><filename>" << n
                 << "</filename><filetype>wav</filetype><filehash>hash-" << n << "</filehash><url>audio/" << n
                 << ".wav</url><filesize>882044</filesize><coverimageurl>img/" << n << ".png</coverimageurl><previewlowurl>preview/" << n
                 << ".low.wav</previewlowurl><previewhighurl>preview/" << n << ".high.wav</previewhighurl></item>";
        }
        list << "</items>\n";
        std::ofstream(service + "/" + root + "/gpls.ashx") << list.str();
        serviceRoot = root;
    }
    qvtest::TempDir dir;
    std::string serviceRoot;
};

}  // namespace

// Get Effects installs the effects pack from the local service; the menu then hides its button
// and the buttons below it move up one row each (Music Videos takes its row, nothing is left in
// the last row). The menu's Download Songs lists two tracks of the service: each row shows its
// own cover picture (an orange and a blue square with a black disc), and the first row's preview
// button shows the play image (a blue disc with a white triangle: within the disc the white's box
// is small and about half filled), the stop image while the preview plays (a white square: a
// small box filled whole), and the play image again when the preview is stopped by a second
// touch, or when the popover is closed while it plays and opened again. The video library: words searched for show in the search field, and are gone when
// Playlists brings back the playlists. The music library's "Add to a playlist..." popover is
// drawn whole, its list inside the frame.
TEST_F(IPadMenuWindowTest, TheMenuAndTheScreensItOpensAsTheUserSeesThem) {
    namespace fs = std::filesystem;
    std::string docs = dir.file("docs"), service = dir.file("service"), out;
    // The library of the built-in tracks (the window opens on the pro DJ screen).
    ASSERT_NO_FATAL_FAILURE(makeLibrary(docs));
    // The web service, its list in the folder the built edition names: two tracks with covers
    // (300 x 300: a colour with a black disc) and 20 s previews.
    ASSERT_NO_FATAL_FAILURE(makeService(service, {{"song0", "230,120,40", "Fixture song0"}, {"song1", "40,120,230", "Fixture song1"}}));
    // The effects pack: an archive of one effect.
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 -b 16 " + dir.file("horn.wav") + " synth 1 sine 500 vol 0.3 2>&1 && " +
                                     qvtest::python() + " -c \"import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n"
                                     "z.write(sys.argv[2], 'effectsPack1/Air Horn.wav')\nz.close()\" " +
                                     service + "/" + serviceRoot + "/effects/pack.zip " + dir.file("horn.wav") + " 2>&1",
                                 &out),
              0)
        << out;
    // Points and colours of the window (the iPad, scale 1). The menu's rows are 62 points apart
    // from y 120 (52 high) at x 560-960, its buttons (46,74,122) on (16,24,40): Get Effects in the
    // sixth (y 430), Start WiFi Party in the eighth (y 554); with Get Effects hidden, the sixth row
    // holds Music Videos and the eighth nothing. The
    // Downloads popover's rows start at 218,186, 134 high: a row's cover at +8,+8 (80 x 80), its
    // preview button's disc centred at +190,+108. The video library's search field spans x 700-810,
    // y 28-56, Playlists lies at 129,42.
    const std::string button = " 36 64 112 56 84 132 ";
    const std::string white = " 225 225 225 255 255 255 ";
    const std::string play = "$count -ge 30 -a $w -le 14 -a $((count * 10)) -le $((w * h * 7))",
                      stop = "$count -ge 50 -a $w -le 14 -a $((count * 10)) -ge $((w * h * 9))";
    std::string script =
        sessionStart(service) +
        "export QUORVANE_SERVICE_URL=$url/ QUORVANE_VIDEO_FEED_URL=$url/feeds QUORVANE_VIDEO_SITE_URL=$url/site/\n"
        "launch " + app() + " --documents " + docs + "\nwaitscreen ProDJViewController\n"
        "tap 46 745\nwaitscreen MainMenuViewController\n"
        "waitink 'Start WiFi Party in the eighth row' 560 554 960 606" + button + "'$count -ge 12000'\n"
        // Get Effects (the sixth row): the pack is installed; the alert's OK at the window's middle.
        "tap 760 456\nwaitscreen 'UIAlertView \"Effects Installed\"'\ntap 512 426\n"
        "waitink 'a button in the sixth row' 560 430 960 482" + button + "'$count -ge 12000'\n"
        "waitink 'nothing in the eighth row' 560 554 960 606" + button + "'$count -eq 0'\n"
        // Download Songs (the fourth row).
        "tap 760 332\nwaitscreen DownloadsViewController\nwaitlog 'downloads list: 2 new'\n"
        "waitink 'the first cover' 218 186 319 288 210 100 20 250 140 60 '$w -ge 76 -a $h -ge 76 -a $count -ge 3000'\n"
        "waitink 'the second cover' 218 320 319 422 20 100 210 60 140 250 '$w -ge 76 -a $h -ge 76 -a $count -ge 3000'\n"
        "waitink 'the preview button disc' 393 279 424 310 20 50 130 110 160 255 '$count -ge 300'\n"
        "waitink 'the play image' 400 286 419 305" + white + "'" + play + "'\n"
        "tap 408 294\nwaitlog 'preview playing: song0.preview.wav'\n"
        "waitink 'the stop image' 400 286 419 305" + white + "'" + stop + "'\n"
        "tap 408 294\nwaitlog 'preview stopped: song0.preview.wav'\n"
        "waitink 'the play image again' 400 286 419 305" + white + "'" + play + "'\n"
        // A preview playing when the popover is closed ends with it; opened again, the row offers
        // to play, not to stop a preview that no longer plays.
        "tap 408 294\nwaitlog 'preview playing: song0.preview.wav'\nwaitink 'the stop image once more' 400 286 419 305" + white +
        "'" + stop + "'\n"
        "tap 200 650\nwaitlog 'preview stopped: song0.preview.wav'\n"
        "waitink 'the menu under the popover' 700 125 900 140" + button + "'$count -ge 2000'\n"
        "tap 760 332\nwaitlog 'downloads list: 2 new'\n"
        "waitink 'the first cover again' 218 186 319 288 210 100 20 250 140 60 '$w -ge 76 -a $h -ge 76 -a $count -ge 3000'\n"
        "waitink 'the play image after reopening' 400 286 419 305" + white + "'" + play + "'\n"
        // The popover closed by a touch outside it; Music Videos (the sixth row now).
        "tap 200 650\nwaitink 'the menu under the popover' 700 125 900 140" + button + "'$count -ge 2000'\n"
        "tap 760 456\nwaitscreen VLibViewController\n"
        "tap 755 42\nxdotool type --delay 40 'Night Drive'\nxdotool key Return\n"
        "waitink 'the search words' 706 33 804 52 0 0 0 80 80 80 '$count -ge 40'\n"
        "tap 129 42\nwaitink 'the search field emptied' 706 33 804 52 0 0 0 80 80 80 '$count -eq 0'\n"
        // Close; the Music Library's All Songs as a list, the first row's commands, "Add to a
        // playlist...": its popover (320 x 280 from y 110) keeps its list inside its frame, whose
        // lower edge (y 398-405) is drawn across.
        "tap 43 42\nwaitink 'the menu again' 560 120 960 172" + button + "'$count -ge 12000'\n"
        "tap 760 270\nwaitscreen MediaLibraryViewController\ntap 135 150\nwaitlog 'library shows \"All Songs\"'\n"
        "tap 693 42\nwaitink 'the list' 300 70 400 100 250 250 250 255 255 255 '$count -ge 2500'\n"
        "tap 300 84\nwaitscreen CommandsController\ntap 478 360\nwaitscreen AddToPlaylistController\n"
        "waitink 'the lower edge of the popover' 400 399 620 405 0 0 0 60 60 60 '$count -ge 1200'\n"
        "inkdone\n" + qvtest::python() + " " + std::string(QV_SOURCE_DIR) + "/tests/App/tools/close_window.py $W\nwait $pid\necho finished\n";
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out << log();
    EXPECT_NE(out.find("finished"), std::string::npos) << out;
}

// The Downloads preview's stop image stays with the song that plays. Three songs, the last "Last
// Call": the first row's preview plays (the stop image in its button), then that row's Download:
// once the song is in the library (its file in the tracks folder) the row keeps its button with
// the stop image while the preview plays on, and the other rows' buttons show the play image
// (before, a reload of the list handed the stop image to "Last Call"'s row). Touching the stop
// image stops the preview, and the downloaded row's button goes.
TEST_F(IPadMenuWindowTest, ThePreviewStopImageStaysWithThePlayingSongThroughItsDownload) {
    std::string docs = dir.file("docs"), service = dir.file("service"), out;
    ASSERT_NO_FATAL_FAILURE(makeLibrary(docs));
    ASSERT_NO_FATAL_FAILURE(makeService(service, {{"song0", "230,120,40", "Sunrise Groove"},
                                                  {"song1", "40,120,230", "Harbour Lights"},
                                                  {"song2", "120,200,80", "Last Call"}}));
    // The Downloads popover's rows start at 218,186, 134 high: a row's preview button's disc is
    // centred at +190,+108, its Download button at +266,+108. The images, white on the blue disc:
    // play, a triangle (small, about half filled); stop, a square (filled whole).
    const std::string white = " 225 225 225 255 255 255 ";
    const std::string disc = " 20 50 130 110 160 255 ";
    const std::string play = "'$count -ge 30 -a $w -le 14 -a $((count * 10)) -le $((w * h * 7))'",
                      stop = "'$count -ge 50 -a $w -le 14 -a $((count * 10)) -ge $((w * h * 9))'";
    auto image = [&](int row) { return std::to_string(400) + " " + std::to_string(286 + 134 * row) + " 419 " + std::to_string(305 + 134 * row); };
    auto discBox = [&](int row) { return std::to_string(393) + " " + std::to_string(279 + 134 * row) + " 424 " + std::to_string(310 + 134 * row); };
    std::string script =
        sessionStart(service) +
        "export QUORVANE_SERVICE_URL=$url/\n"
        "launch " + app() + " --documents " + docs + " --screenshot " + dir.file("downloads.png") + " --screenshot-delay 300\n"
        "waitscreen ProDJViewController\ntap 46 745\nwaitscreen MainMenuViewController\n"
        "tap 760 332\nwaitscreen DownloadsViewController\nwaitlog 'downloads list: 3 new'\n"
        "waitink 'the play image in the first row' " + image(0) + white + play + "\n"
        "tap 408 294\nwaitlog 'preview playing: song0.preview.wav'\n"
        "waitink 'the stop image in the first row' " + image(0) + white + stop + "\n"
        // Download the song whose preview plays.
        "tap 484 294\nQV_WAIT_SEC=$QV_WORK_WAIT_SEC waitfile '" + docs + "/tracks/song0.wav'\n"
        // The download ends when the library holds the song (its rows are redrawn by then).
        "_held() { plistutil -i " + docs + "/playlists.bin -o - 2>/dev/null | grep -q '>song0<'; }\n"
        "QV_WAIT_SEC=$QV_WORK_WAIT_SEC waitfor 'the downloaded song in the library' _held\n"
        "waitink 'the stop image still in the first row' " + image(0) + white + stop + "\n"
        "waitink 'the play image in the second row' " + image(1) + white + play + "\n"
        "waitink 'the play image in the third row (Last Call)' " + image(2) + white + play + "\n"
        // The stop image stops the preview; the downloaded song's row then offers no preview.
        "tap 408 294\nwaitlog 'preview stopped: song0.preview.wav'\n"
        "waitink 'no preview button in the downloaded row' " + discBox(0) + disc + "'$count -eq 0'\n"
        "waitink 'the play image in the third row still' " + image(2) + white + play + "\n"
        "screenshot\ninkdone\necho finished\n";
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out << log();
    EXPECT_NE(out.find("finished"), std::string::npos) << out;
    EXPECT_EQ(log().find("preview playing: song2"), std::string::npos) << log();
}

// The Downloads rows as a user sees them, three songs long. On the iPad (the menu's popover), each
// row's Download stands as a button beside the round preview button (the white button look: a
// light grey face and edge, where the title stood bare on the white row), and a drag up brings
// the last row whole above the popover's lower edge. On the iPhone (Home's Download Music, a
// screen between the navigation bar and the tab bar), the list ends at the tab bar: dragged up,
// its last row shows whole, its preview button above the tab bar (the list ran on under the tab
// bar, which hid the last row's lower part, buttons and all).
TEST_F(IPadMenuWindowTest, DownloadsRowsShowTheirButtonsAndTheLastRowWhole) {
    std::string docs = dir.file("docs"), service = dir.file("service"), out;
    ASSERT_NO_FATAL_FAILURE(makeLibrary(docs));
    ASSERT_NO_FATAL_FAILURE(makeService(service, {{"song0", "230,120,40", "Sunrise Groove"},
                                                  {"song1", "40,120,230", "Harbour Lights"},
                                                  {"song2", "120,200,80", "Last Call"}}));
    // The preview button's blue disc; the white button's light grey face.
    const std::string disc = " 20 50 130 110 160 255 ", face = " 200 200 200 240 240 240 ";
    // dragup X Y0 Y1: a touch moved up from Y0 to Y1 in steps (the list scrolls).
    const std::string dragUp =
        "dragup() { xdotool mousemove --window \"$W\" \"$1\" \"$2\" mousedown 1; local y=$2; while [ $y -gt $3 ]; do\n"
        "  y=$((y - 20)); [ $y -lt $3 ] && y=$3; sleep 0.05; xdotool mousemove --window \"$W\" \"$1\" \"$y\"; done; sleep 0.1; "
        "xdotool mouseup 1; sleep 0.3; }\n";
    // The iPad: the popover's rows from 218,186, 134 high, the list's end at y 572; a row's
    // Download button at +220,+90 (92 x 36), its preview disc centred at +190,+108 (the last
    // row's cut by the popover's edge until the list is dragged up).
    std::string script =
        sessionStart(service) + dragUp +
        "export QUORVANE_SERVICE_URL=$url/\n"
        "launch " + app() + " --documents " + docs + "\nwaitscreen ProDJViewController\n"
        "tap 46 745\nwaitscreen MainMenuViewController\n"
        "tap 760 332\nwaitscreen DownloadsViewController\nwaitlog 'downloads list: 3 new'\n"
        "waitink 'the first Download drawn as a button' 440 278 528 310" + face + "'$count -ge 800'\n"
        "waitink 'the second Download drawn as a button' 440 412 528 444" + face + "'$count -ge 800'\n"
        "dragup 300 540 300\ndragup 300 540 300\n"
        "waitink 'the last row whole above the popover edge' 393 500 424 572" + disc + "'$count -ge 300 -a $h -ge 28 -a $y1 -le 566'\n"
        "inkdone\n" + qvtest::python() + " " + std::string(QV_SOURCE_DIR) + "/tests/App/tools/close_window.py $W\nwait $pid\n"
        // The iPhone: the list from y 114 under the status strip, the tab bar from y 431; scrolled
        // to its end, the last row's disc stands at 390-420, the row above's far higher.
        "LOG=" + dir.file("phone.log") + "\n"
        "launch " + app() + " --documents " + docs + " --iphone\nwaitscreen SurfaceModeVC\n"
        "tapuntil 435 297 'screen: StartupView'\nwaitsize 320 480\n"
        "tapuntil 100 90 'screen: DownloadsViewController'\nwaitlog 'downloads list: 3 new'\n"
        "dragup 160 400 120\ndragup 160 400 120\n"
        "waitink 'the last row whole above the tab bar' 170 380 212 431" + disc + "'$count -ge 300 -a $h -ge 28 -a $y1 -le 428'\n"
        "inkdone\n" + qvtest::python() + " " + std::string(QV_SOURCE_DIR) + "/tests/App/tools/close_window.py $W\nwait $pid\necho finished\n";
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out << log() << qvtest::readFile(dir.file("phone.log"));
    EXPECT_NE(out.find("finished"), std::string::npos) << out;
}

// A downloads list of 32 MiB (958,696 items as short as an item can be, under the list's byte
// cap) opened from the menu: the list is read on a thread of its own, beside the main thread,
// which goes on writing the status lines; the screen keeps the first items and its status line
// says the list was cut, and the process's memory grows by far less than the list would take
// as records. (How long the reading takes is measured by bench/downloads.)
TEST_F(IPadMenuWindowTest, AListOf32MiBIsReadBesideTheWindowAndIsCutOnTheScreen) {
    namespace fs = std::filesystem;
    std::string docs = dir.file("docs"), service = dir.file("service"), out;
    ASSERT_NO_FATAL_FAILURE(makeLibrary(docs));
    ASSERT_NO_FATAL_FAILURE(makeService(service, {}));
    ASSERT_EQ(qvtest::runCommand(qvtest::python() + " -c \"import sys\n"
                                                    "open(sys.argv[1], 'w').write('<items>' + '<item><filename>a</filename></item>' * 958696 + '</items>')\" " +
                                     service + "/" + serviceRoot + "/gpls.ashx 2>&1",
                                 &out),
              0)
        << out;
    ASSERT_LE(fs::file_size(service + "/" + serviceRoot + "/gpls.ashx"), size_t(32) << 20);
    std::string script =
        sessionStart(service) +
        "export QUORVANE_SERVICE_URL=$url/\n"
        "launch " + app() + " --documents " + docs + " --screenshot " + dir.file("list.png") + " --screenshot-delay 300\n"
        "waitscreen ProDJViewController\ntap 46 745\nwaitscreen MainMenuViewController\n"
        "echo \"rss before $(awk '/^VmRSS/ {print $2}' /proc/$pid/status)\"\n"
        "tap 760 332\nwaitscreen DownloadsViewController\n"
        // The list is read on a thread of its own (named "downloads list"), which is there for
        // the whole of the reading and is looked for until the list's end is logged: how long
        // the reading takes depends on the machine (bench/downloads measures it), the thread
        // does not.
        "_reader() { grep -qx 'downloads list' /proc/$pid/task/*/comm 2>/dev/null; }\n"
        "_readerOrRead() { if _reader; then seen=1; else _haslog 'the reply lists'; fi; }\n"
        "seen=0\nQV_WAIT_SEC=$QV_WORK_WAIT_SEC waitfor 'the list read' _readerOrRead\n"
        "echo \"reading thread seen: $seen\"\n"
        "QV_WAIT_SEC=$QV_WORK_WAIT_SEC waitlog 'downloads list: 2000 new'\n"
        "echo \"rss peak $(awk '/^VmHWM/ {print $2}' /proc/$pid/status)\"\n"
        // The popover's status strip (x 218-538 from y 136, white text): the count, and a second
        // line for the cut ("2000 of 958696 songs)").
        "waitink 'the second line of the status' 219 161 537 180 200 200 200 255 255 255 '$w -ge 100 -a $h -ge 8'\n"
        // Two status lines after the list is shown: a clock held while it was read would show
        // its jump between them and the ones before.
        "mark\nwaitlog '^\\[[0-9]' 2\n"
        "screenshot\necho finished\n";
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out << log();
    EXPECT_NE(out.find("finished"), std::string::npos) << out;
    const std::string text = log();
    // The cut, in the log and on the screen's status line.
    EXPECT_NE(text.find("the reply lists 958696 items; only the first 2000 are read"), std::string::npos) << text;
    EXPECT_NE(text.find("downloads screen says: 2000 available downloads (list cut to its first 2000 new songs of 958696)"),
              std::string::npos)
        << text;
    // The list was read beside the main thread, which went on with the status lines.
    EXPECT_NE(out.find("reading thread seen: 1"), std::string::npos) << out << text;
    int counted = 0;
    const double widest = qvtest::widestStatusLineStep(text, "screen: DownloadsViewController", &counted);
    EXPECT_GE(counted, 3) << text;
    long before = 0, peak = 0;
    ASSERT_EQ(std::sscanf(out.substr(out.find("rss before")).c_str(), "rss before %ld", &before), 1) << out;
    ASSERT_EQ(std::sscanf(out.substr(out.find("rss peak")).c_str(), "rss peak %ld", &peak), 1) << out;
    std::printf("32 MiB downloads list: widest status-line step %.1f s, resident memory %ld -> peak %ld KiB\n", widest, before,
                peak);
    EXPECT_LT(peak - before, 200 * 1024) << "KiB";
}

// The menu's Tutorial and Demo Videos open pages the window does not draw. Each shows a title a
// person reads in its navigation bar, never its address: the tutorial its own ("Mixing
// Tutorial", read from the page the service serves), the demonstration videos, which the
// service does not have, the name of the link that opened it. The page says it opens in the
// browser (a line of text much shorter than the address it once showed).
TEST_F(IPadMenuWindowTest, WebPagesTheWindowDoesNotDrawShowAReadableTitle) {
    namespace fs = std::filesystem;
    std::string docs = dir.file("docs"), service = dir.file("service"), out;
    ASSERT_NO_FATAL_FAILURE(makeLibrary(docs));
    ASSERT_NO_FATAL_FAILURE(makeService(service, {}));
    fs::create_directories(service + "/quorvane");
    std::ofstream(service + "/quorvane/Tutorial.html")
        << "<html><head><title>Mixing Tutorial</title></head><body><p>Step one: load a song.</p></body></html>\n";
    // The navigation bar (y 20-64 under the status bar) and its title (white) between its back
    // button ("Main Menu", at 48,42) and its right end; the page's first line of text (black),
    // "This page opens in your web browser." 250 points wide in the window's font, where an
    // address of the service took 300 and more.
    const std::string title = " 150 24 1000 62 225 225 225 255 255 255 ";
    const std::string firstLine = " 0 66 1024 100 0 0 0 60 60 60 ";
    std::string script =
        sessionStart(service) +
        "export QUORVANE_SERVICE_URL=$url/\n"
        "launch " + app() + " --documents " + docs + " --screenshot " + dir.file("videos.png") + " --screenshot-delay 300\n"
        "waitscreen ProDJViewController\ntap 46 745\nwaitscreen MainMenuViewController\n"
        "tap 896 720\nwaitscreen iPadWebViewController\n"
        "waitlog 'web page .*/quorvane/Tutorial.html titled \"Mixing Tutorial\"'\n"
        "waitink 'the tutorial title' " + title + "'$w -ge 100 -a $w -le 200'\n"
        "waitink 'the line saying the page opens in the browser' " + firstLine + "'$w -ge 240 -a $w -le 262'\n"
        "tap 48 42\nwaitscreen MainMenuViewController\n"
        "tap 512 720\nwaitscreen iPadWebViewController\n"
        "waitlog 'web page .*/videos/ titled \"Demo Videos\"'\n"
        "waitink 'the demonstration videos title' " + title + "'$w -ge 70 -a $w -le 160'\n"
        "waitink 'the line saying the page opens in the browser' " + firstLine + "'$w -ge 240 -a $w -le 262'\n"
        "screenshot\ninkdone\necho finished\n";
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out << log();
    EXPECT_NE(out.find("finished"), std::string::npos) << out;
    EXPECT_EQ(log().find("titled \"http"), std::string::npos) << log();
}

// A memory warning (the host's M key) on each of the iPad's three screens, then each of their
// navigation buttons: the screen named comes up, and the log and the window agree on it. Each
// screen is told by what only it shows: the main menu its blue buttons' column, the pro DJ screen
// its black centre waveform well, the auto DJ screen its white library list. The main menu, made
// again after a warning, does not open the pro DJ screen as on its first appearance, and a pro DJ
// screen pushed while another screen went keeps its way back to the menu.
TEST_F(IPadMenuWindowTest, AfterAMemoryWarningEveryNavigationButtonGoesWhereItSays) {
    std::string docs = dir.file("docs"), out;
    ASSERT_NO_FATAL_FAILURE(makeLibrary(docs));
    struct Screen {
        const char* name;
        std::string looks;  // a waitink region, colour range and test that only this screen passes
    };
    const Screen menu{"MainMenuViewController", "560 120 960 172 36 64 112 56 84 132 '$count -ge 12000'"},
        proDJ{"ProDJViewController", "400 300 620 480 0 0 0 8 8 8 '$count -ge 30000'"},
        autoDJ{"AutoDJViewController", "20 560 500 700 250 250 250 255 255 255 '$count -ge 30000'"};
    struct Step {
        Screen from;
        int x, y;  // the navigation button
        const char* button;
        Screen to;
    };
    // From the start (the pro DJ screen): every screen's every way to the other two.
    const Step steps[] = {
        {proDJ, 46, 745, "Main Menu", menu},   {menu, 760, 208, "Music Player", autoDJ},
        {autoDJ, 977, 745, "Main Menu", menu}, {menu, 760, 146, "Mixer", proDJ},
        {proDJ, 130, 745, "Auto DJ", autoDJ},  {autoDJ, 570, 745, "Pro DJ", proDJ},
        {proDJ, 46, 745, "Main Menu", menu},
    };
    std::string script = "source " + std::string(QV_SOURCE_DIR) + "/tests/tools/ink_wait.sh\nexport " + kEnv +
                         " QUORVANE_NETWORK=offline\nLOG=" + dir.file("app.log") + "\nlaunch " + app() + " --documents " +
                         docs + "\nwaitscreen ProDJViewController\nwaitlog 'B: \"'\n";
    for (const Step& s : steps) {
        std::string what = std::string("'") + s.button + " on " + s.from.name + " after a memory warning";
        script += "waitink " + what + ": shows " + s.from.name + "' " + s.from.looks + "\n"
                  "mark\nxdotool key m\nwaitlog 'memory warning'\n"
                  "tap " + std::to_string(s.x) + " " + std::to_string(s.y) + "\nwaitscreen " + s.to.name + "\n"
                  "waitink " + what + ": goes to " + s.to.name + "' " + s.to.looks + "\n"
                  // No other screen came up after it: once the main thread has written its next
                  // status line, the log's last screen is the one shown.
                  "mark\nwaitlog '^\\[[0-9]'\n[ \"$(grep -o 'screen: [A-Za-z]*' \"$LOG\" | tail -1)\" = 'screen: " + s.to.name + "' ] || "
                  "fail " + what + ": another screen came up after " + s.to.name + "'\n";
    }
    script += "inkdone\n" + qvtest::python() + " " + std::string(QV_SOURCE_DIR) +
              "/tests/App/tools/close_window.py $W\nwait $pid\necho finished\n";
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out << log();
    EXPECT_NE(out.find("finished"), std::string::npos) << out;
}

// Titles in Japanese, Chinese, Korean, Arabic and Cyrillic (tagged mp3 files, imported by a
// headless run) are drawn with fonts that have their characters: the pro DJ screen's deck headers
// and the auto DJ screen's playlist show each title whole, and the text log
// (QUORVANE_TEXT_LOG) reports no text with a character that no font has (drawn as a box). The
// same window with fontconfig given only the DejaVu faces does report them: the check sees boxes.
TEST_F(IPadMenuWindowTest, TitlesInEveryScriptAreDrawnWithoutBoxes) {
    if (!qvtest::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    std::string docs = dir.file("docs"), out;
    std::filesystem::create_directories(docs);
    const std::vector<std::pair<std::string, std::string>> titles = {
        {"1", "東京の夜"}, {"2", "北京欢迎你"}, {"3", "서울의 밤"}, {"4", "ليلة القاهرة"}, {"5", "Московские ночи"}};
    for (const auto& [n, title] : titles)
        ASSERT_EQ(qvtest::runCommand("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=3 -metadata 'title=" + title +
                                         "' -metadata artist=Quorvane -y " + docs + "/" + n + ".mp3 2>&1",
                                     &out),
                  0)
            << out;
    ASSERT_NO_FATAL_FAILURE(makeLibrary(docs));
    auto run = [&](const std::string& texts, const std::string& env, bool autoDJ) {
        std::string script = "export " + kEnv + " QUORVANE_NETWORK=offline QUORVANE_TEXT_LOG=" + texts + " " + env +
                             "\nLOG=" + dir.file("app.log") + "\nlaunch " + app() + " --documents " + docs +
                             "\nwaitscreen ProDJViewController\nwaitlog 'B: \"'\n"
                             "waitline " + texts + " '^[a-z]*.東京の夜$'\n";
        if (autoDJ)
            script += "tap 46 745\nwaitscreen MainMenuViewController\ntap 760 208\nwaitscreen AutoDJViewController\n"
                      "waitline " + texts + " '^[a-z]*.Московские ночи$'\n";
        script += qvtest::python() + " " + std::string(QV_SOURCE_DIR) + "/tests/App/tools/close_window.py $W\nwait $pid\necho finished\n";
        EXPECT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out << log();
        EXPECT_NE(out.find("finished"), std::string::npos) << out;
        return qvtest::readFile(texts);
    };
    std::string texts = run(dir.file("texts.txt"), "", true);
    EXPECT_EQ(texts.find("nofont"), std::string::npos) << texts;
    for (const auto& [n, title] : titles) EXPECT_NE(texts.find("whole\t" + title + "\n"), std::string::npos) << title << "\n" << texts;

    std::ofstream(dir.file("dejavu.conf")) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                              "<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>"
                                           << dir.file("fc-cache") << "</cachedir></fontconfig>\n";
    std::string boxed = run(dir.file("texts-dejavu.txt"), "FONTCONFIG_FILE=" + dir.file("dejavu.conf"), false);
    EXPECT_NE(boxed.find("\t東京の夜\n"), std::string::npos) << boxed;
    EXPECT_NE(boxed.find("nofont 4\t東京の夜\n"), std::string::npos) << boxed;
}

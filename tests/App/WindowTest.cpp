// The built quorvane as a user meets it: its options, the front screen it draws (PNG probe pixels
// read with PIL), and the real window under Xvfb driven with xdotool: taps on the screens,
// iconify and restore (unmap and map) while recording, and closing the window, after which the
// recording is a WAVE file that soxi reads and "data.bin" a property list that plistlib reads.
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <regex>

#include "tests/support/TestSupport.h"

namespace {

using qvtest::pixels;
using qvtest::python;

std::string app() { return std::string(QV_BINARY_DIR) + "/quorvane"; }
std::string tool(const std::string& name) { return std::string(QV_SOURCE_DIR) + "/tests/App/tools/" + name; }

// The environment of every run: no sound device, no network (so nothing waits on the web service),
// and no leak report for
// SDL's video start-up (it leaves D-Bus buffers in a library it loads and unloads).
const std::string kEnv = "QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline ASAN_OPTIONS=detect_leaks=0 ";

// The system's Python, which has the Debian packages (PIL), before any other on PATH.


struct Probe {
    int x, y;
    int r, g, b;
};

void expectPixels(const std::string& png, int width, int height, const std::vector<Probe>& probes) {
    std::vector<std::pair<int, int>> points;
    for (auto& p : probes) points.push_back({p.x, p.y});
    std::vector<int> got = pixels(png, points);
    ASSERT_EQ(got.size(), 2 + 3 * probes.size()) << png;
    EXPECT_EQ(got[0], width);
    EXPECT_EQ(got[1], height);
    for (size_t i = 0; i < probes.size(); ++i) {
        SCOPED_TRACE("probe at " + std::to_string(probes[i].x) + ", " + std::to_string(probes[i].y));
        EXPECT_NEAR(got[2 + 3 * i], probes[i].r, 3);
        EXPECT_NEAR(got[3 + 3 * i], probes[i].g, 3);
        EXPECT_NEAR(got[4 + 3 * i], probes[i].b, 3);
    }
}

// Colours of the screens.
constexpr Probe kMenuBackground{300, 650, 0x10, 0x18, 0x28};
// Behind the alert that says the Internet cannot be reached (the screen dimmed to 55 %).
constexpr Probe kMenuDimmed{300, 650, 9, 13, 22};
// The pro DJ screen: the plinth of deck B's turntable.
constexpr Probe kProDJ{1004, 150, 44, 45, 50};
// Offline the home menu lists only the party; below it the table's background.
constexpr Probe kHomeMenu{300, 150, 0x14, 0x20, 0x2E};
// The surface mixer (the window turned to landscape): deck A's green play triangle; in an empty
// library the button is disabled and so drawn dimmed (its green at 40 %).
constexpr Probe kSurfaceMixer{38, 258, 110, 230, 110};
constexpr Probe kEmptySurfaceMixer{38, 258, 51, 99, 52};
// The alert that says the Internet cannot be reached, as the screen log names it.
const std::string kNetworkAlert = "UIAlertView \"Cannot connect to the Internet\"";

// A documents folder whose library holds the built-in tracks (the headless run adds them).
void fillLibrary(const std::string& docs) {
    std::string out;
    ASSERT_EQ(qvtest::runCommand(kEnv + app() + " --headless --seconds 0 --documents " + docs + " 2>&1", &out), 0) << out;
}

// Runs a script of the window-session helpers (tests/tools/window_session.sh) with $APP, $DOCS,
// $LOG (dir/app.log) and $CLOSE set, under Xvfb or without a display.
int session(const qvtest::TempDir& dir, const std::string& script, const std::string& docs, std::string* out,
            bool withDisplay = true) {
    return qvtest::runWindowSession("export " + kEnv + "\nAPP=" + app() + "\nDOCS=" + docs + "\nLOG=" + dir.file("app.log") +
                                        "\nCLOSE=" + tool("close_window.py") + "\n" + script,
                                    dir.file("script.sh"), out, withDisplay);
}

// Bytes of a WAVE recording (44.1 kHz, 16-bit stereo, after its 44-byte header) that has run the seconds.
std::string recordingBytes(double seconds) { return std::to_string(44 + int(seconds * 44100) * 4); }

// A screenshot long after anything a script waits for: the script takes it sooner (screenshot).
const std::string kLateScreenshot = " --screenshot-delay 300";


}  // namespace

TEST(QuorvaneOptionsTest, FaultsAreNamedAndHelpWinsAnywhere) {
    struct Case {
        std::string args;
        int exitCode;
        std::string says;
    };
    const Case cases[] = {
        {"--help", 0, "usage: quorvane"},
        {"--seconds 3 --documents /nonexistent/x --help", 0, "--screenshot FILE"},
        {"--iphone -h", 0, "--iphone"},
        {"--seconds inf", 2, "--seconds needs a number of seconds"},
        {"--seconds 1e400", 2, "--seconds needs a number of seconds"},
        {"--seconds -1", 2, "--seconds needs a number of seconds"},
        {"--seconds nan", 2, "--seconds needs a number of seconds"},
        {"--seconds", 2, "--seconds needs a value"},
        {"--documents", 2, "--documents needs a value"},
        {"--scale 3", 2, "--scale takes 1 or 2"},
        {"--screenshot", 2, "--screenshot needs a file"},
        {"--screenshot-delay soon", 2, "--screenshot-delay needs a number"},
        {"--wobble", 2, "unknown option --wobble"},
        {"--party Fest --party-address notanaddress", 2, "--party-address needs an IP address such as 127.0.0.2, not \"notanaddress\""},
        {"--party-address 127.0.0.256", 2, "--party-address needs an IP address"},
        {"--party-address ''", 2, "--party-address needs an IP address"},
        {"--party-free-space -5", 2, "--party-free-space needs a number of bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        qvtest::TempDir dir;
        const std::string docs = dir.file("docs");
        std::string out;
        EXPECT_EQ(qvtest::runCommand(kEnv + "DISPLAY= QUORVANE_DOCUMENTS=" + docs + " " + app() + " " + c.args + " 2>&1", &out), c.exitCode)
            << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_FALSE(std::filesystem::exists(docs)) << "a refused option makes nothing";
    }
}

// Environment values the application cannot take are each named in a warning at the start (and
// what it does instead); a music folder named that does not exist is named too. One headless run
// with all of them; good values say nothing.
TEST(QuorvaneOptionsTest, EnvironmentValuesItCannotTakeAreNamed) {
    qvtest::TempDir dir;
    const std::string docs = dir.file("docs");
    struct Case {
        std::string env, warning;
    } cases[] = {
        {"QUORVANE_LOG=verbose", "QUORVANE_LOG takes debug, info, warning or error, not \"verbose\""},
        {"QUORVANE_NETWORK=foo", "QUORVANE_NETWORK takes offline, online or lan, not \"foo\""},
        {"QUORVANE_MIX_SAMPLES_FROM=-1", "QUORVANE_MIX_SAMPLES_FROM takes a whole number from 0, not \"-1\""},
        {"QUORVANE_NULL_AUDIO=yes", "QUORVANE_NULL_AUDIO takes 1, not \"yes\""},
        {"QUORVANE_MUSIC_FOLDER=" + dir.file("nonexistent"), "QUORVANE_MUSIC_FOLDER names \"" + dir.file("nonexistent") + "\", which is no folder"},
        {"QUORVANE_DESKTOP_TRANSFER_PORTS=abc,70000,8080",
         "QUORVANE_DESKTOP_TRANSFER_PORTS: \"abc\", \"70000\" are no port numbers (0 to 65535); it tries 8080"},
        {"QUORVANE_DESKTOP_TRANSFER_ADDRESS=notanip", "QUORVANE_DESKTOP_TRANSFER_ADDRESS: \"notanip\" is no numeric IPv4 or IPv6 address"},
        {"QUORVANE_WEBSITE_URL='not a url'", "QUORVANE_WEBSITE_URL: \"not a url\" cannot be used: it is no web address"},
        {"QUORVANE_SERVICE_URL=ftp://x", "QUORVANE_SERVICE_URL: \"ftp://x\" cannot be used: its scheme is ftp, where http or https is needed"},
        {"QUORVANE_BLOG_URL=http:///path", "QUORVANE_BLOG_URL: \"http:///path\" cannot be used: it names no host"},
        {"QUORVANE_MAX_REPLY_BYTES=20000000",
         "QUORVANE_MAX_REPLY_BYTES takes a number of bytes from 4096 to 16777216, not \"20000000\": replies are read up to "
         "16777216 bytes"},
    };
    std::string env;
    for (const auto& c : cases) env += c.env + " ";
    std::string out;
    EXPECT_EQ(qvtest::runCommand("DISPLAY= ASAN_OPTIONS=detect_leaks=0 " + env + app() + " --headless --seconds 0 --documents " + docs + " 2>&1", &out), 0)
        << out;
    for (const auto& c : cases) EXPECT_NE(out.find(c.warning), std::string::npos) << c.env << "\n" << out;
    std::filesystem::create_directories(dir.file("music"));
    EXPECT_EQ(qvtest::runCommand("DISPLAY= ASAN_OPTIONS=detect_leaks=0 QUORVANE_LOG=info QUORVANE_NETWORK=lan QUORVANE_MIX_SAMPLES_FROM=2 "
                                 "QUORVANE_NULL_AUDIO=1 QUORVANE_DESKTOP_TRANSFER_PORTS=0,8080 QUORVANE_DESKTOP_TRANSFER_ADDRESS=::1 "
                                 "QUORVANE_SERVICE_URL=http://127.0.0.1:9/ QUORVANE_WEBSITE_URL=HTTPS://example.org "
                                 "QUORVANE_MAX_REPLY_BYTES=65536 QUORVANE_MUSIC_FOLDER=" + dir.file("music") + " " + app() +
                                 " --headless --seconds 0 --documents " + docs + " 2>&1",
                                 &out),
              0)
        << out;
    for (const char* name : {"QUORVANE_LOG", "QUORVANE_NETWORK", "QUORVANE_MIX_SAMPLES_FROM", "QUORVANE_NULL_AUDIO", "QUORVANE_MUSIC_FOLDER",
                             "QUORVANE_MAX_REPLY_BYTES"})
        EXPECT_EQ(out.find(std::string(name) + " takes"), std::string::npos) << out;
    EXPECT_EQ(out.find("which is no folder"), std::string::npos) << out;
    for (const char* name : {"QUORVANE_DESKTOP_TRANSFER_PORTS:", "QUORVANE_DESKTOP_TRANSFER_ADDRESS:", "QUORVANE_SERVICE_URL:", "QUORVANE_WEBSITE_URL:"})
        EXPECT_EQ(out.find(name), std::string::npos) << out;
}

TEST(QuorvaneScreenTest, TheFrontScreenByFamilyAndLibrary) {
    struct Case {
        const char* what;
        std::string args;
        bool tracks;
        std::string screen;  // the screen that comes up last
        int width, height;
        std::vector<Probe> probes;
    };
    const std::vector<Case> cases = {
        {"iPad, empty library, offline: the main menu under the network alert", "", false, kNetworkAlert, 1024, 768, {kMenuDimmed}},
        {"iPad with tracks: the pro DJ screen", "", true, "ProDJViewController", 1024, 768, {kProDJ}},
        {"iPad at scale 2", "--scale 2", true, "ProDJViewController", 2048, 1536, {{2008, 300, 44, 45, 50}}},
        {"iPhone, empty library: the home menu", "--iphone", false, "StartupView", 320, 480, {kHomeMenu}},
        {"iPhone with tracks: the surface mixer", "--iphone", true, "SurfaceModeVC", 480, 320, {kSurfaceMixer}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qvtest::TempDir dir;
        std::string docs = dir.file("docs");
        if (c.tracks) fillLibrary(docs);
        std::string png = dir.file("screen.png");
        std::string out;
        // Without a display the screen is drawn off screen.
        int rc = session(dir, "launch $APP --documents $DOCS " + c.args + " --screenshot " + png + kLateScreenshot +
                                  "\nwaitscreen '" + c.screen + "'\nscreenshot\n",
                         docs, &out, false);
        ASSERT_EQ(rc, 0) << out;
        expectPixels(png, c.width, c.height, c.probes);
    }
}

// Faster than real time is the headless run's: a window whose null output is asked for it plays
// in real time and says so, once, instead of passing the variable over in silence.
TEST(QuorvaneScreenTest, TheWindowSaysItsNullOutputPlaysInRealTime) {
    qvtest::TempDir dir;
    const std::string docs = dir.file("docs"), png = dir.file("screen.png");
    fillLibrary(docs);
    std::string out;
    const std::string said = "QUORVANE_NULL_AUDIO_SPEED is for the headless run: the window's null output plays in real time";
    int rc = session(dir, "export QUORVANE_NULL_AUDIO_SPEED=8\nlaunch $APP --documents $DOCS --screenshot " + png + kLateScreenshot +
                              "\nwaitscreen ProDJViewController\nwaitlog 'QUORVANE_NULL_AUDIO_SPEED is for the headless run'\nscreenshot\n",
                     docs, &out, false);
    ASSERT_EQ(rc, 0) << out;
    const std::string log = qvtest::readFile(dir.file("app.log"));
    size_t count = 0;
    for (size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << log;
    EXPECT_EQ(log.find("times faster than real time"), std::string::npos) << log;
}

// The iPad main menu of the editions without the demonstration turntable, empty library, offline
// (under the network alert): edition 15 shows its headline where the turntable would be, edition
// 16 neither headline nor turntable, that place the menu's plain (dimmed) background. The built
// resources are used through links, with an Info.plist of the edition's own.
TEST(QuorvaneScreenTest, TheIPadMenuOfEditionsFifteenAndSixteen) {
    struct Case {
        int edition;
        bool headline;
    } cases[] = {{15, true}, {16, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("edition " + std::to_string(c.edition));
        qvtest::TempDir dir;
        std::string resources = dir.file("resources"), out;
        ASSERT_EQ(qvtest::runCommand("mkdir '" + resources + "' && ln -s '" + QV_BINARY_DIR + "'/resources/* '" + resources +
                                         "'/ && rm '" + resources + "/Info.plist' && " + python() +
                                         " -c \"import plistlib, sys; d = plistlib.load(open(sys.argv[1], 'rb')); "
                                         "d['ProductBrandID'] = int(sys.argv[3]); plistlib.dump(d, open(sys.argv[2], 'wb'))\" '" +
                                         QV_BINARY_DIR + "/resources/Info.plist' '" + resources + "/Info.plist' " +
                                         std::to_string(c.edition) + " 2>&1",
                                     &out),
                  0)
            << out;
        std::string png = dir.file("screen.png");
        int rc = session(dir, "export QUORVANE_RESOURCES=" + resources + "\nlaunch $APP --documents $DOCS --screenshot " + png +
                                  kLateScreenshot + "\nwaitscreen '" + kNetworkAlert + "'\nscreenshot\n",
                         dir.file("docs"), &out, false);
        ASSERT_EQ(rc, 0) << out;
        expectPixels(png, 1024, 768, {kMenuDimmed});
        // Pixels of the menu's left half (the headline's and the turntable's place, left of the
        // alert) that are not its dimmed background.
        ASSERT_EQ(qvtest::runCommand(python() + " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
                                                "bg = (9, 13, 22); print(sum(1 for x in range(40, 360) for y in range(120, 700) "
                                                "if max(abs(a - b) for a, b in zip(im.getpixel((x, y)), bg)) > 12))\" '" +
                                         png + "'",
                                     &out),
                  0)
            << out;
        int ink = std::atoi(out.c_str());
        if (c.headline) {
            EXPECT_GT(ink, 2000) << "the headline \"MIX YOUR MUSIC\" / \"LIKE A PRO DJ\"";
        } else {
            EXPECT_EQ(ink, 0) << "neither headline nor turntable";
        }
    }
}

class QuorvaneWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qvtest::haveProgram("xvfb-run") || !qvtest::haveProgram("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool missing";
    }
    // Runs a script of the window-session helpers under Xvfb; $APP, $DOCS, $CLOSE and $LOG are set.
    int underXvfb(const std::string& script, const std::string& docs, std::string* out) { return session(dir, script, docs, out); }
    std::string log() { return qvtest::readFile(dir.file("app.log")); }
    qvtest::TempDir dir;
};

TEST_F(QuorvaneWindowTest, TapsOnTheMenusOpenTheMixerScreens) {
    struct Case {
        const char* what;
        std::string args;
        bool tracks;
        std::string taps;  // from the first screen on, each tap followed by what it brings up
        int width, height;
        Probe probe;
    };
    const Case cases[] = {
        // The pro DJ screen's "Main Menu" button, then the menu's "Mixer" button, then back.
        {"iPad: pro DJ, main menu, mixer, main menu", "", true,
         "waitscreen ProDJViewController\ntap 46 745\nwaitscreen MainMenuViewController\n"
         "tap 580 146\nwaitscreen ProDJViewController\ntap 46 745\nwaitscreen MainMenuViewController",
         1024, 768, kMenuBackground},
        // The mixer tab: its loading screen starts the mixer and gives way to the surface mixer,
        // which turns the window.
        {"iPhone: the mixer tab", "--iphone", false, "waitscreen StartupView\ntap 96 460\nwaitscreen SurfaceModeVC\nwaitsize 480 320",
         480, 320, kEmptySurfaceMixer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string docs = dir.file(std::string("docs-") + (c.args.empty() ? "pad" : "phone"));
        if (c.tracks) fillLibrary(docs);
        std::string png = dir.file("screen.png");
        std::string out;
        int rc = underXvfb("launch $APP --documents $DOCS " + c.args + " --screenshot " + png + kLateScreenshot + "\n" + c.taps +
                               "\nscreenshot\n",
                           docs, &out);
        ASSERT_EQ(rc, 0) << out << log();
        // The window opens with the device's screen (the surface mixer turns it to landscape).
        std::string screen = c.args.empty() ? "1024 x 768" : "320 x 480";
        EXPECT_NE(log().find("host: window " + screen), std::string::npos) << log();
        expectPixels(png, c.width, c.height, {c.probe});
    }
}

TEST_F(QuorvaneWindowTest, ClosingTheWindowWhileRecordingLeavesACompleteRecording) {
    std::string docs = dir.file("docs");
    fillLibrary(docs);
    qvtest::runCommand("rm -f " + docs + "/*.wav");
    std::string out;
    // Play deck A and start recording on the pro DJ screen, iconify and restore the window once a
    // second is recorded, then close it.
    int rc = underXvfb("launch $APP --documents $DOCS\nwaitscreen ProDJViewController\n"
                       "tap 160 578\ntap 190 745\nwaitbytes \"$DOCS/Quorvane.mix.*.wav\" " + recordingBytes(1) + "\n"
                       "xdotool windowunmap $W\nwaitlog notification:\nxdotool windowmap --sync $W\n"
                       "python3 $CLOSE $W\nwait $pid\necho \"exit $?\"\n",
                       docs, &out);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("exit 0"), std::string::npos) << out << log();
    std::string l = log();
    // Entering the background while recording posted the repeating free-space warning.
    EXPECT_NE(l.find("notification: Quorvane is recording. There are "), std::string::npos) << l;
    EXPECT_NE(l.find("mix recorded to "), std::string::npos) << l;

    std::string files;
    ASSERT_EQ(qvtest::runCommand("ls " + docs + "/Quorvane.mix.*.wav", &files), 0) << l;
    std::string wav = files.substr(0, files.find('\n'));
    std::string seconds;
    ASSERT_EQ(qvtest::runCommand("soxi -D " + wav, &seconds), 0) << seconds;
    EXPECT_GT(std::stod(seconds), 0.5) << l;
    std::string rate;
    ASSERT_EQ(qvtest::runCommand("soxi -r " + wav, &rate), 0);
    EXPECT_EQ(std::stoi(rate), 44100);
    std::string settings;
    ASSERT_EQ(qvtest::runCommand("python3 -c \"import plistlib; d = plistlib.load(open('" + docs +
                                     "/data.bin', 'rb')); print(d['musicPlayerOn'], len(d['appId']))\"",
                                 &settings),
              0)
        << settings;
    EXPECT_EQ(settings, "False 36\n");
}

// The display goes away under the running application (the X server ends: a remote session
// dropped) while deck A plays and the mix is recorded. The end is the window's close in order:
// the mixer's threads stop before the process ends, so the sanitizers report nothing (Xlib's own
// answer, exit() from inside the call that met the loss, left the null sound device's thread
// running into the static destruction); the recording is a whole WAVE file (soxi), the library
// reads as before (plistutil) and "data.bin" reads with plistlib. The status is 1: the session
// did not end as asked.
TEST_F(QuorvaneWindowTest, LosingTheDisplayEndsInOrderAndKeepsTheRecordingAndLibrary) {
    std::string docs = dir.file("docs");
    fillLibrary(docs);
    qvtest::runCommand("rm -f " + docs + "/*.wav");
    const std::string summary = python() + " " + std::string(QV_SOURCE_DIR) + "/tests/tools/playlists_summary.py '" + docs +
                                "/playlists.bin'";
    std::string before;
    ASSERT_EQ(qvtest::runCommand(summary, &before), 0) << before;
    std::string out;
    int rc = underXvfb("launch $APP --documents $DOCS\nwaitscreen ProDJViewController\n"
                       "tap 160 578\ntap 190 745\nwaitbytes \"$DOCS/Quorvane.mix.*.wav\" " + recordingBytes(1) + "\n"
                       "kill $QV_XVFB_PID\n"
                       "waitend\necho \"exit $?\"\n",
                       docs, &out);
    ASSERT_EQ(rc, 0) << out;
    std::string l = log();
    EXPECT_NE(out.find("exit 1"), std::string::npos) << out << l;
    EXPECT_NE(l.find("the display's connection was lost"), std::string::npos) << l;
    EXPECT_NE(l.find("mix recorded to "), std::string::npos) << l;
    EXPECT_NE(l.find("stopped"), std::string::npos) << l;
    for (const char* report : {"runtime error", "Sanitizer", "[error]"})
        EXPECT_EQ(l.find(report), std::string::npos) << report << "\n" << l;

    std::string files;
    ASSERT_EQ(qvtest::runCommand("ls " + docs + "/Quorvane.mix.*.wav", &files), 0) << l;
    std::string wav = files.substr(0, files.find('\n'));
    std::string seconds;
    ASSERT_EQ(qvtest::runCommand("soxi -D " + wav, &seconds), 0) << seconds;
    EXPECT_GT(std::stod(seconds), 0.5) << l;
    std::string after;
    ASSERT_EQ(qvtest::runCommand(summary, &after), 0) << after;
    EXPECT_EQ(after, before);
    std::string settings;
    EXPECT_EQ(qvtest::runCommand(python() + " -c \"import plistlib; plistlib.load(open('" + docs + "/data.bin', 'rb'))\" 2>&1",
                                 &settings),
              0)
        << settings;
}

TEST_F(QuorvaneWindowTest, iPhoneMixersPlayDeckAAndRecordIt) {
    std::string docs = dir.file("docs");
    fillLibrary(docs);
    qvtest::runCommand("rm -f " + docs + "/*.wav");
    std::string png = dir.file("screen.png");
    std::string out;
    // From the surface mixer (landscape): its digital button, the landscape mixer's portrait
    // button, then on the portrait mixer deck A's play and the record button; the screenshot once
    // three seconds are recorded.
    int rc = underXvfb("launch $APP --documents $DOCS --iphone --screenshot " + png + kLateScreenshot +
                           "\nwaitscreen SurfaceModeVC\nwaitsize 480 320\n"
                           "tap 240 140\nwaitscreen LandscapeMixerVC\n"
                           "tap 456 300\nwaitscreen PortraitMixerVC\nwaitsize 320 480\n"
                           "tap 162 148\ntap 183 244\nwaitbytes \"$DOCS/Quorvane.mix.*.wav\" " + recordingBytes(3) + "\n"
                           "screenshot\necho \"exit $?\"\n",
                       docs, &out);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("exit 0"), std::string::npos) << out << log();
    std::string l = log();
    EXPECT_NE(l.find("mix recorded to "), std::string::npos) << l;
    // The status lines: deck A playing, seconds into its track.
    EXPECT_TRUE(std::regex_search(l, std::regex("A: \"[^\"]+\" 0:0[1-9]\\.\\d/[0-9:.]+ [0-9.]+ BPM playing"))) << l;
    // The portrait mixer: deck A's button shows pause (orange bars), deck B's play (green), the
    // record button is red, and the window is portrait again.
    expectPixels(png, 320, 480, {{166, 148, 255, 190, 60}, {165, 400, 110, 230, 110}, {183, 244, 180, 29, 29}});

    // What was recorded is deck A's music: seconds of it, not silence.
    std::string files;
    ASSERT_EQ(qvtest::runCommand("ls " + docs + "/Quorvane.mix.*.wav", &files), 0) << l;
    std::string wav = files.substr(0, files.find('\n'));
    std::string stat;
    ASSERT_EQ(qvtest::runCommand("sox " + wav + " -n stat 2>&1", &stat), 0) << stat;
    auto value = [&](const std::string& key) {
        size_t at = stat.find(key);
        return at == std::string::npos ? -1.0 : std::stod(stat.substr(stat.find(':', at) + 1));
    };
    EXPECT_GT(value("Length (seconds)"), 2.0) << stat;
    EXPECT_GT(value("RMS     amplitude"), 0.01) << stat;
}

// End to end on the pro DJ screen: two tracks of the documents folder on the decks, the screen
// opened from the main menu, deck A's play button, the crossfader and deck A's turntable moved
// with the mouse; the application's own status lines tell what happened, and a screenshot shows
// both decks.
TEST_F(QuorvaneWindowTest, ProDJScreenPlaysMixesAndScratches) {
    std::string docs = dir.file("docs");
    qvtest::runCommand("mkdir -p " + docs);
    std::string made;
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 " + docs + "/first.wav synth 120 sine 440 vol 0.5 && sox -n -r 44100 -c 2 " +
                                     docs + "/second.wav synth 120 square 220 vol 0.3 2>&1",
                                 &made),
              0)
        << made;
    fillLibrary(docs);  // imports the two files
    std::string png = dir.file("prodj.png");
    std::string out;
    // Turntable A's platter turns about (158, 323) in the window: an arc of a quarter turn.
    std::string arc = "mark; xdotool mousemove --window $W 258 323; sleep 0.2; xdotool mousedown 1; ";
    for (int deg = 10; deg <= 90; deg += 10) {
        double r = deg * 3.14159265 / 180.0;
        arc += "xdotool mousemove --window $W " + std::to_string(int(158 + 100 * std::cos(r))) + " " +
               std::to_string(int(323 + 100 * std::sin(r))) + "; sleep 0.05; ";
    }
    arc += "sleep 0.3; xdotool mouseup 1\n";
    int rc = underXvfb("launch $APP --documents $DOCS --screenshot " + png + kLateScreenshot +
                           "\nwaitscreen ProDJViewController\n"
                           // Main menu, then its "Mixer" button: the pro DJ screen.
                           "tap 46 745\nwaitscreen MainMenuViewController\ntap 580 146\nwaitscreen ProDJViewController\n"
                           // Deck A's play button.
                           "tap 160 578\nwaitlog 'A: .* playing'\n"
                           // The crossfader's thumb dragged towards deck B, until a status line has it there.
                           "mark; xdotool mousemove --window $W 402 697; sleep 0.2; xdotool mousedown 1; "
                           "for x in 440 480 520 560 600; do xdotool mousemove --window $W $x 697; sleep 0.05; done; "
                           "xdotool mouseup 1\nwaitlog 'crossfader 0\\.[5-9]'\n" +
                           arc + "waitlog 'deck A scratched'\nscreenshot\n",
                       docs, &out);
    std::string l = log();
    ASSERT_EQ(rc, 0) << out << l;
    // Both files are on the decks (in the library's order).
    std::smatch m;
    EXPECT_TRUE(std::regex_search(l, m, std::regex("A: \"(first|second)\" .* B: \"(first|second)\""))) << l;
    // Deck A played: a status line with it playing and its position past the start.
    std::regex played("A: \"[a-z]+\" 0:0([1-9])\\.\\d/2:00\\.0 [0-9.]+ BPM playing");
    EXPECT_TRUE(std::regex_search(l, m, played)) << l;
    // The crossfader moved from deck A towards deck B.
    std::regex moved("crossfader 0\\.([5-9]\\d)");
    EXPECT_TRUE(std::regex_search(l, m, moved)) << l;
    EXPECT_NE(l.find("deck A scratched"), std::string::npos) << l;
    // Both turntables (their plinths) and both loudness bars (beyond what deck A played).
    expectPixels(png, 1024, 768,
                 {{20, 150, 44, 45, 50}, {1004, 150, 44, 45, 50}, {300, 118, 0x00, 0x73, 0xFF}, {900, 118, 0x00, 0x73, 0xFF}});
}

// The Auto DJ screen from the main menu ("Music Player"): both deck headers on screen, and its
// Mix button starts an auto-mix away from deck A (the crossfader is at A): deck B plays and the
// crossfader ends at B.
TEST_F(QuorvaneWindowTest, AutoDJScreenMixButtonMixesToDeckB) {
    std::string docs = dir.file("docs");
    fillLibrary(docs);
    std::string png = dir.file("autodj.png");
    std::string out;
    int rc = underXvfb("launch $APP --documents $DOCS --screenshot " + png + kLateScreenshot +
                           "\nwaitscreen ProDJViewController\n"
                           "tap 46 745\nwaitscreen MainMenuViewController\ntap 580 208\nwaitscreen AutoDJViewController\n"
                           "tap 26 745\nwaitlog 'playing | crossfader 1.00'\nscreenshot\n",
                       docs, &out);
    std::string l = log();
    ASSERT_EQ(rc, 0) << out << l;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(l, m, std::regex("B: \"[^\"]+\" [0-9:.]+/[0-9:.]+ [0-9.]+ BPM playing \\| crossfader 1\\.00"))) << l;
    // The two deck headers (their dark panels right of the titles).
    expectPixels(png, 1024, 768, {{300, 40, 20, 20, 20}, {800, 40, 20, 20, 20}});
}

// The main menu's "Music Library" button slides the media library up: the playlists stand as
// covers on the first shelf at x = 55 + 242 p, and the empty shelves below still show.
TEST_F(QuorvaneWindowTest, TheMediaLibraryShowsPlaylistsOnShelves) {
    std::string docs = dir.file("docs-library");
    fillLibrary(docs);
    std::string png = dir.file("library.png");
    std::string out;
    // The pro DJ screen's "Main Menu", then the menu's "Music Library".
    int rc = underXvfb("launch $APP --documents $DOCS --screenshot " + png + kLateScreenshot +
                           "\nwaitscreen ProDJViewController\n"
                           "tap 46 745\nwaitscreen MainMenuViewController\ntap 580 250\nwaitscreen MediaLibraryViewController\n"
                           "screenshot\n",
                       docs, &out);
    ASSERT_EQ(rc, 0) << out << log();
    // The library's view lies at y 20, its table 44 points below; a grid row is 191 points high.
    const int tableTop = 20 + 44;
    std::vector<std::pair<int, int>> points;
    for (int p = 0; p < 4; ++p) points.push_back({55 + 242 * p + 80, tableTop + 36});  // cover or wall
    points.push_back({55 + 160 + 40, tableTop + 36});                                    // the gap after the first
    for (int row = 1; row <= 2; ++row) points.push_back({1000, tableTop + 191 * row + 178});  // shelf planks
    std::vector<int> got = pixels(png, points);
    ASSERT_EQ(got.size(), 2 + 3 * points.size()) << out << log();
    EXPECT_EQ(got[0], 1024);
    EXPECT_EQ(got[1], 768);
    auto rgb = [&](size_t i) { return std::array<int, 3>{got[2 + 3 * i], got[3 + 3 * i], got[4 + 3 * i]}; };
    auto differs = [](std::array<int, 3> a, std::array<int, 3> b) {
        return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 20;
    };
    const auto wall = rgb(4);
    // At least the first two positions hold covers (All Songs and My Playlist are always there).
    EXPECT_TRUE(differs(rgb(0), wall)) << rgb(0)[0] << "," << rgb(0)[1] << "," << rgb(0)[2];
    EXPECT_TRUE(differs(rgb(1), wall)) << rgb(1)[0] << "," << rgb(1)[1] << "," << rgb(1)[2];
    // The planks of the shelves below: wood, reddish brown.
    for (size_t i : {5u, 6u}) {
        SCOPED_TRACE(i);
        EXPECT_GT(rgb(i)[0], rgb(i)[2] + 40);
        EXPECT_GT(rgb(i)[0], 100);
    }
    std::string copy = std::string(QV_BINARY_DIR) + "/library-window.png";
    qvtest::runCommand("cp '" + png + "' '" + copy + "'");
}

// The iPhone's Settings tab: under its title bar, a tap on a segment of the turntable look writes
// "analogMode" to "data.bin", which plistlib reads back after the window has closed.
TEST_F(QuorvaneWindowTest, TheSettingsTabWritesTheTurntableLook) {
    struct Case {
        const char* segment;
        int x;
        const char* stored;
    } cases[] = {{"Digital", 240, "False"}, {"Turntable", 90, "True"}};
    // The selected segment is the lit one.
    const std::string selected = " 346 88 144 226";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.segment);
        std::string docs = dir.file(std::string("docs-settings-") + c.segment);
        std::string out;
        // The Settings tab, then the segment in the fourth row (80 points a row, below the status bar
        // and the title bar).
        int rc = underXvfb("launch $APP --documents $DOCS --iphone --screenshot " + dir.file("settings.png") + kLateScreenshot +
                               "\nwaitscreen StartupView\ntap 224 460\nwaitscreen SettingsViewController\n"
                               // The tab's title bar, as every other tab has one, on both sides of its title.
                               "waitpixels 20 30 107 123 147 300 30 107 123 147\n"
                               "tap " + std::to_string(c.x) + " 358\nwaitpixels " + std::to_string(c.x) + selected + "\nscreenshot\n",
                           docs, &out);
        ASSERT_EQ(rc, 0) << out << log();
        std::string stored;
        ASSERT_EQ(qvtest::runCommand(python() + " -c \"import plistlib; print(plistlib.load(open('" + docs +
                                         "/data.bin', 'rb')).get('analogMode'))\"",
                                     &stored),
                  0)
            << stored;
        EXPECT_EQ(stored, std::string(c.stored) + "\n");
    }
}

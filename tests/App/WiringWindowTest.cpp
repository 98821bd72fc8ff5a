// The pieces of the application as a user reaches them in the built quorvane: the window under
// Xvfb driven with xdotool (and a second process where a peer is involved), with what each piece
// must do read from outside: a headphones peer decoding the cue blocks it receives, the log, the
// stored files (plistutil) and the screen.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

std::string app() { return std::string(QV_BINARY_DIR) + "/quorvane"; }
std::string tools() { return std::string(QV_SOURCE_DIR) + "/tests/tools"; }

// No sound device, no leak report for SDL's video start-up.
const std::string kEnv = "export QUORVANE_NULL_AUDIO=1 ASAN_OPTIONS=detect_leaks=0\n";


// The script lines that start a mixing device (tests/tools/mixer_peer.py) that finds the
// headphones in the registry and connects, with the given options; it ends with the script.
std::string mixerPeer(const std::string& registry, const std::string& out, const std::string& options = "") {
    return qvtest::python() + " " + tools() + "/mixer_peer.py " + registry + " " + out + " " + options +
           " &\nmixer=$!\ntrap 'kill $mixer 2>/dev/null' EXIT\n";
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// What the output's capture of a mix through a stall of the main thread holds (see
// WiringWindowTest::mixThroughAStall).
struct MixThroughAStall {
    std::string tones, gaps;
};

class WiringWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qvtest::haveProgram("xvfb-run") || !qvtest::haveProgram("xdotool") || !qvtest::haveProgram("sox"))
            GTEST_SKIP() << "xvfb-run, xdotool or sox missing";
    }
    // A library of the given tracks (file name -> sox synth arguments), imported by a headless
    // run, in file-name order: the first on deck A, the second on deck B.
    void makeLibrary(const std::string& docs, const std::vector<std::pair<std::string, std::string>>& tracks) {
        std::filesystem::create_directories(docs);
        for (const auto& [name, synth] : tracks)
            ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 '" + docs + "/" + name + "' synth " + synth), 0) << name;
        std::string out;
        ASSERT_EQ(qvtest::runCommand("QUORVANE_NULL_AUDIO=1 ASAN_OPTIONS=detect_leaks=0 " + app() +
                                         " --headless --seconds 0 --documents " + docs + " 2>&1",
                                     &out),
                  0)
            << out;
    }
    std::string log() { return qvtest::readFile(dir.file("app.log")); }
    MixThroughAStall mixThroughAStall(const std::vector<std::pair<std::string, std::string>>& tracks,
                                      const std::string& stallEnv, const std::string& after);
    qvtest::TempDir dir;
};

}  // namespace

// A headphones device (a python3 peer that decodes the cue blocks with audioop) is connected from
// the pro DJ screen's headphones button while both decks play: deck A a loud tone, deck B a quiet
// one. With the crossfader on deck A's side the peer hears deck B (the faded-out deck); after the
// crossfader's right arrow it hears deck A. The decoded levels follow: about 1160 and 16200 (RMS
// of 0.05 and 0.7 of full scale).
TEST_F(WiringWindowTest, HeadphonesConnectedFromTheProDJScreenHearTheFadedOutDeck) {
    std::string docs = dir.file("docs");
    makeLibrary(docs, {{"1-loud.wav", "120 sine 440 vol 0.7"}, {"2-quiet.wav", "120 sine 660 vol 0.05"}});
    std::string registry = dir.file("registry"), peer = dir.file("peer.txt");
    std::filesystem::create_directories(registry);
    // Points of the iPad's pro DJ screen: the play buttons of decks A and B, the headphones button,
    // the first device of the connect screen, the crossfader's right arrow.
    std::string script = kEnv + "export QUORVANE_NETWORK=lan QV_SERVICE_REGISTRY=" + registry + "\nLOG=" + dir.file("app.log") +
                         "\n" + qvtest::python() + " " + tools() + "/headphones_peer.py " + registry + " " + peer +
                         " &\npeer=$!\ntrap 'kill $peer 2>/dev/null' EXIT\n"
                         "launch " + app() + " --documents " + docs + " --screenshot " + dir.file("screen.png") +
                         " --screenshot-delay 300 --seconds 280\n"
                         "waitlog 'B: \"'\ntap 160 578\nwaitlog 'A: .* playing'\ntap 864 578\nwaitlog 'B: .* playing'\n"
                         "tap 246 745\nwaitscreen ConnectToHeadphonesController\nwaitfile '" + registry + "/*.json'\n"
                         // The device's row shows once the screen's search finds it: tapped again only
                         // when ten seconds bring no connection. (A tap every half second could come
                         // before a busy machine's peer had written its line, and a second selection
                         // of the row connects anew and closes the first connection, the one the
                         // peer serves.)
                         "_connected() { grep -q connected " + peer + "; }\n"
                         "for i in 1 2 3 4 5 6; do tap 246 303; for j in $(seq 100); do _connected && break 2; sleep 0.1; done; done\n"
                         "waitline " + peer + " '^audio 20 '\n"
                         "tap 648 697\nwaitlog 'crossfader 1.00'\nn=$(grep -c '^audio' " + peer + ")\n"
                         "waitline " + peer + " \"^audio $((n + 40)) \"\nscreenshot\n";
    std::string out;
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out;
    std::vector<int> levels;
    bool synced = false;
    for (const std::string& line : lines(qvtest::readFile(peer))) {
        if (line.rfind("sync 1 ", 0) == 0) synced = true;
        if (line.rfind("audio ", 0) == 0) levels.push_back(std::stoi(line.substr(line.rfind(' ') + 1)));
    }
    EXPECT_TRUE(synced);
    ASSERT_GE(levels.size(), 60u) << qvtest::readFile(peer);
    // The first blocks: deck B, the quiet one; the last ones: deck A, the loud one.
    for (size_t i = 0; i < 15; ++i) EXPECT_NEAR(levels[i], 1158, 150) << "block " << i + 1;
    for (size_t i = levels.size() - 15; i < levels.size(); ++i) EXPECT_NEAR(levels[i], 16216, 1500) << "block " << i + 1;
    EXPECT_EQ(log().find("runtime error"), std::string::npos) << log();
}

// Deck A plays and is heard (crossfader on its side): its next-track button asks "Confirm Load"
// first; "No" (Escape on the keyboard) keeps the playing track, "Yes" (Return) loads the next
// one. With the crossfader on deck B's side deck A cannot be heard and the next track loads at
// once, without a question.
TEST_F(WiringWindowTest, LoadingOntoAnAudibleDeckAsksFirst) {
    std::string docs = dir.file("docs");
    makeLibrary(docs, {{"1-tone.wav", "60 sine 300 vol 0.3"}, {"2-tone.wav", "60 sine 600 vol 0.3"}, {"3-tone.wav", "60 sine 900 vol 0.3"}});
    // Points of the iPad's pro DJ screen: deck A's play and next-track buttons, the crossfader's
    // right arrow. The alert is answered with the keyboard.
    std::string script = kEnv + "export QUORVANE_NETWORK=offline\nLOG=" + dir.file("app.log") + "\nlaunch " + app() +
                         " --documents " + docs + " --screenshot " + dir.file("screen.png") +
                         " --screenshot-delay 300 --seconds 280\n"
                         "waitlog 'B: \"'\ntap 160 578\nwaitlog 'A: \"1-tone\" .* playing'\n"
                         "tap 201 639\nwaitscreen 'UIAlertView \"Confirm Load\"'\n"
                         "xdotool key Escape\nwaitlog 'alert closed: \"Confirm Load\" button 0'\n"
                         "waitlog 'A: \"1-tone\" .* playing' 2\necho kept\n"
                         "tap 201 639\nwaitscreen 'UIAlertView \"Confirm Load\"'\n"
                         "xdotool key Return\nwaitlog 'alert closed: \"Confirm Load\" button 1'\n"
                         "waitlog 'A: \"2-tone\" .* playing'\necho loaded\n"
                         "tap 648 697\nwaitlog 'crossfader 1.00'\n"
                         "tap 201 639\nwaitlog 'A: \"3-tone\"'\necho 'loaded at once'\nscreenshot\n";
    std::string out;
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out;
    EXPECT_NE(out.find("loaded at once"), std::string::npos) << out;
    std::string text = log();
    // Asked twice, never a third time.
    size_t asked = 0;
    for (size_t at = 0; (at = text.find("screen: UIAlertView \"Confirm Load\"", at)) != std::string::npos; ++at) ++asked;
    EXPECT_EQ(asked, 2u) << text;
    // "No" kept deck A's track: no status line shows another one on deck A before "Yes".
    size_t yes = text.find("A: \"2-tone\"");
    ASSERT_NE(yes, std::string::npos);
    EXPECT_EQ(text.substr(0, yes).find("A: \"3-tone\""), std::string::npos);
}

// The settings reach the decks: a spring-back period stored in "data.bin" is what the decks use
// from the start (not their built-in 2 s), and "Keep pitch when changing tempo" switched on in the
// pro DJ screen's settings popover turns time-stretching on for the decks at once, and is stored;
// Escape closes the popover.
TEST_F(WiringWindowTest, SettingsReachTheDecksAtOnce) {
    if (!qvtest::haveProgram("plistutil")) GTEST_SKIP() << "plistutil missing";
    std::string docs = dir.file("docs");
    makeLibrary(docs, {{"1-tone.wav", "30 sine 300 vol 0.3"}, {"2-tone.wav", "30 sine 600 vol 0.3"}});
    // The stored period, written as the settings file's own binary property list.
    ASSERT_EQ(qvtest::runCommand(qvtest::python() + " -c \"import plistlib; p='" + docs +
                                 "/data.bin'; d=plistlib.load(open(p,'rb')); d['scratchSpringBackUnitPeriod']=0.5; "
                                 "plistlib.dump(d, open(p,'wb'), fmt=plistlib.FMT_BINARY)\""),
              0);
    // Points of the iPad's pro DJ screen: Settings, then the time-stretching switch of the popover
    // that stands above it.
    std::string script = kEnv + "export QUORVANE_NETWORK=offline\nLOG=" + dir.file("app.log") + "\nlaunch " + app() +
                         " --documents " + docs + " --screenshot " + dir.file("screen.png") +
                         " --screenshot-delay 300 --seconds 280\n"
                         "waitlog 'decks set up: time-stretching off, scratch spring-back 0.50 s'\nwaitlog 'B: \"'\n"
                         "tap 831 745\nwaitscreen SettingsViewController\n"
                         "tap 934 603\nwaitlog 'decks changed: time-stretching on, scratch spring-back 0.50 s'\n"
                         // Escape closes the popover.
                         "mark\nxdotool key Escape\nwaitlog 'popover closed: SettingsViewController'\nscreenshot\n";
    std::string out;
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out;
    std::string xml;
    ASSERT_EQ(qvtest::runCommand("plistutil -i " + docs + "/data.bin -o -", &xml), 0);
    size_t key = xml.find("<key>timestretchDisabled</key>");
    ASSERT_NE(key, std::string::npos) << xml;
    EXPECT_EQ(xml.find("<false/>", key), xml.find('<', key + 30)) << xml;
}

// The iPad main menu's "Add Your Own Songs" -> "Your Desktop" opens the import screen of the files
// copied into the documents folder (its instructions panel, Import), which brings the copied file
// into the library. Opened again, it is a fresh screen (the instructions once more, not the last
// session's list). Its "Over the Network" button shows the desktop-transfer screen, whose server
// takes a track that curl sends as the desktop program does (multipart uploads of the audio and
// its description): "playlists.bin" (plistutil) then holds both tracks.
TEST_F(WiringWindowTest, YourDesktopImportsSharedFilesAndReachesTheDesktopTransfer) {
    if (!qvtest::haveProgram("plistutil") || !qvtest::haveProgram("curl")) GTEST_SKIP() << "plistutil or curl missing";
    std::string docs = dir.file("docs"), music = dir.file("music"), registry = dir.file("registry");
    makeLibrary(docs, {{"1-tone.wav", "30 sine 300 vol 0.3"}, {"2-tone.wav", "30 sine 600 vol 0.3"}});
    std::filesystem::create_directories(music);
    std::filesystem::create_directories(registry);
    // A music folder makes the menu ask where from; a file copied into the documents folder.
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 " + music + "/m.wav synth 5 sine 500 && sox -n -r 44100 -c 2 " + docs +
                                 "/4-shared.wav synth 10 sine 700 vol 0.3 && sox -n -r 44100 -c 2 " + dir.file("Sent.wav") +
                                 " synth 10 sine 800 vol 0.3"),
              0);
    std::ofstream(dir.file("Sent.xml")) << "<?xml version=\"1.0\"?><track><title>Sent Over</title><artist>Desk</artist>"
                                           "<duration>10</duration><fileExt>wav</fileExt><fileHash>hash-sent-over</fileHash></track>";
    std::string inLibrary = "plistutil -i " + docs + "/playlists.bin -o - 2>/dev/null | grep -q ";
    // Points of the iPad: the pro DJ screen's Main Menu, the menu's Add Your Own Songs, the
    // alert's Your Desktop, the import screen's Import, Done and Over the Network (the screen is known by
    // its dark panel under the instructions, which name the documents folder and may take many lines).
    std::string script =
        kEnv + "export QUORVANE_NETWORK=lan QV_SERVICE_REGISTRY=" + registry + " QUORVANE_MUSIC_FOLDER=" + music +
        "\nLOG=" + dir.file("app.log") + "\nlaunch " + app() + " --documents " + docs + " --screenshot " +
        dir.file("screen.png") + " --screenshot-delay 300 --seconds 280\n"
        "waitlog 'B: \"'\ntap 46 745\nwaitscreen MainMenuViewController\n"
        "tap 760 393\nwaitscreen 'UIAlertView \"Mix your own music\"'\ntap 580 412\nwaitscreen iPodImporterViewController\n"
        "waitpixels 300 425 32 32 32 378 466 235 236 239\ntap 378 466\n"
        "_shared() { " + inLibrary + "'>4-shared<'; }\nwaitfor 'the copied file in the library' _shared\n"
        "tapuntil 508 185 'popover closed: '\n"
        "tap 760 393\nwaitscreen 'UIAlertView \"Mix your own music\"'\ntap 580 412\nwaitscreen iPodImporterViewController\n"
        "waitpixels 300 425 32 32 32 378 526 235 236 239\necho fresh\n"
        "tap 378 526\nwaitscreen DesktopTransferViewController\nwaitlog 'Desktop-transfer server listening on port'\n"
        "port=$(grep -o 'Desktop-transfer server listening on port [0-9]*' $LOG | tail -1 | awk '{print $NF}')\n"
        "for f in Sent.wav Sent.xml; do curl -s -S -m 60 -o /dev/null -F \"file=@" + dir.path() +
        "/$f;filename=$f\" http://127.0.0.1:$port/ || fail \"upload of $f\"; done\n"
        "_sent() { " + inLibrary + "'>Sent Over<'; }\nwaitfor 'the sent track in the library' _sent\necho sent\n"
        "screenshot\n";
    std::string out;
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out;
    EXPECT_NE(out.find("fresh"), std::string::npos) << out;
    std::string xml;
    ASSERT_EQ(qvtest::runCommand("plistutil -i " + docs + "/playlists.bin -o -", &xml), 0);
    EXPECT_NE(xml.find("<string>4-shared</string>"), std::string::npos);
    EXPECT_NE(xml.find("<string>Sent Over</string>"), std::string::npos);
    EXPECT_NE(xml.find("<string>Desk</string>"), std::string::npos);
    // The song sent was imported: its audio is the track's, under the track's own name.
    EXPECT_FALSE(std::filesystem::exists(docs + "/tracks/Sent.wav"));
}

// QUORVANE_NULL_AUDIO=1 holds for the headphones mode too: a mixer that connects to the iPad's
// "Use as Headphones" mode makes the receiver's player on the null output, and the sound device
// (SDL's disk driver here, which would write its file) is never opened.
TEST_F(WiringWindowTest, HeadphonesModeHonoursTheNullAudioSwitch) {
    std::string docs = dir.file("docs"), registry = dir.file("registry"), device = dir.file("device.raw");
    std::filesystem::create_directories(registry);
    makeLibrary(docs, {{"1-tone.wav", "10 sine 300 vol 0.3"}});
    // Points of the iPad: the pro DJ screen's Main Menu, the menu's Use as Headphones. One tap, and
    // a wait for the headphones screen it opens (which publishes the service as it appears): taps
    // repeated every half second until the registry entry showed used to reach a busy machine's
    // window after the screen had come up, close its popover (a tap outside it) and so withdraw
    // the service again.
    std::string script = kEnv + "export QUORVANE_NETWORK=lan QV_SERVICE_REGISTRY=" + registry +
                         " SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + device + "\nLOG=" + dir.file("app.log") + "\nlaunch " +
                         app() + " --documents " + docs + " --screenshot " + dir.file("screen.png") +
                         " --screenshot-delay 300 --seconds 280\n"
                         "waitlog 'A: \"'\ntap 46 745\nwaitscreen MainMenuViewController\n"
                         "tap 704 740\nwaitscreen HeadphonesModeController\n"
                         "waitfile '" + registry + "/*.json'\n" + mixerPeer(registry, dir.file("mixer.out")) +
                         "waitlog 'headphones audio output: '\nscreenshot\n";
    std::string out;
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out;
    EXPECT_NE(log().find("headphones audio output: none (null output)"), std::string::npos) << log();
    EXPECT_FALSE(std::filesystem::exists(device)) << "the sound device was opened";
}

// A mixing device that says it closed the link (mixer status 1) a thousand times in one write:
// each status used to open another "Headphones" alert (a thousand stacked, 140 MB more, and
// SIGTERM could not end the window for seconds). The link ends at the first: one alert, the
// packets after it never read, the memory flat (RSS sampled from /proc while what they could
// bring would show), and SIGTERM still ends the window, with status 0.
TEST_F(WiringWindowTest, AMixerClosingTheLinkAThousandTimesOpensOneAlert) {
    std::string docs = dir.file("docs"), registry = dir.file("registry"), peer = dir.file("mixer.out");
    std::filesystem::create_directories(registry);
    makeLibrary(docs, {{"1-tone.wav", "3 sine 300 vol 0.3"}});
    // Points of the iPad: the pro DJ screen's Main Menu, the menu's Use as Headphones.
    std::string script = kEnv + "export QUORVANE_NETWORK=lan QV_SERVICE_REGISTRY=" + registry + "\nLOG=" + dir.file("app.log") +
                         "\nlaunch " + app() + " --documents " + docs + " --seconds 280\n"
                         "waitlog 'A: \"'\ntap 46 745\nwaitscreen MainMenuViewController\n"
                         "tap 704 740\nwaitscreen HeadphonesModeController\nwaitfile '" + registry + "/*.json'\n"
                         "_rss() { awk '/^VmRSS:/ { print $2 }' /proc/$pid/status; }\n"
                         "before=$(_rss)\n" +
                         mixerPeer(registry, peer, "--statuses 1000 --timeout 60") +
                         "waitline " + peer + " '^end'\nwaitscreen 'UIAlertView \"Headphones\"'\n"
                         // Whatever the packets bring shows within a second and a half: the peak.
                         "peak=$before\nfor k in $(seq 15); do r=$(_rss); [ \"$r\" -gt \"$peak\" ] && peak=$r; sleep 0.1; done\n"
                         "echo \"rss-kib $before $peak\"\n"
                         // The end is awaited for a minute, which only a window that never
                         // ends reaches: how soon it ends depends on the machine's load.
                         "kill -TERM $pid\nwaitfor 'end of the window after SIGTERM' _ended\n"
                         "wait $pid\necho \"exit=$?\"\n";
    std::string out;
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out << log();
    EXPECT_EQ(qvtest::readFile(peer), "connected\nsent 1000\nend\n");
    size_t alerts = 0;
    for (const auto& line : lines(log())) alerts += line.find("screen: UIAlertView \"Headphones\"") != std::string::npos;
    EXPECT_EQ(alerts, 1u) << log();
    long before = 0, peak = 0;
    int exitStatus = -1;
    ASSERT_NE(out.find("rss-kib "), std::string::npos) << out;
    std::sscanf(out.c_str() + out.find("rss-kib "), "rss-kib %ld %ld", &before, &peak);
    ASSERT_NE(out.find("exit="), std::string::npos) << out;
    std::sscanf(out.c_str() + out.find("exit="), "exit=%d", &exitStatus);
    std::printf("headphones window: RSS %ld -> %ld KiB\n", before, peak);
    EXPECT_GT(before, 0) << out;
    EXPECT_LT(peak - before, 30 * 1024) << out;
    EXPECT_EQ(exitStatus, 0) << out;
}

// The pro DJ screen's Auto Mix with one track on both decks. Three tracks: deck A's next-track
// (deck A stopped: it loads at once) puts deck B's song on deck A too; with deck A playing, Auto
// Mix refills deck B with the playlist's next song first and then crossfades into it (the status
// lines show deck B's new song playing with the crossfader on deck B; a line may come between the
// crossfader's arrival and deck B's start, so the test waits for both on one line). A library of one
// track: Auto Mix says that there is no other song to mix into, in an alert.
TEST_F(WiringWindowTest, AutoMixWithOneTrackOnBothDecksRefillsOrSaysWhy) {
    // Points of the iPad's pro DJ screen: deck A's play and next-track buttons, the toolbar's
    // Auto Mix (its last item, at the right end), the alert's OK.
    const std::string autoMix = "tap 975 745\n";
    {
        SCOPED_TRACE("three tracks");
        std::string docs = dir.file("three");
        makeLibrary(docs, {{"1-tone.wav", "60 sine 440 vol 0.3"}, {"2-tone.wav", "60 sine 660 vol 0.3"}, {"3-tone.wav", "60 sine 880 vol 0.3"}});
        // Deck A's next-track until deck A holds deck B's song (which song deck B holds depends
        // on the library's start). After each tap the status lines are watched until deck A's
        // song changes (ten seconds at most: a busy window may take a tap late, or lose it, and
        // two loads may then come between two lines), so the loop goes round the songs again.
        std::string script = kEnv + "export QUORVANE_NETWORK=offline\nLOG=" + dir.file("app.log") + "\nlaunch " + app() +
                             " --documents " + docs + " --screenshot " + dir.file("three.png") + " --screenshot-delay 300 --seconds 280\n"
                             "_last() { grep '] A: ' \"$LOG\" | tail -1; }\n"
                             "waitlog 'B: \"'\nb=$(_last | grep -o 'B: \"[^\"]*\"' | cut -d'\"' -f2)\n"
                             "for k in $(seq 8); do _last | grep -q \"A: \\\"$b\\\"\" && break; a=$(_last | grep -o 'A: \"[^\"]*\"')\n"
                             "  tap 201 639; for i in $(seq 100); do _last | grep -qF \"$a\" || break; sleep 0.1; done; done\n"
                             "_last | grep -q \"A: \\\"$b\\\"\" || fail \"deck A never got deck B's song $b\"\n"
                             "tap 160 578\nwaitlog \"A: \\\"$b\\\" .* playing\"\n" + autoMix +
                             "waitlog 'auto-mix: deck B refilled'\n"
                             "QV_WAIT_SEC=$QV_WORK_WAIT_SEC waitlog 'B: [^|]* playing | crossfader 1.00'\n"
                             "_last | grep -q \"B: \\\"$b\\\"\" && fail 'deck B still holds the same song'\n"
                             "screenshot\n";
        std::string out;
        ASSERT_EQ(qvtest::runWindowSession(script, dir.file("three.sh"), &out), 0) << out;
        EXPECT_EQ(log().find("UIAlertView \"Auto Mix\""), std::string::npos) << log();
        EXPECT_EQ(log().find("runtime error"), std::string::npos) << log();
    }
    {
        SCOPED_TRACE("one track");
        std::string docs = dir.file("one");
        makeLibrary(docs, {{"1-tone.wav", "60 sine 440 vol 0.3"}});
        std::string script = kEnv + "export QUORVANE_NETWORK=offline\nLOG=" + dir.file("app.log") + "\nlaunch " + app() +
                             " --documents " + docs + " --screenshot " + dir.file("one.png") + " --screenshot-delay 300 --seconds 280\n"
                             "waitlog 'A: \"1-tone\"'\ntap 160 578\nwaitlog 'A: \"1-tone\" .* playing'\n" + autoMix +
                             "waitscreen 'UIAlertView \"Auto Mix\"'\nscreenshot\n";
        std::string out;
        ASSERT_EQ(qvtest::runWindowSession(script, dir.file("one.sh"), &out), 0) << out;
        EXPECT_NE(log().find("auto-mix: no other song in the playlist to mix into from deck A"), std::string::npos) << log();
        EXPECT_EQ(log().find("auto-mixing"), std::string::npos) << log();
    }
}

// Two windows of the application on one screen: one in headphones mode (main menu -> Use as
// Headphones) with its null output captured (QUORVANE_NULL_AUDIO_CAPTURE: the headphones' audio
// lands in "<capture>.headphones.wav"), and a DJ that connects to it from the pro DJ screen's
// headphones button and plays the cued deck (deck B, a 1000 Hz tone, faded out by the crossfader
// on deck A's side). The headphones window's capture holds that tone.
TEST_F(WiringWindowTest, TheCuedDeckIsHeardInTheHeadphonesWindowsCapture) {
    std::string djDocs = dir.file("dj"), hpDocs = dir.file("hp"), registry = dir.file("registry");
    std::string capture = dir.file("hp-mix.wav"), hpCapture = dir.file("hp-mix.headphones.wav");
    std::string hpLog = dir.file("hp.log"), djLog = dir.file("app.log");
    std::filesystem::create_directories(registry);
    makeLibrary(djDocs, {{"1-tone.wav", "120 sine 440 vol 0.5"}, {"2-cue.wav", "120 sine 1000 vol 0.5"}});
    makeLibrary(hpDocs, {{"1-tone.wav", "10 sine 300 vol 0.3"}});
    const std::string tone = qvtest::python() + " " + tools() + "/tone_in_wav.py";
    // The headphones window first: the iPad's Main Menu, its Use as Headphones; the window is
    // then moved aside (there is no window manager: the DJ's window opens over it at the origin,
    // and the DJ's taps lie outside the corner the two share).
    std::string script = kEnv + "export QUORVANE_NETWORK=lan QV_SERVICE_REGISTRY=" + registry + "\nLOG=" + hpLog +
                         "\nlaunch env QUORVANE_NULL_AUDIO_CAPTURE=" + capture + " " + app() + " --documents " + hpDocs +
                         " --seconds 280\nhp=$pid\nhpW=$W\ntrap 'kill $hp ${dj:-} 2>/dev/null' EXIT\n"
                         "waitlog 'A: \"'\ntap 46 745\nwaitscreen MainMenuViewController\n"
                         "tap 704 740\nwaitscreen HeadphonesModeController\nwaitfile '" + registry + "/*.json'\n"
                         "xdotool windowmove $hpW 1150 950\n"
                         // The DJ: its window is the other one of that name.
                         "LOG=" + djLog + "\nlaunch " + app() + " --documents " + djDocs + " --seconds 280\ndj=$pid\n"
                         "_djwindow() { W=$(xdotool search --onlyvisible --name Quorvane | grep -vx \"$hpW\" | head -1); [ -n \"$W\" ]; }\n"
                         "waitfor 'the DJ window' _djwindow\n"
                         // Deck B plays; the headphones button; the found device's row (tapped again only
                         // when ten seconds bring no player on the headphones side).
                         "waitlog 'B: \"'\ntap 864 578\nwaitlog 'B: .* playing'\n"
                         "tap 246 745\nwaitscreen ConnectToHeadphonesController\n"
                         "_player() { grep -q 'headphones audio output: none' " + hpLog + "; }\n"
                         "for i in 1 2 3 4 5 6; do tap 246 303; for j in $(seq 100); do _player && break 2; sleep 0.1; done; done\n"
                         "_player || fail 'no headphones player in the headphones window'\n"
                         // Two seconds of the tone at the capture's end, as measured below once the window has ended.
                         "_tone() { " + tone + " " + hpCapture + " 1000 2 >/dev/null; }\n"
                         "QV_WAIT_SEC=$QV_WORK_WAIT_SEC waitfor 'the cue tone in the headphones capture' _tone\n"
                         "echo heard\n";
    std::string out;
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out << qvtest::readFile(hpLog);
    EXPECT_NE(out.find("heard"), std::string::npos) << out;
    // Two seconds of the capture's end: the cued deck's tone at its level through the link.
    std::string measured;
    EXPECT_EQ(qvtest::runCommand(tone + " " + hpCapture + " 1000 2", &measured), 0) << measured;
    EXPECT_NE(qvtest::readFile(hpLog).find("headphones audio output: none (null output)"), std::string::npos);
    EXPECT_EQ(qvtest::readFile(hpLog).find("runtime error"), std::string::npos) << qvtest::readFile(hpLog);
    EXPECT_EQ(log().find("runtime error"), std::string::npos) << log();
}

// A party started in the window (main menu -> Start WiFi Party -> Get Started -> Start accepting
// songs) on the address --party-address gives is found by a --party-guest run on the same machine
// through the one-machine registry; the guest's song reaches the DJ's "WiFi Party" playlist with
// the guest's own request inside its package (the DJ serves it back: one "like"). Two more votes
// reach the DJ through the vote route (curl: a dislike and a request for "1-tone"). The library,
// first opened after the party started, shows the party form of its rows (60 points high: the
// second row's grey background reaches y 180) with who sent each song and its votes: "1 request,
// 1 dislike" for "1-tone" (the widest votes text), "1 request" and "Added by Bob" for the guest's
// song, nothing for "2-tone".
TEST_F(WiringWindowTest, APartyStartedInTheWindowIsFoundByAGuest) {
    if (!qvtest::haveProgram("plistutil") || !qvtest::haveProgram("curl")) GTEST_SKIP() << "plistutil or curl missing";
    std::string docs = dir.file("docs"), registry = dir.file("registry"), music = dir.file("music");
    std::string shot = dir.file("screen.png"), served = dir.file("served.txt");
    makeLibrary(docs, {{"1-tone.wav", "30 sine 300 vol 0.3"}, {"2-tone.wav", "30 sine 600 vol 0.3"}});
    std::filesystem::create_directories(registry);
    std::filesystem::create_directories(music);
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 '" + music + "/Guest Song.wav' synth 8 sine 500 vol 0.3"), 0);
    // The DJ's playlist as its party serves it: per song, its title and its like and dislike counts.
    std::string reader = dir.file("served.py");
    {
        std::ofstream py(reader);
        py << "import sys, xml.etree.ElementTree as E\n"
              "root = E.parse(sys.stdin).getroot()\n"
              "for m in root:\n"
              "    print(m.findtext('title'), '|', m.findtext('fileHash'), '|', len(m.findall('likes/like')), len(m.findall('dislikes/dislike')))\n";
    }
    // Points of the iPad: the pro DJ screen's Main Menu, the menu's Start WiFi Party, the party
    // popover's Get Started and Start accepting songs; then a point outside the popover, the
    // menu's Music Library, the library's List segment and its second playlist row (My Playlist,
    // the playlist the party serves).
    std::string script = kEnv + "export QUORVANE_NETWORK=lan QV_SERVICE_REGISTRY=" + registry + "\nLOG=" + dir.file("app.log") +
                         "\nlaunch " + app() + " --documents " + docs + " --party-address 127.0.0.2 --screenshot " + shot +
                         " --screenshot-delay 300 --seconds 280\n"
                         "waitlog 'B: \"'\ntap 46 745\nwaitscreen MainMenuViewController\ntap 760 579\nwaitscreen PartyIntro\n"
                         "tap 377 554\nwaitscreen StartPartyInfo\ntap 377 544\n"
                         "waitlog 'Party server .* listening on 127.0.0.2 port'\n"
                         "QUORVANE_MUSIC_FOLDER=" + music + " " + app() + " --party-guest Bob --documents " + dir.file("guest") +
                         " --seconds 120 > " + dir.file("guest.log") + " 2>&1; echo \"guest $?\"\n"
                         "_landed() { plistutil -i " + docs + "/playlists.bin -o - 2>/dev/null | grep -q '>Guest Song<'; }\n"
                         "waitfor 'the guest song in the library' _landed\n"
                         "URL=http://127.0.0.2:$(grep -o 'listening on 127.0.0.2 port [0-9]*' \"$LOG\" | head -1 | grep -o '[0-9]*$')\n"
                         "H=$(curl -s \"$URL/currentPlaylist\" | " + qvtest::python() + " " + reader + " | grep '^1-tone |' | cut -d'|' -f2 | tr -d ' ')\n"
                         "curl -s -o /dev/null \"$URL/submitRating?itemHash=$H&udid=second-guest&rating=dislike\"\n"
                         "curl -s -o /dev/null \"$URL/submitRating?itemHash=$H&udid=third-guest&rating=like\"\n"
                         "curl -s \"$URL/currentPlaylist\" | " + qvtest::python() + " " + reader + " > " + served + "\n"
                         "tap 800 690\nwaitlog 'popover closed: '\ntap 580 250\nwaitscreen MediaLibraryViewController\n"
                         // The list display: the second playlist row's grey background where a cover stood.
                         "tap 694 42\nPIXEL_TOLERANCE=3 waitpixels 300 130 247 247 247\n"
                         "tap 100 124\nwaitlog 'library shows \"My Playlist\"'\nscreenshot\n";
    std::string out;
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out << qvtest::readFile(dir.file("guest.log"));
    std::string guest = qvtest::readFile(dir.file("guest.log"));
    EXPECT_NE(out.find("guest 0"), std::string::npos) << out << guest;
    EXPECT_NE(guest.find("party: found"), std::string::npos) << guest;
    EXPECT_NE(guest.find("queue done: 1 of 1 songs sent"), std::string::npos) << guest;
    EXPECT_NE(guest.find("\"Guest Song\" - Unknown Artist | Added by Bob | 1 request"), std::string::npos) << guest;
    // Title | hash | likes dislikes, as the DJ serves them.
    std::vector<std::string> songs = lines(qvtest::readFile(served));
    ASSERT_EQ(songs.size(), 3u) << qvtest::readFile(served);
    auto votes = [&](const std::string& title) {
        for (const auto& l : songs)
            if (l.rfind(title + " |", 0) == 0) return l.substr(l.rfind('|') + 2);
        return std::string("(not served)");
    };
    EXPECT_EQ(votes("1-tone"), "1 1");
    EXPECT_EQ(votes("2-tone"), "0 0");
    EXPECT_EQ(votes("Guest Song"), "1 0") << "the request inside the guest's song package";

    // The screenshot: the rows' backgrounds, and the dark (text) pixel columns of each row's votes
    // and sender labels (x0 y0 x1 y1; rows of 60 points from y 64).
    std::string counter = dir.file("rows.py");
    {
        std::ofstream py(counter);
        py << "import sys\nfrom PIL import Image\n"
              "im = Image.open(sys.argv[1]).convert('RGB')\n"
              "for p in [(300, 130), (300, 180), (300, 190)]:\n"
              "    print(im.getpixel(p)[0])\n"
              "for x0, y0, x1, y1 in [(500, 94, 760, 122), (500, 154, 760, 182), (500, 214, 760, 242), (68, 94, 488, 122), (68, 214, 488, 242)]:\n"
              "    print(sum(1 for x in range(x0, x1) if any(max(im.getpixel((x, y))) < 160 for y in range(y0, y1))))\n";
    }
    std::string counts;
    ASSERT_EQ(qvtest::runCommand(qvtest::python() + " " + counter + " " + shot, &counts), 0) << counts;
    std::vector<std::string> n = lines(counts);
    ASSERT_EQ(n.size(), 8u) << counts;
    EXPECT_NEAR(std::stoi(n[0]), 247, 2) << "the second row's background (white 0.97)";
    EXPECT_NEAR(std::stoi(n[1]), 247, 2) << "the second row is 60 points high";
    EXPECT_EQ(std::stoi(n[2]), 255) << "the third row starts at y 184";
    const int likesA = std::stoi(n[3]), likesB = std::stoi(n[4]), likesGuest = std::stoi(n[5]);
    EXPECT_GT(likesGuest, 20) << "\"1 request\" on the guest's song";
    EXPECT_GT(likesA, likesGuest + 20) << "\"1 request, 1 dislike\" on 1-tone";
    EXPECT_EQ(likesB, 0) << "no votes on 2-tone";
    EXPECT_EQ(std::stoi(n[6]), 0) << "the DJ's own song names no sender";
    EXPECT_GT(std::stoi(n[7]), 20) << "\"Added by Bob\"";
    EXPECT_EQ(log().find("runtime error"), std::string::npos) << log();
}

// A guest in the window (iPhone: the home menu's share-music row, Get Started, the party found,
// Party Playlist) votes with the buttons of the DJ's playlist: Request on the first song, Dislike
// on the second. Each vote reaches the DJ (a headless run serving its party on 127.0.0.2): its
// playlist, read with curl, then holds the guest's like and dislike. Before, the taps went to the
// table and no vote left the guest.
TEST_F(WiringWindowTest, TheGuestPlaylistsRequestAndDislikeButtonsReachTheDJ) {
    if (!qvtest::haveProgram("curl")) GTEST_SKIP() << "curl missing";
    std::string docs = dir.file("docs"), registry = dir.file("registry"), music = dir.file("music");
    makeLibrary(docs, {{"1-tone.wav", "20 sine 300 vol 0.3"}, {"2-tone.wav", "20 sine 600 vol 0.3"}});
    std::filesystem::create_directories(registry);
    // A device with a music library can send songs: its home menu offers the party as a guest.
    std::filesystem::create_directories(music);
    // Per song the DJ serves: its title and its like and dislike counts.
    std::string reader = dir.file("served.py");
    {
        std::ofstream py(reader);
        py << "import sys, xml.etree.ElementTree as E\n"
              "root = E.parse(sys.stdin).getroot()\n"
              "print(' '.join('%s:%d/%d' % (m.findtext('title'), len(m.findall('likes/like')), len(m.findall('dislikes/dislike'))) for m in root))\n";
    }
    // Points of the iPhone: the home menu's share-music row, "Get Started", the party's row, the
    // song screen's "Party Playlist"; in the playlist, the first row's Request and the second
    // row's Dislike (rows of 80 points from y 108, the buttons at the rows' right).
    std::string script = kEnv + "export QUORVANE_NETWORK=offline QV_SERVICE_REGISTRY=" + registry + "\n" +
                         "DISPLAY= WAYLAND_DISPLAY= " + app() + " --headless --documents " + docs +
                         " --party 'Vote Party' --party-address 127.0.0.2 --seconds 280 > " + dir.file("dj.log") + " 2>&1 &\n"
                         "dj=$!\ntrap 'kill $dj 2>/dev/null' EXIT\n"
                         "waitfile '" + registry + "/*.json'\n"
                         "_port() { grep -o 'listening on 127.0.0.2 port [0-9]*' " + dir.file("dj.log") + " | grep -o '[0-9]*$'; }\n"
                         "waitfor 'the DJ listening' _port\nURL=http://127.0.0.2:$(_port)\n"
                         "_served() { curl -s \"$URL/currentPlaylist\" | " + qvtest::python() + " " + reader + " 2>/dev/null | grep -q \"$1\"; }\n"
                         "LOG=" + dir.file("app.log") + "\nQUORVANE_MUSIC_FOLDER=" + music + " launch " + app() + " --iphone --documents " + dir.file("guest") +
                         " --screenshot " + dir.file("screen.png") + " --screenshot-delay 300 --seconds 280\n"
                         "waitscreen StartupView\ntap 100 90\nwaitscreen SendStartupVC\ntap 160 386\nwaitscreen SendDevicePickerVC\n"
                         "waitpixels 300 165 255 255 255\ntap 160 165\nwaitscreen SendPickSongsVC\n"
                         "tap 237 92\nwaitscreen PlaylistBrowserVC\n"
                         // The two rows are listed: the second one's grey background.
                         "PIXEL_TOLERANCE=3 waitpixels 100 260 247 247 247\n"
                         "_served '1-tone:0/0 2-tone:0/0' && echo 'no votes yet'\n"
                         "tap 274 126\nwaitfor 'the request at the DJ' _served '1-tone:1/0 2-tone:0/0'\necho requested\n"
                         "tap 274 234\nwaitfor 'the dislike at the DJ' _served '1-tone:1/0 2-tone:0/1'\necho disliked\n"
                         "screenshot\n";
    std::string out;
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out << "\n--- DJ:\n" << qvtest::readFile(dir.file("dj.log")).substr(0, 3000);
    EXPECT_NE(out.find("no votes yet"), std::string::npos) << out;
    EXPECT_NE(out.find("requested"), std::string::npos) << out;
    EXPECT_NE(out.find("disliked"), std::string::npos) << out;
    EXPECT_EQ(log().find("runtime error"), std::string::npos) << log();
}

// A download preview is heard through the mix's own output and is never recorded with the mix:
// with deck A playing (a 100 Hz tone) and the mix being recorded, the library's Downloads (a
// local fixture web service listing one song whose 20 s preview is a 1000 Hz tone) plays the
// preview; the null output, captured to a WAVE file (QUORVANE_NULL_AUDIO_CAPTURE), holds the
// preview's tone, which stops when the Downloads popover goes (about 2 s after it started, not
// 20 s), and the deck's tone before it (the preview stops the decks); the mix recording holds the
// deck's tone and none of the preview's. Before, previews made no sound at all.
TEST_F(WiringWindowTest, DownloadPreviewsAreHeardAtTheOutputButNotRecorded) {
    std::string docs = dir.file("docs"), service = dir.file("service"), capture = dir.file("output.wav");
    makeLibrary(docs, {{"1-tone.wav", "60 sine 100 vol 0.3"}, {"2-tone.wav", "60 sine 200 vol 0.3"}});
    // The headless run that made the library recorded its own mix: only the window's is wanted.
    ASSERT_EQ(qvtest::runCommand("rm -f " + docs + "/Quorvane.mix.*.wav"), 0);
    // The web service as the built edition names its folder.
    std::string root;
    ASSERT_EQ(qvtest::runCommand(qvtest::python() + " -c \"import plistlib; print(plistlib.load(open('" +
                                     std::string(QV_BINARY_DIR) + "/resources/Info.plist', 'rb'))['RootFolder'], end='')\"",
                                 &root),
              0)
        << root;
    std::filesystem::create_directories(service + "/" + root);
    std::filesystem::create_directories(service + "/preview");
    std::filesystem::create_directories(service + "/audio");
    for (const char* quality : {"high", "low"})
        ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 -b 16 " + service + "/preview/song." + quality +
                                     ".wav synth 20 sine 1000 vol 0.3"),
                  0);
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 -b 16 " + service + "/audio/song.wav synth 5 sine 700 vol 0.3"), 0);
    {
        std::ofstream list(service + "/" + root + "/gpls.ashx");
        list << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<items><item><title>Preview Song</title><artist>Fixture</artist>"
                "<filename>song</filename><filetype>wav</filetype><filehash>hash-song</filehash><url>audio/song.wav</url>"
                "<filesize>882044</filesize><previewlowurl>preview/song.low.wav</previewlowurl>"
                "<previewhighurl>preview/song.high.wav</previewhighurl></item></items>\n";
    }
    // Seconds of each tone in a WAVE file (blocks of 0.1 s whose level at the frequency, one DFT
    // bin, is above 0.05 of full scale): per frequency, the seconds heard and the end of the last
    // block heard; then the file's length.
    std::string tones = dir.file("tones.py");
    {
        std::ofstream py(tones);
        py << "import sys, wave, numpy as np\n"
              "w = wave.open(sys.argv[1])\n"
              "data = np.frombuffer(w.readframes(w.getnframes()), dtype='<i2').reshape(-1, 2)[:, 0] / 32768.0\n"
              "n = 4410\nblocks = len(data) // n\nt = np.arange(n) / 44100.0\n"
              "for f in (1000, 100):\n"
              "    probe = np.exp(-2j * np.pi * f * t)\n"
              "    on = [i for i in range(blocks) if abs(np.dot(data[i * n:(i + 1) * n], probe)) * np.sqrt(2) / n > 0.05]\n"
              "    print(len(on) / 10.0, (on[-1] + 1) / 10.0 if on else 0.0)\n"
              "print(blocks / 10.0)\n";
    }
    // Points of the iPad: deck A's play and the record button, Main Menu, the menu's Music Library,
    // the library's Downloads, the song's preview button in the Downloads popover, a point
    // outside the popover. Two seconds of output are 352800 bytes.
    std::string script = kEnv + qvtest::python() + " " + std::string(QV_SOURCE_DIR) + "/tests/tools/fixture_server.py --root " +
                         service + " > " + dir.file("server.out") + " 2>&1 &\nserver=$!\ntrap 'kill $server 2>/dev/null' EXIT\n"
                         "waitline " + dir.file("server.out") + " '^[0-9]'\n"
                         "export QUORVANE_SERVICE_URL=http://127.0.0.1:$(head -1 " + dir.file("server.out") + ")/\n"
                         "export QUORVANE_NETWORK=online QUORVANE_NULL_AUDIO_CAPTURE=" + capture + "\nLOG=" + dir.file("app.log") +
                         "\nlaunch " + app() + " --documents " + docs + " --screenshot " + dir.file("screen.png") +
                         " --screenshot-delay 300 --seconds 280\n"
                         "waitlog 'B: \"'\ntap 160 578\nwaitlog 'A: .* playing'\ntap 190 745\n"
                         "waitbytes '" + docs + "/Quorvane.mix.*.wav' 352800\n"
                         "tap 46 745\nwaitscreen MainMenuViewController\ntap 580 250\nwaitscreen MediaLibraryViewController\n"
                         "tap 975 745\nwaitlog 'downloads list: 1 new'\n"
                         "tap 886 432\nwaitlog 'preview playing: song.preview.wav (20.0 s)'\n"
                         "n=$(stat -c %s " + capture + ")\nwaitbytes " + capture + " $((n + 352800))\n"
                         "tap 300 500\nwaitlog 'preview stopped'\n"
                         "n=$(stat -c %s " + capture + ")\nwaitbytes " + capture + " $((n + 352800))\nscreenshot\n";
    std::string out;
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out;
    auto measure = [&](const std::string& wav) {
        std::string text;
        EXPECT_EQ(qvtest::runCommand(qvtest::python() + " " + tones + " " + wav, &text), 0) << text;
        std::vector<double> v;
        std::istringstream in(text);
        for (double x; in >> x;) v.push_back(x);
        if (v.size() != 5u) ADD_FAILURE() << wav << ": " << text;
        v.resize(5, -1);
        return v;  // preview seconds, preview end, deck seconds, deck end, length
    };
    std::vector<double> heard = measure(capture);
    EXPECT_GT(heard[0], 1.0) << "the preview at the output";
    EXPECT_LT(heard[0], 15.0) << "the preview went on after the screen went";
    EXPECT_LT(heard[1], heard[4] - 1.5) << "the output after the screen went";
    EXPECT_GT(heard[2], 1.0) << "the deck at the output";
    std::string files;
    ASSERT_EQ(qvtest::runCommand("ls " + docs + "/Quorvane.mix.*.wav", &files), 0) << log();
    std::vector<double> recorded = measure(lines(files).front());
    EXPECT_EQ(recorded[0], 0.0) << "the preview in the mix recording";
    EXPECT_GT(recorded[2], 1.0) << "the deck in the mix recording";
    EXPECT_EQ(log().find("runtime error"), std::string::npos) << log();
}

// A new user's library (an empty documents folder, filled with the built-in demo tracks by the
// headless run) shows the demo tracks on the pro DJ screen with their loudness bars and waveforms,
// made at build time by the application's own analysis: the screenshot shows the loudness colour
// (0, 115, 255) in both decks' bars and in the waveform between the turntables. Before, those
// places were dark: the demo tracks had no images.
TEST_F(WiringWindowTest, ANewUsersDemoTracksShowTheirWaveformsAndLoudnessBars) {
    std::string docs = dir.file("docs"), shot = dir.file("screen.png");
    makeLibrary(docs, {});
    EXPECT_NE(qvtest::readFile(docs + "/playlists.bin").find("quorvane_demo_night_drive"), std::string::npos);
    // Pixels of the loudness colour in each region (x0 y0 x1 y1), counted with PIL in a file or,
    // with "grab WINDOW", on the screen until each region shows enough of them: the bars and the
    // waveform are drawn a moment after the deck logs its track, later on a busy machine.
    std::string counter = dir.file("count.py");
    {
        std::ofstream py(counter);
        py << "import subprocess, sys\nfrom PIL import Image, ImageGrab\n"
              "regions = [(10, 104, 370, 130), (655, 104, 1015, 130), (395, 105, 630, 295)]\n"
              "wanted = [1000, 1000, 5000]\n"
              "def counts(im):\n"
              "    return [sum(1 for x in range(x0, x1) for y in range(y0, y1)\n"
              "                if (lambda p: p[2] > 200 and p[0] < 80 and 60 < p[1] < 180)(im.getpixel((x, y))))\n"
              "            for x0, y0, x1, y1 in regions]\n"
              "if sys.argv[1] == 'grab':\n"
              "    out = subprocess.run(['xdotool', 'getwindowgeometry', '--shell', sys.argv[2]], capture_output=True, text=True).stdout\n"
              "    g = dict(line.split('=', 1) for line in out.split() if '=' in line)\n"
              "    x, y = int(g['X']), int(g['Y'])\n"
              "    im = ImageGrab.grab(bbox=(x, y, x + int(g['WIDTH']), y + int(g['HEIGHT']))).convert('RGB')\n"
              "    sys.exit(0 if all(c > w for c, w in zip(counts(im), wanted)) else 1)\n"
              "for c in counts(Image.open(sys.argv[1]).convert('RGB')):\n"
              "    print(c)\n";
    }
    std::string script = kEnv + "export QUORVANE_NETWORK=offline\nLOG=" + dir.file("app.log") + "\nlaunch " + app() +
                         " --documents " + docs + " --screenshot " + shot + " --screenshot-delay 300 --seconds 120\n"
                         "waitlog 'B: \"'\n"
                         "_drawn() { " + qvtest::python() + " " + counter + " grab \"$W\" 2>/dev/null; }\n"
                         "waitfor 'the loudness colour in both bars and the waveform' _drawn\nscreenshot\n";
    std::string out;
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out << log();
    std::string counts;
    ASSERT_EQ(qvtest::runCommand(qvtest::python() + " " + counter + " " + shot, &counts), 0) << counts;
    std::vector<std::string> n = lines(counts);
    ASSERT_EQ(n.size(), 3u) << counts;
    // Deck A's and deck B's loudness bars (each region 9360 pixels), the waveform (44650).
    EXPECT_GT(std::stoi(n[0]), 1000) << "deck A's loudness bar";
    EXPECT_GT(std::stoi(n[1]), 1000) << "deck B's loudness bar";
    EXPECT_GT(std::stoi(n[2]), 5000) << "the waveform";
    EXPECT_EQ(log().find("runtime error"), std::string::npos) << log();
}

// A music-video playlist plays each video for the video's own length: "My Clips" (stored in
// "videos/videos.dat", written with python3 plistlib) holds a 2 s and a 4 s video; Play in the
// video library's playlist commands starts the first, the second follows about 2 s later and the
// first again about 4 s after that (the log's times), never after the stand-in's fixed 30 s.
// The desktop's browser is a stand-in script on PATH that writes down the addresses it is given.
TEST_F(WiringWindowTest, MusicVideosMoveOnWhenTheirOwnLengthHasPassed) {
    std::string docs = dir.file("docs"), bin = dir.file("bin"), opened = dir.file("opened.txt");
    makeLibrary(docs, {});  // the demo tracks: the window opens on the pro DJ screen
    std::filesystem::create_directories(docs + "/videos");
    std::filesystem::create_directories(bin);
    {
        std::ofstream open(bin + "/xdg-open");
        open << "#!/bin/sh\necho \"$1\" >> '" << opened << "'\n";
    }
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    std::string out;
    ASSERT_EQ(qvtest::runCommand(qvtest::python() +
                                     " -c \"import datetime, plistlib, sys\n"
                                     "v = lambda i, t, d: {'videoId': i, 'title': t, 'description': '', 'category': 'Music', 'duration': d,\n"
                                     "                     'viewsCount': 0, 'favesCount': 0, 'numRates': 0, 'rating': 0.0}\n"
                                     "root = {'c': datetime.datetime(2026, 1, 1),\n"
                                     "        'a': [v('clipAAAAAA1', 'First Clip', 2), v('clipBBBBBB2', 'Second Clip', 4)],\n"
                                     "        'b': [{'name': 'My Clips', 'desc': 'two short clips', 'ucreated': True,\n"
                                     "               'videos': ['clipAAAAAA1', 'clipBBBBBB2']}]}\n"
                                     "open(sys.argv[1], 'wb').write(plistlib.dumps(root, fmt=plistlib.FMT_BINARY))\" " +
                                     docs + "/videos/videos.dat 2>&1",
                                 &out),
              0)
        << out;
    // Points of the iPad's screens: the pro DJ screen's Main Menu, the menu's Music Videos, the
    // offline alert's OK, the "My Clips" shelf item and its commands' Play.
    std::string script = kEnv + "export QUORVANE_NETWORK=offline PATH=" + bin + ":$PATH\nLOG=" + dir.file("app.log") +
                         "\nlaunch " + app() + " --documents " + docs + " --screenshot " + dir.file("screen.png") +
                         " --screenshot-delay 300 --seconds 200\n"
                         "waitlog 'B: \"'\ntap 46 745\nwaitscreen MainMenuViewController\ntap 760 517\n"
                         "waitscreen VLibViewController\nwaitscreen 'UIAlertView \"Cannot connect to the Internet\"'\n"
                         "tap 511 426\nwaitlog 'alert closed: \"Cannot connect to the Internet\"'\ntapuntil 144 160 'screen: CommandsController'\ntap 50 287\n"
                         "waitlog 'video player: \"First Clip\"'\nwaitlog 'video player: \"Second Clip\"'\n"
                         "waitlog 'video player: \"First Clip\"' 2\nscreenshot\n";
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out;
    // The seconds of the day at which each video started, in order.
    std::vector<std::pair<std::string, double>> starts;
    for (const std::string& line : lines(log())) {
        size_t at = line.find("video player: \"");
        if (at == std::string::npos || line.size() < 12) continue;
        double sec = std::stod(line.substr(0, 2)) * 3600 + std::stod(line.substr(3, 2)) * 60 + std::stod(line.substr(6, 6));
        size_t end = line.find('"', at + 15);
        starts.emplace_back(line.substr(at + 15, end - at - 15), sec);
    }
    ASSERT_GE(starts.size(), 3u) << log();
    EXPECT_EQ(starts[0].first, "First Clip");
    EXPECT_EQ(starts[1].first, "Second Clip");
    EXPECT_EQ(starts[2].first, "First Clip");
    double first = starts[1].second - starts[0].second, second = starts[2].second - starts[1].second;
    // Each at least its own length; well under the stand-in's 30 s, with room for a slow machine.
    EXPECT_GE(first, 1.9) << log();
    EXPECT_LT(first, 15.0) << log();
    EXPECT_GE(second, 3.9) << log();
    EXPECT_LT(second, 17.0) << log();
    EXPECT_GT(second, first);
    // Each video's address went to the desktop's browser.
    std::string addresses = qvtest::readFile(opened);
    EXPECT_NE(addresses.find("clipAAAAAA1"), std::string::npos) << addresses;
    EXPECT_NE(addresses.find("clipBBBBBB2"), std::string::npos) << addresses;
}

// The iPad settings popover's Volume slider dragged slowly from full volume to the middle of its
// track while deck A plays a steady tone: the output captured by the null audio device
// (QUORVANE_NULL_AUDIO_CAPTURE) falls to about half its level. Before, the drag did not move the
// slider (the table took it) and the level stayed.
TEST_F(WiringWindowTest, TheSettingsVolumeSliderSetsTheLevelHeard) {
    std::string docs = dir.file("docs"), capture = dir.file("output.wav"), mark = dir.file("mark");
    makeLibrary(docs, {{"1-tone.wav", "90 sine 440 vol 0.4"}, {"2-tone.wav", "90 sine 220 vol 0.4"}});
    // The slider's thumb at full volume and a slow drag of it to the track's middle.
    std::string drag = "xdotool mousemove --window $W 921 227; sleep 0.2; xdotool mousedown 1; ";
    for (int x = 916; x >= 821; x -= 5) drag += "xdotool mousemove --window $W " + std::to_string(x) + " 227; sleep 0.03; ";
    drag += "sleep 0.2; xdotool mouseup 1\n";
    // One second of output is 176400 bytes.
    std::string script = kEnv + "export QUORVANE_NULL_AUDIO_CAPTURE=" + capture + "\nLOG=" + dir.file("app.log") +
                         "\nlaunch " + app() + " --documents " + docs + " --screenshot " + dir.file("screen.png") +
                         " --screenshot-delay 300 --seconds 280\n"
                         "waitlog 'B: \"'\ntap 160 578\nwaitlog 'A: .* playing'\n"
                         "n=$(stat -c %s " + capture + ")\nwaitbytes " + capture + " $((n + 352800))\n"
                         "tap 831 745\nwaitscreen SettingsViewController\n"
                         "stat -c %s " + capture + " > " + mark + "\n" + drag +
                         "n=$(stat -c %s " + capture + ")\nwaitbytes " + capture + " $((n + 352800))\nscreenshot\n";
    std::string out;
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out;
    // The RMS level of the second before the drag and of the last second.
    std::string levels;
    ASSERT_EQ(qvtest::runCommand(qvtest::python() + " -c \"import sys, wave, numpy as np\n"
                                 "w = wave.open(sys.argv[1]); d = np.frombuffer(w.readframes(w.getnframes()), dtype='<i2')"
                                 ".astype(float) / 32768\n"
                                 "m = (int(open(sys.argv[2]).read()) - 44) // 2\n"
                                 "rms = lambda a: float(np.sqrt(np.mean(a * a)))\n"
                                 "print(rms(d[m - 88200:m]), rms(d[-88200:]))\" " +
                                     capture + " " + mark,
                                 &levels),
              0)
        << levels;
    std::istringstream in(levels);
    double before = 0, after = 0;
    in >> before >> after;
    EXPECT_GT(before, 0.1) << levels;  // the tone heard at full volume (RMS about 0.2)
    EXPECT_LT(after, before * 0.7) << levels << log();
    EXPECT_GT(after, before * 0.3) << levels << log();
}

// Headphones mode from the iPad menu: its volume slider shows the output volume (its thumb at the
// right end, full volume; before, it sat at 0, bound to nothing) and follows a drag to the middle
// of its track.
TEST_F(WiringWindowTest, TheHeadphonesModeVolumeSliderShowsAndTakesTheOutputVolume) {
    std::string docs = dir.file("docs");
    makeLibrary(docs, {{"1-tone.wav", "20 sine 440 vol 0.4"}, {"2-tone.wav", "20 sine 220 vol 0.4"}});
    // The popover stands left of the menu's Use as Headphones button.
    std::string drag = "xdotool mousemove --window $W 546 718; sleep 0.2; xdotool mousedown 1; ";
    for (int x = 541; x >= 436; x -= 5) drag += "xdotool mousemove --window $W " + std::to_string(x) + " 718; sleep 0.03; ";
    drag += "sleep 0.2; xdotool mouseup 1\n";
    // The slider's thumb is white; the track beyond it light grey, before it blue.
    std::string script = kEnv + "export QUORVANE_NETWORK=online QV_SERVICE_REGISTRY=" + dir.file("registry") +
                         "\nLOG=" + dir.file("app.log") + "\nlaunch " + app() + " --documents " + docs + " --screenshot " +
                         dir.file("screen.png") + " --screenshot-delay 300 --seconds 280\n"
                         "waitlog 'B: \"'\ntap 46 745\nwaitscreen MainMenuViewController\n"
                         "tap 704 740\nwaitscreen HeadphonesModeController\n"
                         "waitpixels 546 718 255 255 255 434 718 25 102 230\n" + drag +
                         "waitpixels 434 718 255 255 255 521 718 217 217 217\nscreenshot\n";
    std::string out;
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out << log();
}

// Every transition sample a mix can choose (taken in turn: QUORVANE_MIX_SAMPLES_FROM), by the
// screens' buttons: the pro DJ screen's Auto Mix seven times, then the Auto DJ screen's Mix seven
// times, each tap once the last transition has handed over. The playlist (three tracks without a
// BPM, so that every mix goes through a sample) makes every second mix find the playing track on
// the other deck, which is refilled first: every sample comes both ways, by Mix and by Auto Mix.
// Then auto-mix on its own mixes once more into a deck that holds the playing track (refilled
// first, as Mix does). The capture of what is heard has no run of silence of 50 ms or more before
// a deck's tone: the deck comes in where the sample's sound ends.
TEST_F(WiringWindowTest, EveryTransitionSampleOfMixHandsOverWhereItsSoundEnds) {
    const std::string docs = dir.file("docs"), capture = dir.file("capture.wav");
    std::filesystem::create_directories(docs);
    std::string out;
    // Auto-mix on, with fades of a second: its own mix comes 11 s into a 12 s track, well after the
    // taps, however busy the machine.
    ASSERT_EQ(qvtest::runCommand(qvtest::python() + " -c \"import plistlib; plistlib.dump({'autoMixOn': True, 'autoMixDur': 1.0}, open('" +
                                     docs + "/data.bin', 'wb'), fmt=plistlib.FMT_BINARY)\" 2>&1",
                                 &out),
              0)
        << out;
    makeLibrary(docs, {{"01 one.wav", "12 sine 330 vol 0.3"}, {"02 two.wav", "12 sine 440 vol 0.3"}, {"03 three.wav", "12 sine 550 vol 0.3"}});
    ASSERT_EQ(qvtest::runCommand(qvtest::python() + " " + tools() + "/set_playlist.py --bpm 0 '" + docs +
                                     "' 'My Playlist' '01 one' '01 one' '02 two' '03 three' '03 three' '01 one' '02 two' "
                                     "'02 two' '03 three' 2>&1",
                                 &out),
              0)
        << out;
    // Points of the iPad: deck A's play and the toolbar's Auto Mix on the pro DJ screen, its Main
    // Menu, the menu's Music Player (the Auto DJ screen) and that screen's Mix. A tap lost to a
    // busy window is tapped again (Mix during a transition sample does nothing).
    const std::string handOver = "waitlog 'transition sample \".*\" over: deck'";
    std::string script = kEnv + "export QUORVANE_NETWORK=offline QUORVANE_MIX_SAMPLES_FROM=0\nLOG=" + dir.file("app.log") +
                         "\nlaunch env QUORVANE_NULL_AUDIO_CAPTURE=" + capture + " " + app() + " --documents " + docs +
                         " --screenshot " + dir.file("mix.png") + " --screenshot-delay 300 --seconds 280\n"
                         "waitlog 'B: \"'\ntap 160 578\nwaitlog 'A: .* playing'\n"
                         "for i in 1 2 3 4 5 6 7; do tapuntil 975 745 'auto-mix: transition sample'; " + handOver + "; done\n"
                         "tap 46 745\nwaitscreen MainMenuViewController\ntap 580 208\nwaitscreen AutoDJViewController\n"
                         "for i in 1 2 3 4 5 6 7; do tapuntil 26 745 'auto-mix: transition sample'; " + handOver + "; done\n"
                         "mark\nQV_WAIT_SEC=$QV_WORK_WAIT_SEC " + handOver + "\n"
                         // A status line later, the incoming deck has been heard for a while.
                         "mark\nwaitlog '^\\[.*crossfader'\nscreenshot\n";
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out;
    std::string ways;
    ASSERT_EQ(qvtest::runCommand(qvtest::python() + " " + tools() + "/transition_ways.py '" + dir.file("app.log") + "'", &ways), 0)
        << ways;
    std::vector<std::string> seen = lines(ways);
    ASSERT_GE(seen.size(), 16u) << ways << log();
    std::set<std::string> taps(seen.begin(), seen.begin() + 14), expected;
    for (const char* name : {"Spinback and mix (short)", "Spinback and mix (medium)", "Spinback and mix (long)",
                             "Touch record and mix (short)", "Touch record and mix (medium)", "Touch record and mix (long)",
                             "Drum roll mix"})
        for (const char* way : {"|refill", "|direct"}) expected.insert(std::string(name) + way);
    EXPECT_EQ(taps, expected) << ways;
    EXPECT_EQ(seen[14], "Spinback and mix (short)|refill") << ways << log();
    std::string gaps;
    ASSERT_EQ(qvtest::runCommand(qvtest::python() + " " + tools() + "/handover_gaps.py '" + capture + "' 50 330 440 550", &gaps), 0)
        << gaps;
    EXPECT_NE(gaps.find("gaps 0\n"), std::string::npos) << gaps << log();
    EXPECT_EQ(log().find("runtime error"), std::string::npos) << log();
}

namespace {

// The tracks a listener hears, in order, from the application's status lines: on each line the
// deck on the crossfader's side (A below 0.50, B from it on), when it plays; a track heard on
// lines in a row is told once.
std::vector<std::string> tracksHeard(const std::string& log) {
    std::vector<std::string> heard;
    for (const std::string& line : lines(log)) {
        if (line.empty() || line[0] != '[' || line.find("] A: ") == std::string::npos) continue;
        const size_t b = line.find(" | B: "), x = line.rfind(" | crossfader ");
        if (b == std::string::npos || x == std::string::npos || x < b) continue;
        const char* at = line.c_str() + x + 14;
        if (!std::isdigit(static_cast<unsigned char>(*at))) continue;
        const bool onA = std::strtod(at, nullptr) < 0.5;
        const std::string deck = onA ? line.substr(0, b) : line.substr(b, x - b);
        const size_t open = deck.find('"'), close = deck.rfind('"');
        if (open == close || deck.find(" BPM playing", close) == std::string::npos) continue;
        const std::string title = deck.substr(open + 1, close - open - 1);
        if (heard.empty() || heard.back() != title) heard.push_back(title);
    }
    return heard;
}

// How the DJ's set goes on once deck B is heard and deck A has played its track to the end.
struct SetAfterAManualCrossfade {
    const char* name;
    bool autoMixOn;    // the settings' auto-mix switch
    int aSec, bSec;    // the lengths of the tracks first on decks A and B
    const char* mixes;  // script lines: the two mixes, each waited for until its crossfader ends
    // Deck B's track stands before deck A's in the playlist (2-second, 1-first, 3-third,
    // 4-fourth), instead of after it: the deck whose track ended is refilled from B's entry on,
    // which is followed by its own.
    bool bFirst = false;
};

void PrintTo(const SetAfterAManualCrossfade& set, std::ostream* os) { *os << set.name; }

class AutoMixAfterAManualCrossfadeTest : public WiringWindowTest,
                                         public ::testing::WithParamInterface<SetAfterAManualCrossfade> {};

}  // namespace

// The DJ plays deck A, then deck B, and drags the crossfader to deck B by hand; deck A plays on
// unheard to its end. The next mix (auto-mix's own near deck B's end, or the toolbar's Auto Mix
// with auto-mix off) does not bring deck A's track back: deck A first takes the playlist's next
// entry, and the mix after that reaches the one after it. Heard, by the status lines and by the
// tones of the capture (330, 440, 550 and 660 Hz): the four tracks in the playlist's order, none
// twice.
TEST_P(AutoMixAfterAManualCrossfadeTest, ReachesThePlaylistsNextEntriesNoneTwice) {
    const SetAfterAManualCrossfade& set = GetParam();
    const std::string docs = dir.file("docs"), capture = dir.file("capture.wav");
    std::filesystem::create_directories(docs);
    std::string out;
    // Plain crossfades of a second and a half (no transition samples: tracks without a BPM are
    // never tempo-matched).
    ASSERT_EQ(qvtest::runCommand(qvtest::python() + " -c \"import plistlib; plistlib.dump({'autoMixOn': " +
                                     (set.autoMixOn ? "True" : "False") +
                                     ", 'autoMixDur': 1.5, 'useAutomixSamples': False}, open('" + docs +
                                     "/data.bin', 'wb'), fmt=plistlib.FMT_BINARY)\" 2>&1",
                                 &out),
              0)
        << out;
    makeLibrary(docs, {{"1-first.wav", std::to_string(set.aSec) + " sine 330 vol 0.3"},
                       {"2-second.wav", std::to_string(set.bSec) + " sine 440 vol 0.3"},
                       {"3-third.wav", "6 sine 550 vol 0.3"},
                       {"4-fourth.wav", "16 sine 660 vol 0.3"}});
    ASSERT_EQ(qvtest::runCommand(qvtest::python() + " " + tools() + "/set_playlist.py --bpm 0 " +
                                     (set.bFirst ? "--decks 1 3 '" + docs + "' 'My Playlist' 2-second 1-first"
                                                 : "'" + docs + "' 'My Playlist' 1-first 2-second") +
                                     " 3-third 4-fourth 2>&1",
                                 &out),
              0)
        << out;
    // Points of the iPad's pro DJ screen: the play buttons of decks A and B; the crossfader's
    // knob at deck A's end, dragged past deck B's end.
    std::string script = kEnv + "export QUORVANE_NETWORK=offline\nLOG=" + dir.file("app.log") +
                         "\nlaunch env QUORVANE_NULL_AUDIO_CAPTURE=" + capture + " " + app() + " --documents " + docs +
                         " --screenshot " + dir.file("mix.png") + " --screenshot-delay 300 --seconds 280\n"
                         "_last() { grep '] A: ' \"$LOG\" | tail -1; }\n"
                         "waitlog 'B: \"2-second\"'\ntap 160 578\nwaitlog 'A: \"1-first\" .* playing'\n"
                         "tap 864 578\nwaitlog 'B: \"2-second\" .* playing'\n"
                         "mark; xdotool mousemove --window $W 402 697; sleep 0.2; xdotool mousedown 1\n"
                         "for x in 440 480 520 560 600 640 680; do xdotool mousemove --window $W $x 697; sleep 0.05; done\n"
                         "xdotool mouseup 1\nwaitlog 'crossfader 1.00'\n"
                         "grep -q 'auto-mixing' \"$LOG\" && fail 'a mix began before the crossfader reached deck B'\n"
                         // Deck A stops at its end (the DJ paused nothing).
                         "QV_WAIT_SEC=$QV_WORK_WAIT_SEC waitlog 'A: \"1-first\" .* paused'\n" +
                         set.mixes + "screenshot\n";
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out;
    EXPECT_EQ(tracksHeard(log()), (std::vector<std::string>{"1-first", "2-second", "3-third", "4-fourth"})) << log();
    std::string tones;
    ASSERT_EQ(qvtest::runCommand(qvtest::python() + " " + tools() + "/tones_heard.py '" + capture + "' 330 440 550 660", &tones), 0)
        << tones;
    EXPECT_EQ(tones, "330 440 550 660\n") << log();
    EXPECT_NE(log().find("auto-mix: deck A played its song to the end: it takes the playlist's next other song"), std::string::npos)
        << log();
    EXPECT_EQ(log().find("runtime error"), std::string::npos) << log();
}

// The DJ grabs the crossfader while auto-mix crossfades from deck A into deck B, moves it a little
// and lets go, partway: the mix is theirs. Deck B, heard already, plays on from where it is: no
// status line shows its position back from the one before, through the grab, deck A's end and a
// few seconds on (a mix started again into the heard deck cued it back to its start).
TEST_F(WiringWindowTest, TheCrossfaderTakenDuringAnAutoMixNeverPutsTheIncomingTrackBack) {
    const std::string docs = dir.file("docs");
    std::filesystem::create_directories(docs);
    std::string out;
    // Plain crossfades of six seconds (no transition samples; tracks without a BPM are never
    // tempo-matched): auto-mix's own mix begins six seconds before deck A's end.
    ASSERT_EQ(qvtest::runCommand(qvtest::python() + " -c \"import plistlib; plistlib.dump({'autoMixOn': True, "
                                     "'autoMixDur': 6.0, 'useAutomixSamples': False}, open('" + docs +
                                     "/data.bin', 'wb'), fmt=plistlib.FMT_BINARY)\" 2>&1",
                                 &out),
              0)
        << out;
    makeLibrary(docs, {{"1-first.wav", "12 sine 330 vol 0.3"}, {"2-second.wav", "40 sine 440 vol 0.3"},
                       {"3-third.wav", "20 sine 550 vol 0.3"}});
    ASSERT_EQ(qvtest::runCommand(qvtest::python() + " " + tools() + "/set_playlist.py --bpm 0 '" + docs +
                                     "' 'My Playlist' 1-first 2-second 3-third 2>&1",
                                 &out),
              0)
        << out;
    // Deck A's play button on the iPad's pro DJ screen; the crossfader (deck A's end at x 402) is
    // taken wherever the finger lands on it.
    std::string script = kEnv + "export QUORVANE_NETWORK=offline\nLOG=" + dir.file("app.log") + "\nlaunch " + app() +
                         " --documents " + docs + " --screenshot " + dir.file("mix.png") +
                         " --screenshot-delay 300 --seconds 280\n"
                         "waitlog 'B: \"2-second\"'\ntap 160 578\nwaitlog 'A: \"1-first\" .* playing'\n"
                         "waitlog 'auto-mixing'\n"
                         "xdotool mousemove --window $W 470 697; sleep 0.1; xdotool mousedown 1\n"
                         "for x in 480 490 500; do xdotool mousemove --window $W $x 697; sleep 0.05; done\n"
                         "xdotool mouseup 1\nwaitlog 'the DJ took the crossfader'\nmark\n"
                         "QV_WAIT_SEC=$QV_WORK_WAIT_SEC waitlog 'A: \"1-first\" .* paused'\n"
                         "mark\nwaitlog '^\\[.*B: \"2-second\"' 3\nscreenshot\n";
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out << log();
    const std::string l = log();
    ASSERT_NE(l.find("auto-mix: the DJ took the crossfader: deck A plays out as they left it"), std::string::npos) << l;
    // Deck B's position on every status line from its first heard one on.
    const std::regex deckB("\\| B: \"2-second\" ([0-9]+):([0-9]+\\.[0-9])/.* playing \\|");
    std::vector<double> positions;
    for (const std::string& line : lines(l)) {
        std::smatch m;
        if (line.empty() || line[0] != '[' || !std::regex_search(line, m, deckB)) continue;
        positions.push_back(std::stoi(m[1]) * 60.0 + std::stod(m[2]));
    }
    ASSERT_GE(positions.size(), 6u) << l;
    for (size_t i = 1; i < positions.size(); ++i)
        EXPECT_GE(positions[i], positions[i - 1]) << "line " << i << " of deck B playing\n" << l;
    EXPECT_EQ(l.find("runtime error"), std::string::npos) << l;
}

// After each mix, the deck it went into must hold the playlist's next entry: a mix into another
// track fails at once. The toolbar's Auto Mix (at its right end) mixes now, away from the deck
// the crossfader is at (tapped again when a busy window lost the tap); the refill after a mix
// puts the next entry on the deck faded out. Both ways into the mix, in both orders of the two
// decks' first entries.
constexpr const char* kMixesByAutoMix =
    "mark\nQV_WAIT_SEC=$QV_WORK_WAIT_SEC waitlog 'crossfader 0.00'\n"
    "_last | grep -q 'A: \"3-third\" .* playing' || fail \"the mix went into: $(_last)\"\n"
    "mark\nQV_WAIT_SEC=$QV_WORK_WAIT_SEC waitlog 'crossfader 1.00'\n"
    "_last | grep -q 'B: \"4-fourth\" .* playing' || fail \"the mix went into: $(_last)\"\n";
constexpr const char* kMixesByTheButton =
    "tapuntil 975 745 'played its song to the end\\|auto-mixing\\|crossfader 0.00'\nwaitlog 'crossfader 0.00'\n"
    "_last | grep -q 'A: \"3-third\" .* playing' || fail \"the mix went into: $(_last)\"\n"
    "waitlog 'B: \"4-fourth\"'\ntapuntil 975 745 'auto-mixing\\|crossfader 1.00'\nwaitlog 'crossfader 1.00'\n"
    "_last | grep -q 'B: \"4-fourth\" .* playing' || fail \"the mix went into: $(_last)\"\n";
INSTANTIATE_TEST_SUITE_P(
    Sets, AutoMixAfterAManualCrossfadeTest,
    ::testing::Values(
        // Deck A long enough for the DJ's taps before its own mix would come, on a busy two-core
        // machine too (each tap waits for a status line that shows it); deck B ends after it.
        SetAfterAManualCrossfade{"AutoMixOn", true, 24, 28, kMixesByAutoMix},
        SetAfterAManualCrossfade{"AutoMixTappedWithAutoMixOff", false, 6, 30, kMixesByTheButton},
        SetAfterAManualCrossfade{"AutoMixOnBFirst", true, 24, 28, kMixesByAutoMix, true},
        SetAfterAManualCrossfade{"AutoMixTappedWithAutoMixOffBFirst", false, 6, 30, kMixesByTheButton, true}),
    [](const ::testing::TestParamInfo<SetAfterAManualCrossfade>& info) { return std::string(info.param.name); });

// A set for auto-mix with plain crossfades of a second and a half (no transition samples; tracks
// without a BPM are never tempo-matched): the tracks (file name -> sox synth arguments) in "My
// Playlist" in that order. The main thread is held (QUORVANE_MAIN_STALL_SEC: each SIGUSR2 makes it
// sleep, as a screen doing long work would; with QUORVANE_MAIN_STALL_HOLDS_LIBRARY=1 it holds the
// library's lock meanwhile, as a screen saving or sorting a large library does; both in
// `stallEnv`) from just after deck A's play button (the iPad's pro DJ screen) starts it; `after`
// is the session's end once the stall is over. Answers what the output's capture holds: the tones heard, in order,
// and the silent runs of 50 ms or more between the first sound and the last.
MixThroughAStall WiringWindowTest::mixThroughAStall(const std::vector<std::pair<std::string, std::string>>& tracks,
                                                   const std::string& stallEnv, const std::string& after) {
    const std::string docs = dir.file("docs"), capture = dir.file("capture.wav");
    std::filesystem::create_directories(docs);
    std::string out;
    MixThroughAStall heard;
    if (qvtest::runCommand(qvtest::python() + " -c \"import plistlib; plistlib.dump({'autoMixOn': True, "
                               "'autoMixDur': 1.5, 'useAutomixSamples': False}, open('" + docs +
                               "/data.bin', 'wb'), fmt=plistlib.FMT_BINARY)\" 2>&1",
                           &out) != 0) {
        ADD_FAILURE() << out;
        return heard;
    }
    makeLibrary(docs, tracks);
    std::string names, hz;
    for (const auto& [file, synth] : tracks) {
        names += " " + file.substr(0, file.rfind('.'));
        std::istringstream words(synth);
        std::string length, wave, tone;
        words >> length >> wave >> tone;
        hz += " " + tone;
    }
    if (qvtest::runCommand(qvtest::python() + " " + tools() + "/set_playlist.py --bpm 0 '" + docs + "' 'My Playlist'" +
                               names + " 2>&1",
                           &out) != 0) {
        ADD_FAILURE() << out;
        return heard;
    }
    std::string script = kEnv + "export QUORVANE_NETWORK=offline\nLOG=" + dir.file("app.log") + "\nlaunch env " + stallEnv +
                         " QUORVANE_NULL_AUDIO_CAPTURE=" + capture + " " + app() + " --documents " + docs +
                         " --screenshot " + dir.file("mix.png") +
                         " --screenshot-delay 300 --seconds 280\n"
                         "waitlog 'B: \"" + tracks[1].first.substr(0, tracks[1].first.rfind('.')) +
                         "\"'\ntap 160 578\nwaitlog 'A: \"" + tracks[0].first.substr(0, tracks[0].first.rfind('.')) +
                         "\" .* playing'\n"
                         "kill -USR2 $pid\nwaitlog 'the main thread stalls'\n"
                         "QV_WAIT_SEC=$QV_WORK_WAIT_SEC waitlog \"the main thread's stall is over\"\n" + after + "screenshot\n";
    if (qvtest::runWindowSession(script, dir.file("session.sh"), &out) != 0) {
        ADD_FAILURE() << out << log();
        return heard;
    }
    qvtest::runCommand(qvtest::python() + " " + tools() + "/tones_heard.py '" + capture + "'" + hz, &heard.tones);
    qvtest::runCommand(qvtest::python() + " " + tools() + "/handover_gaps.py '" + capture + "' 50" + hz, &heard.gaps);
    return heard;
}

// The main thread is held from just after deck A starts until two mixes later: auto-mix still
// mixes into deck B, refills deck A with the playlist's next entry and mixes into it, and so on.
// The capture of what is heard holds the four tracks in the playlist's order with no silence
// between the first sound and the last.
TEST_F(WiringWindowTest, TheMixGoesOnWhileTheMainThreadIsHeld) {
    // The stall (22 s) outlasts three tracks of 7 s less their mixes.
    MixThroughAStall heard = mixThroughAStall({{"1-first.wav", "7 sine 330 vol 0.3"},
                                               {"2-second.wav", "7 sine 440 vol 0.3"},
                                               {"3-third.wav", "7 sine 550 vol 0.3"},
                                               {"4-fourth.wav", "40 sine 660 vol 0.3"}},
                                              "QUORVANE_MAIN_STALL_SEC=22", "mark\nwaitlog '^\\[.*crossfader'\n");
    EXPECT_EQ(heard.tones, "330 440 550 660\n") << log();
    EXPECT_NE(heard.gaps.find("silent runs 0\n"), std::string::npos) << heard.gaps << log();
    EXPECT_EQ(log().find("runtime error"), std::string::npos) << log();
}

// The main thread holds the library's lock for 16 s from just after deck A starts: auto-mix mixes
// deck A's 7 s into deck B as due, and the mixer thread goes on feeding deck B (it does not wait
// for the lock to refill deck A, which would leave B without audio once its read-ahead is
// played); deck A takes the playlist's next entry once the library is free. The capture holds A
// then B with no silence between.
TEST_F(WiringWindowTest, TheMixGoesOnWhileTheMainThreadHoldsTheLibrary) {
    MixThroughAStall heard = mixThroughAStall({{"1-first.wav", "7 sine 330 vol 0.3"},
                                               {"2-second.wav", "40 sine 440 vol 0.3"},
                                               {"3-third.wav", "7 sine 550 vol 0.3"}},
                                              "QUORVANE_MAIN_STALL_SEC=16 QUORVANE_MAIN_STALL_HOLDS_LIBRARY=1",
                                              "waitlog 'A: \"3-third\"'\n");
    EXPECT_NE(log().find("stalls for 16.0 s, holding the library"), std::string::npos) << log();
    EXPECT_NE(log().find("the library is busy: deck A takes the playlist's next track once it is free"), std::string::npos)
        << log();
    EXPECT_EQ(heard.tones, "330 440\n") << log();
    EXPECT_NE(heard.gaps.find("silent runs 0\n"), std::string::npos) << heard.gaps << log();
    EXPECT_EQ(log().find("runtime error"), std::string::npos) << log();
}

// The iPad's Use as Headphones stops the mixer while its popover is up; closed by a tap outside
// it (not its Cancel), the popover still gives the mixer back: Play on the pro DJ screen is heard
// (the null output's capture holds deck A's tone) and the status lines go on.
TEST_F(WiringWindowTest, TheHeadphonesPopoverClosedByATapOutsideGivesTheMixerBack) {
    const std::string docs = dir.file("docs"), capture = dir.file("capture.wav");
    makeLibrary(docs, {{"1-tone.wav", "30 sine 440 vol 0.3"}, {"2-tone.wav", "30 sine 660 vol 0.3"}});
    // Points of the iPad: the pro DJ screen's Main Menu and deck A's play; the menu's Use as
    // Headphones and its pro DJ button; a point of the menu's title bar, outside the popover.
    std::string script = kEnv + "export QUORVANE_NETWORK=lan QV_SERVICE_REGISTRY=" + dir.file("registry") +
                         "\nLOG=" + dir.file("app.log") + "\nlaunch env QUORVANE_NULL_AUDIO_CAPTURE=" + capture + " " +
                         app() + " --documents " + docs + " --screenshot " + dir.file("screen.png") +
                         " --screenshot-delay 300 --seconds 280\n"
                         "waitlog 'B: \"'\ntap 46 745\nwaitscreen MainMenuViewController\n"
                         "tap 704 740\nwaitscreen HeadphonesModeController\n"
                         "tap 300 30\nwaitlog 'popover closed: HeadphonesModeController'\n"
                         "tap 580 146\nwaitscreen ProDJViewController\n"
                         "tap 160 578\nwaitlog 'A: \"1-tone\" .* playing'\nmark\nwaitlog 'A: \"1-tone\" 0:0[2-9].* playing'\n"
                         "screenshot\n";
    std::string out;
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out << log();
    std::string tones;
    ASSERT_EQ(qvtest::runCommand(qvtest::python() + " " + tools() + "/tones_heard.py '" + capture + "' 440 660", &tones), 0)
        << tones;
    EXPECT_EQ(tones, "440\n") << log();
    EXPECT_EQ(log().find("runtime error"), std::string::npos) << log();
}

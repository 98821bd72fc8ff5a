// What the built quorvane tells a user in its window (Xvfb, xdotool, --screenshot) when something
// it works with is not as it should be, and what it does about it: no service directory for the
// party's screens, files the documents folder's import passes over, the tracks folder away at the
// start, a music-folder import killed half-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

std::string app() { return std::string(QV_BINARY_DIR) + "/quorvane"; }

// No sound device, no network, no leak report for SDL's video start-up.
const std::string kEnv = "QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline ASAN_OPTIONS=detect_leaks=0 ";

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class UserNoticesWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"xvfb-run", "xdotool", "sox"})
            if (!qvtest::haveProgram(tool)) GTEST_SKIP() << tool << " missing";
        docs = dir.file("docs");
        std::filesystem::create_directories(docs);
    }
    // A headless run over the documents folder (its imports, the built-in tracks).
    void headless(const std::string& seconds = "0") {
        std::string out;
        ASSERT_EQ(qvtest::runCommand(kEnv + app() + " --headless --seconds " + seconds + " --documents " + docs + " 2>&1", &out),
                  0)
            << out;
    }
    // The window with the arguments, its output in app.log; the script ends it (its screenshot,
    // written to the file named shot).
    int window(const std::string& args, const std::string& script, std::string* out, const std::string& env = "",
               const std::string& shot = "screen.png") {
        std::ostringstream text;
        text << "export " << kEnv << env << "\nLOG=" << dir.file("app.log") << "\n"
             << "source '" << QV_SOURCE_DIR << "/tests/tools/ink_wait.sh'\n"
             << "launch " << app() << " --documents " << docs << " --screenshot " << dir.file(shot)
             << " --screenshot-delay 300 " << args << "\n"
             << script << "\n";
        return qvtest::runWindowSession(text.str(), dir.file("session.sh"), out);
    }
    std::string log() { return qvtest::readFile(dir.file("app.log")); }
    qvtest::TempDir dir;
    std::string docs;
};

}  // namespace

// A library whose tracks folder has been moved away (a disk not mounted, a folder tidied up): the
// decks show the tracks' titles with no audio behind them, so the window says at once, on the
// iPad and on the iPhone, in one alert, that the folder is missing and that nothing was changed;
// "playlists.bin" is byte for byte what it was when the window has ended, so the folder put back
// finds every track.
TEST_F(UserNoticesWindowTest, ATracksFolderMovedAwayIsSaidOnceAndNothingIsChanged) {
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 " + docs + "/tone.wav synth 2 sine 440 vol 0.3"), 0);
    headless();
    ASSERT_TRUE(std::filesystem::is_directory(docs + "/tracks"));
    ASSERT_FALSE(std::filesystem::exists(docs + "/tone.wav")) << "the song was not imported";
    std::filesystem::rename(docs + "/tracks", docs + "/tracks.away");
    const std::string library = qvtest::readFile(docs + "/playlists.bin");
    ASSERT_FALSE(library.empty());
    for (const char* device : {"", "--iphone"}) {
        SCOPED_TRACE(*device ? "iPhone" : "iPad");
        std::string out;
        ASSERT_EQ(window(device, "waitscreen 'UIAlertView \"Tracks Folder Missing\"'\nscreenshot", &out), 0) << out << log();
        std::string text = log();
        EXPECT_EQ(occurrences(text, "screen: UIAlertView \"Tracks Folder Missing\""), 1u) << text;
        EXPECT_EQ(qvtest::readFile(docs + "/playlists.bin"), library) << "the library was written while its tracks were away";
        EXPECT_FALSE(std::filesystem::exists(docs + "/tracks")) << "the tracks folder was made anew";
    }
}

// A machine without a running service directory (here the Avahi backend, as on a fresh machine,
// with no system bus to reach a daemon on: nothing is sent on the network). The DJ's party screen,
// once "Start accepting songs" is tapped, says in red that the party could not be announced, why,
// and that it is stopped (its button offers the start again), where it used to show a green "WiFi
// Party Started" that no guest could find. The guest's party list says the search could not run,
// and why, where it used to say "No Devices Found" and blame the WiFi network. Both devices show
// both screens.
TEST_F(UserNoticesWindowTest, WithoutAServiceDirectoryThePartyScreensSaySoAndWhy) {
    const std::string music = dir.file("music");
    std::filesystem::create_directories(music);
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 " + music + "/song.wav synth 1 sine 500"), 0);
    // A local network without the Internet (a party needs the WiFi), a music folder (a guest sends
    // its songs), the Avahi backend and no system bus.
    const std::string env =
        "QUORVANE_NETWORK=lan QUORVANE_MUSIC_FOLDER=" + music + " " + qvtest::NoServiceDirectory::shellAssignments();
    // The iPad's first alert (no Internet) is closed before the menu is tapped.
    const std::string iPadStart = "waitscreen 'UIAlertView \"Cannot connect to the Internet\"'\ntap 512 426\n";
    const std::string red = "200 0 0 255 90 90", green = "0 180 0 110 255 110";
    struct Case {
        const char* what;
        const char* device;
        std::string script;
    } cases[] = {
        {"iPad DJ", "",
         iPadStart + "tap 760 580\nwaitscreen PartyIntro\ntap 378 554\nwaitscreen StartPartyInfo\ntap 378 544\n"
                     "waitlog 'is stopped'\n"
                     "waitink 'the reason in red' 219 567 539 682 " + red + " '$count -ge 300 -a $h -ge 40'\n"
                     "waitink 'no green status' 219 512 539 682 " + green + " '$count -eq 0'\n"},
        {"iPad guest", "",
         iPadStart + "tap 760 622\nwaitscreen SendStartupVC\ntap 378 586\nwaitscreen SendDevicePickerVC\n"
                     "waitscreen 'UIAlertView \"Cannot Search for Parties\"'\n"},
        {"iPhone DJ", "--iphone",
         "waitscreen StartupView\ntap 100 142\nwaitscreen PartyIntro\ntap 160 326\nwaitscreen StartPartyInfo\n"
         "tap 160 316\nwaitlog 'is stopped'\n"
         "waitink 'the reason in red' 10 345 310 470 " + red + " '$count -ge 300 -a $h -ge 40'\n"
         "waitink 'no green status' 10 345 310 470 " + green + " '$count -eq 0'\n"},
        {"iPhone guest", "--iphone",
         "waitscreen StartupView\ntap 100 90\nwaitscreen SendStartupVC\ntap 160 386\nwaitscreen SendDevicePickerVC\n"
         "waitscreen 'UIAlertView \"Cannot Search for Parties\"'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out, shot = std::string(c.what) + ".png";
        for (char& ch : shot)
            if (ch == ' ') ch = '-';
        ASSERT_EQ(window(c.device, c.script + "screenshot", &out, " " + env, shot), 0) << out << log();
        std::string text = log();
        EXPECT_NE(text.find("The local network's service directory (avahi-daemon) is not running."), std::string::npos)
            << text;
        EXPECT_EQ(text.find("No Devices Found"), std::string::npos) << text;
        EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
    }
}

// The documents folder holds a song, a FLAC file and a folder named like a WAVE file. The iPad's
// "Add Your Own Songs" (no music folder: straight to the documents folder's import) and its Import
// bring the song in; the screen's table says, beside "Imported Tune.wav", that the FLAC file and
// the folder were not imported and why, and the log says it once for each however often the
// folder is read. A headless run afterwards says it too, once each; both stay where they are.
// Both used to be passed over without a word.
TEST_F(UserNoticesWindowTest, FilesTheDocumentsImportPassesOverAreSaidWithWhy) {
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 " + docs + "/Tune.wav synth 2 sine 440 vol 0.3 && sox -n -r 44100 -c 2 " +
                                 docs + "/Song.flac synth 2 sine 330 vol 0.3"),
              0);
    std::filesystem::create_directories(docs + "/Live.wav");
    const std::string flacLine = "Not imported: Song.flac: this import takes M4A, MP3, WAV, AIF, AAC and CAF files, not FLAC.";
    const std::string folderLine = "Not imported: Live.wav: it is a folder, not an audio file.";
    const std::string flacLog = "\"Song.flac\" in the documents folder is not imported: this import takes M4A, MP3, WAV, AIF, "
                                "AAC and CAF files, not FLAC";
    const std::string folderLog = "\"Live.wav\" in the documents folder is not imported: it is a folder, not an audio file";
    // The menu's Add Your Own Songs, then the instructions' Import (known by the panel's colours).
    const std::string script =
        "waitscreen 'UIAlertView \"Cannot connect to the Internet\"'\ntap 512 426\n"
        "tap 760 393\nwaitscreen iPodImporterViewController\n"
        "waitpixels 300 425 32 32 32 378 466 235 236 239\ntap 378 466\n"
        "QV_WAIT_SEC=$QV_WORK_WAIT_SEC waitlog 'import screen: Imported Tune.wav'\n"
        // The table's lines: their black text reaches from the left margin across the popover.
        "waitink 'the lines of the table' 225 290 535 400 0 0 0 60 60 60 '$count -ge 600 -a $h -ge 80'\n"
        "screenshot";
    std::string out;
    ASSERT_EQ(window("", script, &out, " QUORVANE_MUSIC_FOLDER="), 0) << out << log();
    std::string text = log();
    EXPECT_EQ(occurrences(text, "import screen: " + flacLine), 1u) << text;
    EXPECT_EQ(occurrences(text, "import screen: " + folderLine), 1u) << text;
    EXPECT_EQ(occurrences(text, flacLog), 1u) << text;
    EXPECT_EQ(occurrences(text, folderLog), 1u) << text;
    EXPECT_FALSE(std::filesystem::exists(docs + "/Tune.wav"));

    std::string headlessLog;
    ASSERT_EQ(qvtest::runCommand(kEnv + app() + " --headless --seconds 0 --documents " + docs + " 2>&1", &headlessLog), 0)
        << headlessLog;
    EXPECT_EQ(occurrences(headlessLog, flacLog), 1u) << headlessLog;
    EXPECT_EQ(occurrences(headlessLog, folderLog), 1u) << headlessLog;
    EXPECT_TRUE(std::filesystem::is_regular_file(docs + "/Song.flac"));
    EXPECT_TRUE(std::filesystem::is_directory(docs + "/Live.wav"));
}

// "Your iPad": a WAVE song of the music folder picked on the iPad is being re-encoded into the
// tracks folder when the application is killed (SIGKILL). The next start removes what the import
// left ("<uuid>.m4a.part", or the unfinished track's files, and its ".staging" mark) and imports
// the song again, the whole way: the tracks folder then holds the song's M4A and no mark, and
// "playlists.bin" (plistutil) lists it under its music-library key. The song used to be lost: the
// clean-up removed the files and nothing imported it again.
TEST_F(UserNoticesWindowTest, AMusicFolderImportKilledHalfWayIsDoneAgainAtTheNextStart) {
    if (!qvtest::haveProgram("plistutil")) GTEST_SKIP() << "plistutil missing";
    const std::string music = dir.file("music"), tracks = docs + "/tracks";
    std::filesystem::create_directories(music);
    // Long enough that its re-encoding takes a noticeable time.
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 " + music + "/Sunrise.wav synth 20 sine 440 vol 0.3"), 0);
    const std::string env = " QUORVANE_MUSIC_FOLDER=" + music;
    // The menu's Add Your Own Songs, "Your iPad", the picker's one song; killed once the import
    // has begun to write into the tracks folder.
    const std::string pick =
        "waitscreen 'UIAlertView \"Cannot connect to the Internet\"'\ntap 512 426\n"
        "tap 760 393\nwaitscreen 'UIAlertView \"Mix your own music\"'\ntap 444 412\n"
        "waitscreen MPMediaPickerController\ntap 300 230\n"
        "waitfile '" + tracks + "/*.staging'\nwaitfile '" + tracks + "/*.m4a*'\n"
        "kill -KILL $pid\nwait $pid\necho \"killed: $?\"";
    std::string out;
    ASSERT_EQ(window("", pick, &out, env), 0) << out << log();
    ASSERT_NE(out.find("killed: 137"), std::string::npos) << out << log();
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(tracks)) left.push_back(e.path().filename().string());
    ASSERT_TRUE(std::any_of(left.begin(), left.end(), [](const std::string& n) { return n.find(".staging") != std::string::npos; }))
        << "the import had ended before the kill";
    std::string xml;
    qvtest::runCommand("plistutil -i " + docs + "/playlists.bin -o - 2>/dev/null", &xml);
    // A music-library song's key: "iPod" and its persistent id.
    const std::regex songKey("<string>iPod[0-9]+</string>");
    ASSERT_FALSE(std::regex_search(xml, songKey)) << "the killed import's track was stored";

    ASSERT_EQ(window("", "QV_WAIT_SEC=$QV_WORK_WAIT_SEC waitlog 'is imported again from the music folder'\nscreenshot", &out, env),
              0)
        << out << log();
    std::string text = log();
    EXPECT_NE(text.find("library: importing \"Sunrise\" from the music folder again: its import was interrupted"),
              std::string::npos)
        << text;
    size_t m4a = 0;
    for (const auto& e : std::filesystem::directory_iterator(tracks)) {
        std::string name = e.path().filename().string();
        EXPECT_EQ(name.find(".staging"), std::string::npos) << name;
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
        if (name.size() > 4 && name.substr(name.size() - 4) == ".m4a") ++m4a;
    }
    EXPECT_EQ(m4a, 1u);
    ASSERT_EQ(qvtest::runCommand("plistutil -i " + docs + "/playlists.bin -o -", &xml), 0);
    EXPECT_NE(xml.find("<string>Sunrise</string>"), std::string::npos) << xml;
    EXPECT_TRUE(std::regex_search(xml, songKey)) << xml;
}

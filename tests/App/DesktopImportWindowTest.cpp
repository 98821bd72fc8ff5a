// The documents folder's import as a DJ meets it in the built quorvane (the window under Xvfb,
// driven with xdotool): mixes this application recorded there, finished or still being recorded,
// stay where they are beside a song of the user's that is imported; read back from outside with
// soxi, cmp and plistutil.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

std::string app() { return std::string(QV_BINARY_DIR) + "/quorvane"; }

// No sound device, no leak report for SDL's video start-up.
const std::string kEnv = "export QUORVANE_NULL_AUDIO=1 ASAN_OPTIONS=detect_leaks=0\n";

std::vector<std::string> mixesIn(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        std::string name = e.path().filename().string();
        if (name.rfind("Quorvane.mix.", 0) == 0) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

class DesktopImportWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"xvfb-run", "xdotool", "sox", "soxi", "plistutil"})
            if (!qvtest::haveProgram(tool)) GTEST_SKIP() << tool << " missing";
    }
    int headless(const std::string& docs, const std::string& seconds) {
        std::string out;
        int rc = qvtest::runCommand(
            "QUORVANE_NULL_AUDIO=1 ASAN_OPTIONS=detect_leaks=0 " + app() + " --headless --seconds " + seconds + " --documents " + docs + " 2>&1",
            &out);
        if (rc != 0) ADD_FAILURE() << out;
        return rc;
    }
    std::string log() { return qvtest::readFile(dir.file("app.log")); }
    qvtest::TempDir dir;
};

}  // namespace

// Recorded mixes lie in the documents folder when the iPad's Add Your Own Songs -> Your Desktop ->
// Import runs, beside a song the user has just put there: one of a few seconds by a headless run,
// and the window's own, still being recorded while deck A plays (a header and no frames, what a run
// killed before its first sound leaves, is removed by the next start). The
// screen imports the song and passes every recording over: the log says why for each, the
// screen shows no line for any, and each stays in the documents folder where its done alert and
// its info say it is. The finished one is byte for byte what its run wrote (cmp) and no track
// holds its bytes; the one being recorded goes on growing and, once the application ends, soxi
// reads it whole (the header's frame count is the file's) and seconds long. "playlists.bin"
// (plistutil) names the song and none of the recordings.
TEST_F(DesktopImportWindowTest, RecordedMixesInTheDocumentsFolderStayThereAndTheUsersSongIsImported) {
    std::string docs = dir.file("docs"), music = dir.file("music"), shot = dir.file("screen.png");
    std::filesystem::create_directories(docs);
    std::filesystem::create_directories(music);
    // A music folder makes the menu ask where from, as on a device with its own music.
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 " + music + "/m.wav synth 5 sine 500 && sox -n -r 44100 -c 2 " + docs +
                                 "/1-tone.wav synth 60 sine 300 vol 0.3 && sox -n -r 44100 -c 2 " + docs +
                                 "/2-tone.wav synth 60 sine 600 vol 0.3"),
              0);
    // The library (a run that ends before its first sound keeps no recording), and the empty
    // recording made by hand; then a recording of a few seconds.
    ASSERT_EQ(headless(docs, "0"), 0);
    ASSERT_TRUE(mixesIn(docs).empty());
    const std::string empty = "Quorvane.mix.20200101_000000.wav";
    ASSERT_EQ(qvtest::runCommand(qvtest::python() + " -c \"import wave, sys; w = wave.open(sys.argv[1], 'wb'); "
                                 "w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100); w.close()\" '" +
                                 docs + "/" + empty + "'"),
              0);
    // The next start removes the one that holds no audio (a run killed before its first sound).
    ASSERT_EQ(headless(docs, "3"), 0);
    std::vector<std::string> second = mixesIn(docs);
    ASSERT_EQ(second.size(), 1u);
    const std::string finished = second[0];
    ASSERT_NE(finished, empty);
    ASSERT_GT(std::filesystem::file_size(docs + "/" + finished), 44u + 44100 * 4);
    std::filesystem::copy_file(docs + "/" + finished, dir.file("finished-copy.wav"));
    // The user's own song, put there after both runs.
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 " + docs + "/3-tone.wav synth 20 sine 450 vol 0.3"), 0);

    // Points of the iPad: deck A's play and the record button, Main Menu, the menu's Add Your Own
    // Songs, the alert's Your Desktop, the import screen's Import (the screen is known by its dark
    // panel under the instructions). Two seconds of a recording are 352800 bytes.
    std::string script =
        kEnv + "export QUORVANE_NETWORK=offline QUORVANE_MUSIC_FOLDER=" + music + "\nLOG=" + dir.file("app.log") + "\nlaunch " +
        app() + " --documents " + docs + " --screenshot " + shot + " --screenshot-delay 300 --seconds 280\n"
        "waitlog 'B: \"'\ntap 160 578\nwaitlog 'A: .* playing'\ntap 190 745\n"
        "_live() { for f in '" + docs + "'/Quorvane.mix.*.wav; do case \"${f##*/}\" in '" + finished +
        "') ;; *) [ \"$(stat -c %s \"$f\")\" -ge 352844 ] && { live=$f; return 0; } ;; esac; done; return 1; }\n"
        "waitfor 'the window recording its mix' _live\necho \"live=${live##*/}\"\n"
        "tap 46 745\nwaitscreen MainMenuViewController\n"
        "tap 760 393\nwaitscreen 'UIAlertView \"Mix your own music\"'\ntap 580 412\nwaitscreen iPodImporterViewController\n"
        "waitpixels 300 425 32 32 32 378 466 235 236 239\ntap 378 466\n"
        "QV_WAIT_SEC=$QV_WORK_WAIT_SEC waitlog 'import screen: '\n"
        "n=$(stat -c %s \"$live\")\nwaitbytes \"$live\" $((n + 352800))\nscreenshot\n";
    std::string out;
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("session.sh"), &out), 0) << out;
    size_t at = out.find("live=");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string live = trimmed(out.substr(at + 5, out.find('\n', at) - at - 5));
    std::string text = log();

    // What the screen said: the song, and nothing of the recordings; the log says why.
    EXPECT_NE(text.find("import screen: Imported 3-tone.wav"), std::string::npos) << text;
    for (const std::string& mix : {finished, live})
        EXPECT_EQ(text.find("import screen: Failed to import " + mix), std::string::npos) << mix << "\n" << text;
    EXPECT_EQ(text.find("import screen: Imported Quorvane.mix."), std::string::npos) << text;
    EXPECT_NE(text.find("\"" + finished + "\" in the documents folder is a mix recorded here"), std::string::npos) << text;
    EXPECT_NE(text.find("\"" + live + "\" in the documents folder is still being recorded"), std::string::npos) << text;

    // The recording that went on: whole, seconds long, still in the documents folder.
    std::string samples, seconds;
    ASSERT_EQ(qvtest::runCommand("soxi -s '" + docs + "/" + live + "'", &samples), 0) << samples;
    ASSERT_EQ(qvtest::runCommand("soxi -D '" + docs + "/" + live + "'", &seconds), 0) << seconds;
    EXPECT_EQ(std::stoull(samples), (std::filesystem::file_size(docs + "/" + live) - 44) / 4);
    EXPECT_GE(std::stod(seconds), 4.0);

    // The finished one where it was, as it was; no track holds its bytes; the song left the
    // documents folder for the library.
    EXPECT_EQ(qvtest::runCommand("cmp '" + docs + "/" + finished + "' '" + dir.file("finished-copy.wav") + "'"), 0);
    EXPECT_FALSE(std::filesystem::exists(docs + "/3-tone.wav"));
    std::string same;
    EXPECT_EQ(qvtest::runCommand("for f in '" + docs + "'/tracks/*.wav; do cmp -s \"$f\" '" + dir.file("finished-copy.wav") +
                                     "' && echo \"${f##*/}\"; done; true",
                                 &same),
              0);
    EXPECT_EQ(trimmed(same), "") << "a track holds the finished recording's bytes";
    std::string xml;
    ASSERT_EQ(qvtest::runCommand("plistutil -i " + docs + "/playlists.bin -o -", &xml), 0);
    auto stem = [](const std::string& name) { return name.substr(0, name.size() - 4); };
    EXPECT_NE(xml.find("<string>3-tone</string>"), std::string::npos) << xml;
    for (const std::string& mix : {finished, live}) EXPECT_EQ(xml.find(stem(mix)), std::string::npos) << mix;
    EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
}

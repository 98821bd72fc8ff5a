// The desktop-transfer server of the built quorvane, reached as a user reaches it: the window under
// Xvfb driven with xdotool (pro DJ screen -> Main Menu -> Add Your Own Songs -> Your Desktop ->
// Over the Network), then used from outside: a real browser (Debian's chromium, headless, driven
// over the DevTools pipe) posting the server's own "/test/" form, curl with a form field beside the
// file, a description with texts far too long, audio that does not play and a boundary past
// RFC 2046's 70 characters. What the application stored is read afterwards with cmp and plistutil.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

std::string app() { return std::string(QV_BINARY_DIR) + "/quorvane"; }
std::string browserTool() { return std::string(QV_SOURCE_DIR) + "/tests/DesktopTransfer/browser_upload.py"; }

std::string chromium() {
    for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

class DesktopTransferWindowTest : public ::testing::Test {
protected:
    qvtest::TempDir dir;
    std::string docs, tracks;

    void SetUp() override {
        for (const char* p : {"xvfb-run", "xdotool", "sox", "curl", "plistutil", "cmp"})
            if (!qvtest::haveProgram(p)) GTEST_SKIP() << p << " missing";
        docs = dir.file("docs");
        tracks = docs + "/tracks";
        // Two tracks for the decks, imported by a headless run; a music folder, which makes the
        // menu ask where the songs come from.
        std::filesystem::create_directories(docs);
        std::filesystem::create_directories(dir.file("music"));
        std::filesystem::create_directories(dir.file("registry"));
        ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 " + docs + "/1-tone.wav synth 20 sine 300 vol 0.3 && sox -n -r 44100 -c 2 " +
                                     docs + "/2-tone.wav synth 20 sine 600 vol 0.3 && sox -n -r 44100 -c 2 " + dir.file("music") +
                                     "/m.wav synth 2 sine 500"),
                  0);
        std::string out;
        ASSERT_EQ(qvtest::runCommand("QUORVANE_NULL_AUDIO=1 ASAN_OPTIONS=detect_leaks=0 " + app() + " --headless --seconds 0 --documents " +
                                         docs + " 2>&1",
                                     &out),
                  0)
            << out;
    }
    // A window session that opens the desktop-transfer screen, sets $port to its server's port,
    // runs the given lines, and ends with a screenshot.
    int session(const std::string& lines, std::string* out) {
        std::string script =
            "export QUORVANE_NULL_AUDIO=1 ASAN_OPTIONS=detect_leaks=0 QUORVANE_NETWORK=lan QV_SERVICE_REGISTRY=" + dir.file("registry") +
            " QUORVANE_MUSIC_FOLDER=" + dir.file("music") + "\nLOG=" + dir.file("app.log") + "\nlaunch " + app() + " --documents " +
            docs + " --screenshot " + dir.file("screen.png") + " --screenshot-delay 300 --seconds 280\n"
            "waitlog 'B: \"'\ntap 46 745\nwaitscreen MainMenuViewController\n"
            "tap 760 393\nwaitscreen 'UIAlertView \"Mix your own music\"'\ntap 580 412\nwaitscreen iPodImporterViewController\n"
            "waitpixels 300 425 32 32 32 378 526 235 236 239\n"
            "tap 378 526\nwaitscreen DesktopTransferViewController\nwaitlog 'Desktop-transfer server listening on port'\n"
            "port=$(grep -o 'Desktop-transfer server listening on port [0-9]*' $LOG | tail -1 | awk '{print $NF}')\n" +
            lines + "screenshot\n";
        return qvtest::runWindowSession(script, dir.file("session.sh"), out);
    }
    std::string library() {
        std::string xml;
        qvtest::runCommand("plistutil -i " + docs + "/playlists.bin -o - 2>/dev/null", &xml);
        return xml;
    }
};

}  // namespace

// The server's own upload form, posted by a real browser: chromium sends the chosen file and the
// submit button ("button" = "Submit") as two parts. The stored song is the file, byte for byte;
// so is the one curl sends with the same extra field.
TEST_F(DesktopTransferWindowTest, ABrowserPostingTheTestFormStoresTheFileWhole) {
    const std::string browser = chromium();
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 -b 16 '" + dir.file("Browser Song.wav") + "' synth 3 sine 440 vol 0.3 && sox -n -r 22050 -c 1 " +
                                 dir.file("curled.wav") + " synth 2 sine 330 vol 0.3"),
              0);
    std::string lines =
        "curl -s -S -m 60 -o " + dir.file("curl.reply") + " -w '%{http_code}' -F 'file=@" + dir.file("curled.wav") +
        "' -F button=Submit http://127.0.0.1:$port/ > " + dir.file("curl.status") + " || fail 'curl'\n";
    if (!browser.empty()) {
        std::filesystem::create_directories(dir.file("profile"));
        lines += qvtest::python() + " " + browserTool() + " " + browser + " http://127.0.0.1:$port/test/ '" + dir.file("Browser Song.wav") +
                 "' " + dir.file("profile") + " > " + dir.file("browser.out") + " 2>&1 || { cat " + dir.file("browser.out") +
                 "; fail 'the browser upload'; }\n";
    }
    std::string out;
    ASSERT_EQ(session(lines, &out), 0) << out << qvtest::readFile(dir.file("browser.out"));
    EXPECT_EQ(qvtest::readFile(dir.file("curl.status")), "200") << qvtest::readFile(dir.file("curl.reply"));
    EXPECT_EQ(qvtest::runCommand("cmp " + dir.file("curled.wav") + " " + tracks + "/curled.wav"), 0);
    if (browser.empty()) GTEST_SKIP() << "chromium is not installed: only curl posted the form";
    // The browser was answered with the upload page again (the form posts to "/test/").
    EXPECT_NE(qvtest::readFile(dir.file("browser.out")).find("upload file"), std::string::npos) << qvtest::readFile(dir.file("browser.out"));
    std::string cmp;
    EXPECT_EQ(qvtest::runCommand("cmp '" + dir.file("Browser Song.wav") + "' '" + tracks + "/Browser Song.wav' 2>&1", &cmp), 0) << cmp;
}

// What a desktop program must not get into the library through the running server: texts of
// millions of characters (cut to 256 where they enter), a part named as audio that is not audio
// or a WAVE of 0 channels (refused with the reason, nothing stored), a boundary of more than 70
// characters (refused before the body is read).
TEST_F(DesktopTransferWindowTest, LongTextsNonAudioAndLongBoundariesDoNotGetIn) {
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 " + dir.file("Long.wav") + " synth 2 sine 440 vol 0.3"), 0);
    {
        std::ofstream xml(dir.file("Long.xml"));
        xml << "<?xml version=\"1.0\"?><track><title>" << std::string(256, 'T') << std::string(2000000, 'x') << "</title><artist>"
            << std::string(300000, 'A') << "</artist><fileExt>wav</fileExt><fileHash>hash-long-texts</fileHash></track>";
        std::ofstream(dir.file("Words.wav")) << "no sound in here, only words\n";
        std::ofstream(dir.file("Words.xml")) << "<?xml version=\"1.0\"?><track><title>Words</title><fileExt>wav</fileExt>"
                                                 "<fileHash>hash-words</fileHash></track>";
        // A WAVE header of 0 channels over some bytes.
        std::string zero = std::string("RIFF\x2c\x10\0\0WAVEfmt \x10\0\0\0\x01\0\0\0\x44\xac\0\0\0\0\0\0\0\0\x10\0data\x00\x10\0\0", 44) +
                           std::string(4096, '\x20');
        std::ofstream(dir.file("Zero.wav"), std::ios::binary) << zero;
    }
    const std::string boundary(71, 'q');
    auto post = [&](const std::string& file, const std::string& tag) {
        return "curl -s -S -m 120 -o " + dir.file(tag + ".reply") + " -w '%{http_code}' -F 'file=@" + dir.file(file) +
               "' http://127.0.0.1:$port/ > " + dir.file(tag + ".status") + " || fail 'curl " + tag + "'\n";
    };
    std::string lines = post("Long.wav", "long-audio") + post("Long.xml", "long-xml") + post("Words.wav", "words") +
                        post("Words.xml", "words-xml") + post("Zero.wav", "zero") +
                        "curl -s -S -m 60 -o " + dir.file("boundary.reply") + " -w '%{http_code}' -H 'Content-Type: multipart/form-data; boundary=" +
                        boundary + "' --data-binary $'--" + boundary +
                        "\\r\\nContent-Disposition: form-data; name=\"file\"; filename=\"Bound.wav\"\\r\\n\\r\\nabc\\r\\n--" + boundary +
                        "--\\r\\n' http://127.0.0.1:$port/ > " + dir.file("boundary.status") + " || fail 'curl boundary'\n"
                        "_long() { plistutil -i " + docs + "/playlists.bin -o - 2>/dev/null | grep -q hash-long-texts; }\n"
                        "QV_WAIT_SEC=$QV_WORK_WAIT_SEC waitfor 'the long track in the library' _long\n";
    std::string out;
    ASSERT_EQ(session(lines, &out), 0) << out;
    auto status = [&](const std::string& tag) { return qvtest::readFile(dir.file(tag + ".status")) + " " + qvtest::readFile(dir.file(tag + ".reply")); };
    EXPECT_EQ(status("long-audio"), "200 kelvora_server");
    EXPECT_EQ(status("long-xml"), "200 kelvora_server");
    EXPECT_EQ(status("words").rfind("422 Failed to process track: Words.wav ", 0), 0u) << status("words");
    EXPECT_EQ(status("words-xml").rfind("422 ", 0), 0u) << status("words-xml");
    EXPECT_EQ(status("zero").rfind("422 Failed to process track: Zero.wav ", 0), 0u) << status("zero");
    EXPECT_EQ(status("boundary"), "400 The multipart boundary is longer than 70 characters\n");
    for (const char* f : {"Words.wav", "Zero.wav", "Bound.wav"}) EXPECT_FALSE(std::filesystem::exists(tracks + "/" + f)) << f;

    std::string lib = library();
    EXPECT_NE(lib.find("<string>" + std::string(256, 'T') + "</string>"), std::string::npos) << "the title, cut to 256 characters";
    EXPECT_NE(lib.find("<string>" + std::string(256, 'A') + "</string>"), std::string::npos) << "the artist, cut to 256 characters";
    EXPECT_EQ(lib.find(std::string(257, 'A')), std::string::npos);
    EXPECT_EQ(lib.find("xxxx"), std::string::npos);
    EXPECT_EQ(lib.find("hash-words"), std::string::npos);
    auto size = std::filesystem::file_size(docs + "/playlists.bin");
    EXPECT_LT(size, 64u * 1024) << "the library file holds the cut texts only";
}

// The desktop-transfer server of the built quorvane, reached as a user reaches it: the window under
// Xvfb driven with xdotool (pro DJ screen -> Main Menu -> Add Your Own Songs -> Your Desktop ->
// Over the Network), then used from outside: a real browser (Debian's chromium, headless, driven
// over the DevTools pipe) posting the server's own "/test/" form, curl with a form field beside the
// file, a description with texts far too long, audio that does not play or that the library does
// not take, and a boundary past RFC 2046's 70 characters. What the application stored is read
// afterwards with cmp and plistutil; what the screen shows is read from its screenshot and
// compared with the screen drawn here, from its layout, with the texts it should show.
//
// Each run listens on a loopback address of its own (QUORVANE_DESKTOP_TRANSFER_ADDRESS), which the
// screen shows as the device's: the ports it tries are taken on that address only, so tests run
// side by side never hold one another's 8080.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "platform/graphics/Image.h"
#include "platform/ui/Control.h"
#include "platform/ui/ValueControls.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/support/TestSupport.h"

namespace {

std::string app() { return std::string(QV_BINARY_DIR) + "/quorvane"; }
std::string browserTool() { return std::string(QV_SOURCE_DIR) + "/tests/DesktopTransfer/browser_upload.py"; }

std::string chromium() {
    for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

// A loopback address of this test process: 127.53.x.y from its process id.
std::string ownLoopbackAddress() {
    unsigned pid = unsigned(::getpid());
    return "127.53." + std::to_string(pid / 250 % 250 + 1) + "." + std::to_string(pid % 250 + 1);
}

// Another program listening on address:port, for as long as it lives; fd < 0 when the port could
// not be had (then something else holds it already).
struct PortHolder {
    int fd = -1;
    PortHolder(const std::string& address, uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd, 4) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~PortHolder() {
        if (fd >= 0) ::close(fd);
    }
};

// The desktop-transfer screen as the toolkit draws it from its layout, here in the test: the
// reference for what the application's screenshot shows.
class ReferenceScreen : public platform::ViewController {
public:
    ReferenceScreen() : platform::ViewController("DesktopTransferViewController") {
        addOutlet("progress", progress_);
        addOutlet("done", done_);
        addAction("doneTouched", [] {});
    }
    std::string className() const override { return "ReferenceScreen"; }

private:
    std::shared_ptr<platform::ProgressView> progress_;
    std::shared_ptr<platform::Button> done_;
};

// The box of a label's text: the pixels of its frame that stand out from the screen's dark
// background, relative to the frame (x0, y0, x1, y1; all -1 when there are none).
struct Ink {
    int x0 = -1, y0 = -1, x1 = -1, y1 = -1;
    bool operator==(const Ink&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Ink& i) {
    return o << "(" << i.x0 << ", " << i.y0 << ") - (" << i.x1 << ", " << i.y1 << ")";
}
Ink inkIn(const platform::Image& image, platform::Point origin, const platform::Rect& frame) {
    Ink ink;
    for (int y = 0; y < int(frame.size.height); ++y)
        for (int x = 0; x < int(frame.size.width); ++x) {
            platform::Color c = image.colorAt(int(origin.x + frame.origin.x) + x, int(origin.y + frame.origin.y) + y);
            if (std::max({c.r, c.g, c.b}) < 0.4) continue;
            if (ink.x0 < 0) ink = {x, y, x, y};
            ink = {std::min(ink.x0, x), std::min(ink.y0, y), std::max(ink.x1, x), std::max(ink.y1, y)};
        }
    return ink;
}
bool near(const Ink& a, const Ink& b) {
    return std::abs(a.x0 - b.x0) <= 1 && std::abs(a.y0 - b.y0) <= 1 && std::abs(a.x1 - b.x1) <= 1 && std::abs(a.y1 - b.y1) <= 1;
}

// Compares the labels of the desktop-transfer screen in the screenshot with the screen drawn from
// its layout showing the given texts (by tag: 1 address, 2 status, 3 browser). The screen in the
// screenshot is found by its background, the layout's #1c1c1c.
void expectScreenShows(const std::string& screenshot, const std::map<int, std::string>& texts) {
    auto shot = platform::Image::imageWithContentsOfFile(screenshot);
    ASSERT_TRUE(shot) << screenshot;
    const platform::Color background(28 / 255.0, 28 / 255.0, 28 / 255.0, 1.0);
    auto isBackground = [&](int x, int y) {
        platform::Color c = shot->colorAt(x, y);
        return std::abs(c.r - background.r) < 0.01 && std::abs(c.g - background.g) < 0.01 && std::abs(c.b - background.b) < 0.01;
    };
    int left = -1, top = -1;
    for (int y = 0; y < shot->pixelHeight() && top < 0; ++y)
        for (int x = 0; x < shot->pixelWidth(); ++x)
            if (isBackground(x, y) && isBackground(x + 8, y + 8) && isBackground(x + 8, y)) {
                left = x;
                top = y;
                break;
            }
    ASSERT_GE(left, 0) << "the desktop-transfer screen is not in " << screenshot;

    auto screen = std::make_shared<ReferenceScreen>();
    auto view = screen->view();
    ASSERT_EQ(screen->layoutError(), "");
    auto window = std::make_shared<platform::Window>(platform::Rect(0, 0, view->frame().size.width, view->frame().size.height));
    window->addSubview(view);
    for (const auto& [tag, text] : texts) {
        auto* label = dynamic_cast<platform::Label*>(view->viewWithTag(tag));
        EXPECT_TRUE(label) << "the layout has no label " << tag;
        if (label) label->setText(text);
    }
    auto reference = window->snapshot(1);
    ASSERT_TRUE(reference);
    for (const auto& [tag, text] : texts) {
        if (!view->viewWithTag(tag)) continue;
        const platform::Rect frame = view->viewWithTag(tag)->frame();
        Ink want = inkIn(*reference, {0, 0}, frame), have = inkIn(*shot, {double(left), double(top)}, frame);
        EXPECT_NE(want.x0, -1) << "\"" << text << "\" draws nothing";
        EXPECT_TRUE(near(have, want)) << "label " << tag << " should show \"" << text << "\", whose text covers " << want
                                      << ", but the screen's covers " << have << " (" << screenshot << ")";
    }
}

class DesktopTransferWindowTest : public ::testing::Test {
protected:
    qvtest::TempDir dir;
    std::string docs, tracks;
    const std::string address = ownLoopbackAddress();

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
    // runs the given lines, and ends with end (a screenshot). env: more settings ("NAME=value ...");
    // first: lines run once the decks are loaded, before the screens are opened.
    int session(const std::string& lines, std::string* out, const std::string& env = "", const std::string& end = "screenshot\n",
                const std::string& first = "", const std::string& args = "") {
        std::string script =
            "export QUORVANE_NULL_AUDIO=1 ASAN_OPTIONS=detect_leaks=0 QUORVANE_NETWORK=lan QV_SERVICE_REGISTRY=" + dir.file("registry") +
            " QUORVANE_MUSIC_FOLDER=" + dir.file("music") + " QUORVANE_DESKTOP_TRANSFER_ADDRESS=" + address + " " + env + "\nLOG=" +
            dir.file("app.log") + "\nlaunch " + app() + " --documents " + docs + " --screenshot " + dir.file("screen.png") +
            " --screenshot-delay 300 --seconds 280 " + args + "\n"
            "waitlog 'B: \"'\n" + first + "tap 46 745\nwaitscreen MainMenuViewController\n"
            "tap 760 393\nwaitscreen 'UIAlertView \"Mix your own music\"'\ntap 580 412\nwaitscreen iPodImporterViewController\n"
            "waitpixels 300 425 32 32 32 378 526 235 236 239\n"
            "tap 378 526\nwaitscreen DesktopTransferViewController\nwaitlog 'Desktop-transfer server listening on port'\n"
            "port=$(grep -o 'Desktop-transfer server listening on port [0-9]*' $LOG | tail -1 | awk '{print $NF}')\n" +
            lines + end;
        return qvtest::runWindowSession(script, dir.file("session.sh"), out);
    }
    std::string library() {
        std::string xml;
        qvtest::runCommand("plistutil -i " + docs + "/playlists.bin -o - 2>/dev/null", &xml);
        return xml;
    }
    // The port the session's server listened on.
    std::string listenedPort() {
        std::smatch m;
        std::string log = qvtest::readFile(dir.file("app.log"));
        return std::regex_search(log, m, std::regex("Desktop-transfer server listening on port ([0-9]+)")) ? m[1].str() : "";
    }
};

// The fields of the library's record with this title, read from "playlists.bin" by plistutil
// (tests/tools/stored_library.py); empty when there is none.
std::map<std::string, std::string> storedTrack(const std::string& docs, const std::string& title) {
    std::string out;
    qvtest::runCommand("/usr/bin/python3 -c \"import sys; sys.path.insert(0, sys.argv[1]); import stored_library\n"
                       "for t in stored_library.read(sys.argv[2])['mediaItems']:\n"
                       "    if t.get('title') == sys.argv[3]:\n"
                       "        for k in ('fileName', 'fileSuffix', 'duration', 'bpm', 'artist'): print('%s=%s' % (k, t.get(k)))\n"
                       "\" " + std::string(QV_SOURCE_DIR) + "/tests/tools " + docs + "/playlists.bin '" + title + "'",
                       &out);
    std::map<std::string, std::string> fields;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    return fields;
}

}  // namespace

// The server's own upload form, posted by a real browser: chromium sends the chosen file and the
// submit button ("button" = "Submit") as two parts. The song joins the library as one copied into
// the documents folder does: analysed (its length, 120 beats a minute), titled from its name, its
// bytes those sent; and the screen says the transfer is done. A song curl sends with the same
// extra field joins it too.
TEST_F(DesktopTransferWindowTest, ASongPostedThroughTheBrowserFormJoinsTheLibrary) {
    const std::string browser = chromium();
    if (browser.empty()) GTEST_SKIP() << "chromium is not installed";
    // Eight seconds of clicks, two a second.
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 -b 16 '" + dir.file("Browser Song.wav") +
                                 "' synth 0.05 sine 880 vol 0.9 fade 0 0.05 0.04 pad 0 0.45 repeat 15 && sox -n -r 22050 -c 1 " +
                                 dir.file("curled.wav") + " synth 2 sine 330 vol 0.3"),
              0);
    std::filesystem::create_directories(dir.file("profile"));
    std::string lines =
        "curl -s -S -m 60 -o " + dir.file("curl.reply") + " -w '%{http_code}' -F 'file=@" + dir.file("curled.wav") +
        "' -F button=Submit http://" + address + ":$port/ > " + dir.file("curl.status") + " || fail 'curl'\n"
        "QV_WAIT_SEC=$QV_WORK_WAIT_SEC waitlog 'Desktop-transfer status: Song transfer done'\nmark\n" +
        qvtest::python() + " " + browserTool() + " " + browser + " http://" + address + ":$port/test/ '" + dir.file("Browser Song.wav") +
        "' " + dir.file("profile") + " > " + dir.file("browser.out") + " 2>&1 || { cat " + dir.file("browser.out") +
        "; fail 'the browser upload'; }\n"
        "QV_WAIT_SEC=$QV_WORK_WAIT_SEC waitlog 'Desktop transfer: imported \"Browser Song.wav\"'\n"
        "waitlog 'Desktop-transfer status: Song transfer done'\n";
    std::string out;
    ASSERT_EQ(session(lines, &out), 0) << out << qvtest::readFile(dir.file("browser.out"));
    EXPECT_EQ(qvtest::readFile(dir.file("curl.status")), "200") << qvtest::readFile(dir.file("curl.reply"));
    // The browser was answered with the upload page again (the form posts to "/test/").
    EXPECT_NE(qvtest::readFile(dir.file("browser.out")).find("upload file"), std::string::npos) << qvtest::readFile(dir.file("browser.out"));

    for (const auto& [title, source] : {std::pair{"Browser Song", "Browser Song.wav"}, std::pair{"curled", "curled.wav"}}) {
        SCOPED_TRACE(title);
        auto track = storedTrack(docs, title);
        ASSERT_FALSE(track["fileName"].empty()) << library();
        EXPECT_EQ(track["fileSuffix"], "wav");
        EXPECT_EQ(track["artist"], "Unknown Artist");
        std::string cmp;
        EXPECT_EQ(qvtest::runCommand("cmp '" + dir.file(source) + "' '" + tracks + "/" + track["fileName"] + ".wav' 2>&1", &cmp), 0) << cmp;
        EXPECT_FALSE(std::filesystem::exists(tracks + "/" + source)) << "the song is the track's, under the track's name";
    }
    auto song = storedTrack(docs, "Browser Song");
    EXPECT_NEAR(std::atof(song["duration"].c_str()), 8.0, 0.05);
    EXPECT_NEAR(std::atof(song["bpm"].c_str()), 120.0, 1.0);
    EXPECT_NEAR(std::atof(storedTrack(docs, "curled")["duration"].c_str()), 2.0, 0.05);

    const std::string shown = address + ":" + listenedPort();
    expectScreenShows(dir.file("screen.png"), {{1, shown}, {2, "Song transfer done: Browser Song.wav"}, {3, "In a browser: http://" + shown + "/test/"}});
}

// A song sent whole is never lost to the end of the run that took it. The window killed (SIGKILL)
// while the song's import runs: the window's next start imports it. That window closed (SIGTERM)
// while the import of another song sent to it runs: the import is cancelled, and the headless run
// that starts next imports that one. Each song ends in the library once, with the bytes sent, and
// nothing is left parked.
TEST_F(DesktopTransferWindowTest, ASongWhoseImportTheRunsEndCutShortIsImportedAtTheNextStart) {
    if (!qvtest::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    // Four minutes of tone in a small MP3: its import takes a second or more, which the ends cut
    // into once the song is received (its answer waits for the import's end).
    for (const auto& [name, hz] : {std::pair{"Killed Song", 330}, std::pair{"Closed Song", 440}})
        ASSERT_EQ(qvtest::runCommand("ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=" + std::to_string(hz) +
                                     ":duration=240 -ac 1 -b:a 32k '" + dir.file(std::string(name) + ".mp3") + "'"),
                  0);
    auto post = [&](const std::string& file) {
        return "curl -s -S -m 120 -o " + dir.file("reply") + " -w '%{http_code}' -F 'file=@" + dir.file(file) + "' http://" + address +
               ":$port/ > " + dir.file("status") + " 2>&1 &\nwaitlog 'Desktop transfer: importing \"" + file + "\"'\n";
    };
    // The songs parked in the tracks folder's ".incoming", as "<folder>/<name>".
    const std::string incoming = tracks + "/.incoming";
    auto parked = [&] {
        std::vector<std::string> found;
        if (std::filesystem::exists(incoming))
            for (const auto& e : std::filesystem::recursive_directory_iterator(incoming))
                if (!e.is_directory()) found.push_back(std::filesystem::relative(e.path(), incoming).string());
        return found;
    };
    auto sameBytes = [](const std::string& a, const std::string& b) {
        return qvtest::runCommand("cmp '" + a + "' '" + b + "'") == 0;
    };
    auto titled = [&](const std::string& title) {
        std::string lib = library();
        size_t n = 0;
        for (size_t at = lib.find("<string>" + title + "</string>"); at != std::string::npos; at = lib.find("<string>" + title + "</string>", at + 1))
            ++n;
        return n;
    };

    std::string out;
    ASSERT_EQ(session(post("Killed Song.mp3"), &out, "", "kill -KILL $pid\nwait $pid\nexit 0\n"), 0) << out;
    std::string log = qvtest::readFile(dir.file("app.log"));
    ASSERT_NE(log.find("Desktop transfer: importing \"Killed Song.mp3\""), std::string::npos) << log;
    ASSERT_EQ(log.find("Desktop transfer: imported \"Killed Song.mp3\""), std::string::npos) << "killed too late:\n" << log;
    std::vector<std::string> left = parked();
    ASSERT_EQ(left.size(), 1u) << log;
    EXPECT_EQ(std::filesystem::path(left[0]).filename(), "Killed Song.mp3");
    EXPECT_TRUE(sameBytes(incoming + "/" + left[0], dir.file("Killed Song.mp3")));
    EXPECT_EQ(titled("Killed Song"), 0u);

    // The import screen shows imports still running: the transfer screen is opened after this one.
    ASSERT_EQ(session(post("Closed Song.mp3") + "kill -TERM $pid\n", &out, "", "waitend || fail 'the window did not end in order'\n",
                      "QV_WAIT_SEC=$QV_WORK_WAIT_SEC waitlog 'Desktop transfer: imported \"Killed Song.mp3\"'\n"),
              0)
        << out;
    log = qvtest::readFile(dir.file("app.log"));
    ASSERT_EQ(log.find("Desktop transfer: imported \"Closed Song.mp3\""), std::string::npos) << "closed too late:\n" << log;
    EXPECT_NE(log.find("Desktop transfer: the import of \"Closed Song.mp3\" did not end; it is imported at the next start"),
              std::string::npos)
        << log;
    EXPECT_EQ(titled("Killed Song"), 1u) << log;
    auto killed = storedTrack(docs, "Killed Song");
    EXPECT_TRUE(sameBytes(tracks + "/" + killed["fileName"] + ".mp3", dir.file("Killed Song.mp3"))) << library();
    left = parked();
    ASSERT_EQ(left.size(), 1u) << log;
    EXPECT_EQ(std::filesystem::path(left[0]).filename(), "Closed Song.mp3") << log;

    ASSERT_EQ(qvtest::runCommand("QUORVANE_NULL_AUDIO=1 ASAN_OPTIONS=detect_leaks=0 " + app() + " --headless --seconds 0 --documents " + docs +
                                     " > " + dir.file("headless.log") + " 2>&1"),
              0)
        << qvtest::readFile(dir.file("headless.log"));
    log = qvtest::readFile(dir.file("headless.log"));
    EXPECT_NE(log.find("Desktop transfer: \"Closed Song.mp3\" was sent whole before an earlier run ended and not imported yet"),
              std::string::npos)
        << log;
    EXPECT_EQ(titled("Closed Song"), 1u) << log;
    EXPECT_EQ(titled("Killed Song"), 1u) << log;
    auto closed = storedTrack(docs, "Closed Song");
    EXPECT_TRUE(sameBytes(tracks + "/" + closed["fileName"] + ".mp3", dir.file("Closed Song.mp3"))) << library();
    EXPECT_EQ(parked(), std::vector<std::string>{}) << log;
    EXPECT_TRUE(!std::filesystem::exists(incoming) || std::filesystem::is_empty(incoming)) << "the songs' folders went with them";
}

// Another program holds 8080 (on the address the server listens on): the server listens on
// 8074, the next port of its list, and the screen shows that port with the address, where a
// browser reaches it.
TEST_F(DesktopTransferWindowTest, WithPort8080TakenTheScreenShowsThePortInUse) {
    // Whether 8074 is free on the address before 8080 is taken (nothing else uses the address).
    const bool free8074 = PortHolder(address, 8074).fd >= 0;
    // Held here, or by something else on the machine: taken either way.
    PortHolder other(address, 8080);
    std::string lines = "curl -s -S -m 60 -o " + dir.file("page.html") + " http://" + address + ":$port/test/ || fail 'curl'\n";
    std::string out;
    ASSERT_EQ(session(lines, &out, "QUORVANE_DESKTOP_TRANSFER_PORTS=8080,8074,192,7532"), 0) << out;
    const std::string port = listenedPort();
    ASSERT_FALSE(port.empty());
    EXPECT_NE(port, "8080");
    if (free8074) {
        EXPECT_EQ(port, "8074");
    }
    EXPECT_NE(qvtest::readFile(dir.file("page.html")).find("upload file"), std::string::npos) << "the upload page at the address shown";
    const std::string shown = address + ":" + port;
    expectScreenShows(dir.file("screen.png"),
                      {{1, shown}, {2, "Waiting for Desktop to connect..."}, {3, "In a browser: http://" + shown + "/test/"}});
}

// What a desktop program must not get into the library through the running server: texts of
// tens of thousands of characters (cut to 256 where they enter), a part named as audio that is not audio
// or a WAVE of 0 channels (refused with the reason, nothing stored), audio of a type the library
// does not take (FLAC: refused with the reason before it is read), a boundary of more than 70
// characters (refused before the body is read), a file that is none of a track's files, side
// files (a cover, a package) of no track and a description that is no XML (refused, not kept). A song the library holds already is said to be
// there. A FLAC that an earlier version kept in the tracks folder is told at the start, as other
// audio that no track lists is. The screen shows each refusal with its reason.
TEST_F(DesktopTransferWindowTest, LongTextsNonAudioAndLongBoundariesDoNotGetIn) {
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 " + dir.file("Long.wav") + " synth 2 sine 440 vol 0.3 && sox -n -r 44100 -c 2 " +
                                 dir.file("Song.flac") + " synth 2 sine 550 vol 0.3 && cp " + dir.file("Song.flac") + " " + tracks +
                                 "/Kept.flac"),
              0);
    {
        std::ofstream xml(dir.file("Long.xml"));
        xml << "<?xml version=\"1.0\"?><track><title>" << std::string(256, 'T') << std::string(40000, 'x') << "</title><artist>"
            << std::string(20000, 'A') << "</artist><fileExt>wav</fileExt><fileHash>hash-long-texts</fileHash></track>";
        std::ofstream(dir.file("Words.wav")) << "no sound in here, only words\n";
        std::ofstream(dir.file("Words.xml")) << "<?xml version=\"1.0\"?><track><title>Words</title><fileExt>wav</fileExt>"
                                                 "<fileHash>hash-words</fileHash></track>";
        std::ofstream(dir.file("Bad.xml")) << "<track><title>Bad";
        std::ofstream(dir.file("evil.sh")) << "#!/bin/sh\nrm -rf ~\n";
        // Side files of no track: an image and a package.
        std::ofstream(dir.file("orphan1.cover.png"), std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(20000, 'p');
        std::ofstream(dir.file("effectsPack1.zip"), std::ios::binary) << "PK\x03\x04" << std::string(20000, 'z');
        // A WAVE header of 0 channels over some bytes.
        std::string zero = std::string("RIFF\x2c\x10\0\0WAVEfmt \x10\0\0\0\x01\0\0\0\x44\xac\0\0\0\0\0\0\0\0\x10\0data\x00\x10\0\0", 44) +
                           std::string(4096, '\x20');
        std::ofstream(dir.file("Zero.wav"), std::ios::binary) << zero;
    }
    const std::string boundary(71, 'q');
    auto post = [&](const std::string& file, const std::string& tag) {
        return "curl -s -S -m 120 -o " + dir.file(tag + ".reply") + " -w '%{http_code}' -F 'file=@" + dir.file(file) + "' http://" +
               address + ":$port/ > " + dir.file(tag + ".status") + " || fail 'curl " + tag + "'\n";
    };
    std::string lines = post("Long.wav", "long-audio") + post("Long.xml", "long-xml") + post("Words.wav", "words") +
                        post("Words.xml", "words-xml") + post("Zero.wav", "zero") + post("Song.flac", "flac") +
                        "curl -s -S -m 60 -o " + dir.file("boundary.reply") + " -w '%{http_code}' -H 'Content-Type: multipart/form-data; boundary=" +
                        boundary + "' --data-binary $'--" + boundary +
                        "\\r\\nContent-Disposition: form-data; name=\"file\"; filename=\"Bound.wav\"\\r\\n\\r\\nabc\\r\\n--" + boundary +
                        "--\\r\\n' http://" + address + ":$port/ > " + dir.file("boundary.status") + " || fail 'curl boundary'\n"
                        "_long() { plistutil -i " + docs + "/playlists.bin -o - 2>/dev/null | grep -q '>" + std::string(256, 'T') + "<'; }\n"
                        "QV_WAIT_SEC=$QV_WORK_WAIT_SEC waitfor 'the long track in the library' _long\n" +
                        post("Bad.xml", "bad-xml") +
                        "waitlog 'Desktop-transfer status: Failed to process track: Bad.xml: the description is not well-formed XML'\n" +
                        post("evil.sh", "evil") +
                        "waitlog 'Desktop-transfer status: Failed to process track: evil.sh is not a file of a track'\n" +
                        post("orphan1.cover.png", "orphan") +
                        "waitlog 'Desktop-transfer status: Failed to process track: orphan1.cover.png is a file of no track'\n" +
                        post("effectsPack1.zip", "pack") + "mark\n" +
                        post("Long.wav", "again") +
                        "QV_WAIT_SEC=$QV_WORK_WAIT_SEC waitlog 'Desktop-transfer status: Long.wav is in the library already'\n";
    std::string out;
    ASSERT_EQ(session(lines, &out), 0) << out;
    auto status = [&](const std::string& tag) { return qvtest::readFile(dir.file(tag + ".status")) + " " + qvtest::readFile(dir.file(tag + ".reply")); };
    EXPECT_EQ(status("long-audio"), "200 kelvora_server");
    EXPECT_EQ(status("long-xml"), "200 kelvora_server");
    EXPECT_EQ(status("words"), "422 Failed to process track: Words.wav does not open as audio: its bytes are in no audio format the "
                               "library reads\n");
    EXPECT_EQ(status("words-xml").rfind("422 ", 0), 0u) << status("words-xml");
    EXPECT_EQ(status("zero").rfind("422 Failed to process track: Zero.wav ", 0), 0u) << status("zero");
    EXPECT_EQ(status("flac").rfind("415 Failed to process track: Song.flac is FLAC audio, which the library does not take (it takes ", 0), 0u)
        << status("flac");
    EXPECT_EQ(status("boundary"), "400 The multipart boundary is longer than 70 characters\n");
    EXPECT_EQ(status("bad-xml"), "422 the description is not well-formed XML\n");
    EXPECT_EQ(status("evil").rfind("415 evil.sh is not a file of a track", 0), 0u) << status("evil");
    EXPECT_EQ(status("orphan"), "422 orphan1.cover.png is a file of no track: no track of the library and no song sent is named "
                                "\"orphan1\"\n");
    EXPECT_EQ(status("pack"), "422 effectsPack1.zip is a file of no track: no track of the library and no song sent is named "
                              "\"effectsPack1\"\n");
    EXPECT_EQ(status("again"), "200 kelvora_server");
    // Refused files are not kept: the tracks folder holds the tracks' files only.
    for (const char* f : {"Words.wav", "Zero.wav", "Bound.wav", "Song.flac", "Words.xml", "Bad.xml", "evil.sh", "orphan1.cover.png",
                          "effectsPack1.zip"})
        EXPECT_FALSE(std::filesystem::exists(tracks + "/" + f)) << f;
    const std::string log = qvtest::readFile(dir.file("app.log"));
    EXPECT_NE(log.find("1 audio file in the tracks folder is listed by no track; kept: Kept.flac"), std::string::npos) << log;
    EXPECT_EQ(log.find("audio (status"), std::string::npos) << "a reason is said in words:\n" << log;

    std::string lib = library();
    EXPECT_NE(lib.find("<string>" + std::string(256, 'T') + "</string>"), std::string::npos) << "the title, cut to 256 characters";
    EXPECT_NE(lib.find("<string>" + std::string(256, 'A') + "</string>"), std::string::npos) << "the artist, cut to 256 characters";
    EXPECT_EQ(lib.find(std::string(257, 'A')), std::string::npos);
    EXPECT_EQ(lib.find("xxxx"), std::string::npos);
    EXPECT_EQ(lib.find("hash-words"), std::string::npos);
    EXPECT_EQ(lib.find(">Song<"), std::string::npos);
    auto size = std::filesystem::file_size(docs + "/playlists.bin");
    EXPECT_LT(size, 64u * 1024) << "the library file holds the cut texts only";
}

// A desktop program killed while it sends a song (curl cut off after 3 s at 1 MB/s): the screen
// stops waiting and says the song failed and why, and Done leaves at once, since no transfer is
// left for it to cut off.
TEST_F(DesktopTransferWindowTest, ACutOffUploadIsShownAsFailedAndDoneLeavesAtOnce) {
    // 60 s of CD audio, 10 MB: more than 3 s at 1 MB/s.
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 -b 16 " + dir.file("Song.wav") + " synth 60 sine 440 vol 0.3"), 0);
    const std::string failed = dir.file("failed.png");
    // The window's pixels now, as a PNG; and the point of the transfer screen's Done button in it
    // (the screen is found by its background, as expectScreenShows finds it).
    const std::string grab =
        "grab() { " + qvtest::python() + " -c \"import subprocess, sys; from PIL import ImageGrab\n"
        "g = dict(l.split('=', 1) for l in subprocess.run(['xdotool', 'getwindowgeometry', '--shell', sys.argv[1]], "
        "capture_output=True, text=True).stdout.split() if '=' in l)\n"
        "x, y, w, h = (int(g[k]) for k in ('X', 'Y', 'WIDTH', 'HEIGHT'))\n"
        "ImageGrab.grab(bbox=(x, y, x + w, y + h)).convert('RGB').save(sys.argv[2])\" \"$W\" \"$1\"; }\n"
        "donepoint() { " + qvtest::python() + " -c \"import sys; from PIL import Image\n"
        "im = Image.open(sys.argv[1]).convert('RGB'); px = im.load(); w, h = im.size\n"
        "bg = lambda x, y: x < w and y < h and px[x, y] == (28, 28, 28)\n"
        "print(next('%d %d' % (x + 160, y + 402) for y in range(h) for x in range(w) if bg(x, y) and bg(x + 8, y + 8) and bg(x + 8, y)))"
        "\" \"$1\"; }\n";
    const std::string lines =
        grab + "curl -s -o /dev/null --limit-rate 1M -m 3 -F 'file=@" + dir.file("Song.wav") + "' http://" + address + ":$port/\n"
        "QV_WAIT_SEC=$QV_WORK_WAIT_SEC waitlog 'Desktop-transfer status: Failed to process track: Song.wav was cut off'\n"
        // The status label is drawn with the next frame, and that frame is on the screen a moment
        // after its texts are.
        "waitline " + dir.file("texts.log") + " 'Song.wav was cut off'\nsleep 0.3\ngrab " + failed + "\n"
        "tap $(donepoint " + failed + ")\nwaitscreen iPodImporterViewController\n";
    std::string out;
    ASSERT_EQ(session(lines, &out, "QUORVANE_TEXT_LOG=" + dir.file("texts.log")), 0) << out;
    const std::string log = qvtest::readFile(dir.file("app.log"));
    std::smatch shown;
    ASSERT_TRUE(std::regex_search(log, shown, std::regex("Desktop-transfer status: (Failed to process track: Song.wav was cut off: the "
                                                         "connection ended after [0-9.]+ MB of 10.1 MB)")))
        << log;
    EXPECT_EQ(log.find("Confirm Exiting"), std::string::npos) << "Done asked about a transfer that no longer ran:\n" << log;
    // While it came, the screen named the song and how much of it had arrived (the name alone, shown
    // until the first share is known, may be replaced before a busy machine draws a frame of it).
    const std::string texts = qvtest::readFile(dir.file("texts.log"));
    EXPECT_TRUE(std::regex_search(texts, std::regex("whole\tSong transfer in progress: Song.wav \\([1-9][0-9]?%\\)\n"))) << texts;
    EXPECT_FALSE(std::filesystem::exists(tracks + "/Song.wav"));
    const std::string port = listenedPort();
    expectScreenShows(failed, {{1, address + ":" + port}, {2, shown[1].str()}});
}

// --party-free-space stands in for the documents folder's free space in the window too, for the
// desktop transfer as for the party: with 70 MB said to be free, a 10 MB song would leave less
// than the transfer's 64 MiB reserve and is refused before its bytes are read, which the screen
// says; a small one comes in.
TEST_F(DesktopTransferWindowTest, ThePartyFreeSpaceOptionReachesTheDesktopTransfer) {
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 -b 16 " + dir.file("Big.wav") + " synth 60 sine 440 vol 0.3 && sox -n -r 44100 -c 2 -b 16 " +
                                 dir.file("Small.wav") + " synth 1 sine 550 vol 0.3"),
              0);
    auto post = [&](const std::string& file, const std::string& tag) {
        return "curl -s -S -m 120 -o " + dir.file(tag + ".reply") + " -w '%{http_code}' -F 'file=@" + dir.file(file) + "' http://" +
               address + ":$port/ > " + dir.file(tag + ".status") + " || fail 'curl " + tag + "'\n";
    };
    const std::string lines = post("Big.wav", "big") +
                              "waitlog 'Desktop-transfer status: Failed to process track: not enough free space for an upload of 10.1 MB'\n" +
                              post("Small.wav", "small") +
                              "QV_WAIT_SEC=$QV_WORK_WAIT_SEC waitlog 'Desktop transfer: imported \"Small.wav\"'\n";
    std::string out;
    ASSERT_EQ(session(lines, &out, "", "screenshot\n", "", "--party-free-space 70000000"), 0) << out;
    EXPECT_EQ(qvtest::readFile(dir.file("big.status")) + " " + qvtest::readFile(dir.file("big.reply")),
              "413 Not enough free space for this upload\n");
    EXPECT_EQ(qvtest::readFile(dir.file("small.status")), "200");
    EXPECT_FALSE(storedTrack(docs, "Small")["fileName"].empty()) << library();
    EXPECT_TRUE(storedTrack(docs, "Big").empty());
}

// What a desktop program and the user are told of uploads that go wrong. After a good song (the
// screen names it done), uploads of a 7.5 MB song cut off after 0, 1 KB, 20 KB and 40 KB of the
// file, by the sender closing its connection and by the sender stalling (the server closes it
// once it falls behind the least rate): the screen names each with how it ended. A song whose
// import fails (44 frames of sound) is answered 422 with the reason, which the screen shows with
// the song's name. A description of a song described already is answered 409, saying so.
TEST_F(DesktopTransferWindowTest, CutOffUploadsAndFailedImportsAreToldByName) {
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 " + dir.file("good.wav") + " synth 2 sine 440 vol 0.3 && sox -n -r 44100 -c 2 " +
                                 dir.file("silent.wav") + " trim 0 0.001 && sox -n -r 44100 -c 2 " + dir.file("Described.wav") +
                                 " synth 2 sine 660 vol 0.3"),
              0);
    std::ofstream(dir.file("Described.xml")) << "<?xml version=\"1.0\"?><track><title>Described Once</title><fileExt>wav</fileExt></track>";
    const std::string texts = dir.file("texts.log");
    auto post = [&](const std::string& file, const std::string& tag) {
        return "curl -s -S -m 120 -o " + dir.file(tag + ".reply") + " -w '%{http_code}' -F 'file=@" + dir.file(file) + "' http://" +
               address + ":$port/ > " + dir.file(tag + ".status") + " || fail 'curl " + tag + "'\n";
    };
    const std::string cut = qvtest::python() + " " + std::string(QV_SOURCE_DIR) + "/tests/DesktopTransfer/cut_upload.py " + address + " $port ";
    const std::vector<int> sizes = {0, 1024, 20 * 1024, 40 * 1024};
    std::string lines = post("good.wav", "good") + "waitline " + texts + " 'whole\tSong transfer done: good.wav'\n";
    for (int size : sizes) {
        const std::string name = "closed-" + std::to_string(size) + ".wav";
        lines += cut + name + " 7900000 " + std::to_string(size) + " close || fail 'cut " + name + "'\n"
                 "waitline " + texts + " 'whole\tFailed to process track: " + name + " was cut off: the connection ended after'\n";
    }
    // The stalled ones side by side, a second and a half apart, so that each is cut in a frame of
    // its own.
    for (int size : sizes) {
        const std::string name = "stalled-" + std::to_string(size) + ".wav";
        lines += cut + name + " 7900000 " + std::to_string(size) + " stall > " + dir.file(name + ".out") + " 2>&1 &\nsleep 1.5\n";
    }
    for (int size : sizes)
        lines += "QV_WAIT_SEC=$QV_WORK_WAIT_SEC waitline " + texts + " 'whole\tFailed to process track: stalled-" + std::to_string(size) +
                 ".wav was cut off as too slow after'\n";
    lines += post("silent.wav", "silent") + "waitline " + texts + " 'whole\tFailed to import silent.wav: it is too short'\n" +
             post("Described.wav", "described") + post("Described.xml", "xml1") + post("Described.xml", "xml2") +
             "waitline " + texts + " 'Described.xml: the track is described already'\n";
    std::string out;
    ASSERT_EQ(session(lines, &out, "QUORVANE_TEXT_LOG=" + texts), 0) << out;

    const std::string shown = qvtest::readFile(texts);
    for (int size : sizes) {
        SCOPED_TRACE(size);
        std::smatch m;
        const std::string of = " of 7.5 MB\n";
        EXPECT_TRUE(std::regex_search(shown, m, std::regex("whole\tFailed to process track: closed-" + std::to_string(size) +
                                                           ".wav was cut off: the connection ended after [0-9]+ KB" + of)))
            << shown;
        EXPECT_TRUE(std::regex_search(shown, m, std::regex("whole\tFailed to process track: stalled-" + std::to_string(size) +
                                                           ".wav was cut off as too slow after [0-9]+ KB" + of)))
            << shown;
        EXPECT_FALSE(std::filesystem::exists(tracks + "/closed-" + std::to_string(size) + ".wav"));
    }
    auto status = [&](const std::string& tag) { return qvtest::readFile(dir.file(tag + ".status")) + " " + qvtest::readFile(dir.file(tag + ".reply")); };
    EXPECT_EQ(status("good"), "200 kelvora_server");
    EXPECT_EQ(status("silent").rfind("422 Failed to import silent.wav: it is too short: ", 0), 0u) << status("silent");
    EXPECT_EQ(status("described"), "200 kelvora_server");
    EXPECT_EQ(status("xml1"), "200 kelvora_server");
    EXPECT_EQ(status("xml2"), "409 the track is described already: its description was applied before\n");
    EXPECT_FALSE(storedTrack(docs, "Described Once").empty()) << library();
    EXPECT_TRUE(storedTrack(docs, "silent").empty()) << library();
    expectScreenShows(dir.file("screen.png"),
                      {{2, "Failed to process track: Described.xml: the track is described already: its description was applied before"}});
}

// The desktop program's other files of a song whose description never came (its package and
// beats file beside its audio) used to stay in the tracks folder for good. They are listed when
// stored, and the next start removes them and says so; a song whose description came keeps what
// it took, and every file the tracks folder held before stays. A listed file whose song's name is
// a byte from a track's (as a damaged record's name may be) is that track's and stays too.
TEST_F(DesktopTransferWindowTest, FilesOfASongNeverDescribedGoAtTheNextStart) {
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 " + dir.file("Fresh2.wav") + " synth 2 sine 440 vol 0.3 && sox -n -r 44100 -c 2 " +
                                 dir.file("Described.wav") + " synth 2 sine 660 vol 0.3"),
              0);
    std::ofstream(dir.file("Described.xml")) << "<?xml version=\"1.0\"?><track><title>Described Once</title><fileExt>wav</fileExt></track>";
    for (const char* side : {"Fresh2.zip", "Fresh2.si.dat", "Described.cover.png"})
        std::ofstream(dir.file(side)) << std::string(100000, 'z');
    const std::vector<std::string> sent = {"Fresh2.wav", "Fresh2.zip", "Fresh2.si.dat", "Described.wav", "Described.cover.png", "Described.xml"};
    std::string lines;
    for (size_t i = 0; i < sent.size(); ++i)
        lines += "curl -s -S -m 120 -o /dev/null -w '%{http_code}\\n' -F 'file=@" + dir.file(sent[i]) + "' http://" + address +
                 ":$port/ >> " + dir.file("status") + " || fail 'curl " + sent[i] + "'\n";
    lines += "waitlog 'Desktop transfer: the description of \"Described.wav\" applied to its track'\n";
    auto namesIn = [](const std::string& folder) {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
        return names;
    };
    const std::set<std::string> before = namesIn(tracks);
    std::string out;
    ASSERT_EQ(session(lines, &out), 0) << out;
    ASSERT_EQ(qvtest::readFile(dir.file("status")), "200\n200\n200\n200\n200\n200\n");
    for (const char* side : {"Fresh2.zip", "Fresh2.si.dat"}) ASSERT_TRUE(std::filesystem::exists(tracks + "/" + side)) << side;
    // A listed file that a track's damaged name may own: the first track's base name, a letter changed.
    const std::string track = storedTrack(docs, "1-tone")["fileName"];
    ASSERT_GE(track.size(), 2u) << library();
    std::string near = track;
    near[1] = near[1] == 'q' ? 'r' : 'q';
    std::ofstream(tracks + "/" + near + ".zip") << "near";
    std::ofstream(tracks + "/.incoming/sent-side-files", std::ios::app) << near << "/" << near << ".zip\n";
    const std::set<std::string> kept = namesIn(tracks);

    ASSERT_EQ(qvtest::runCommand("QUORVANE_NULL_AUDIO=1 ASAN_OPTIONS=detect_leaks=0 " + app() + " --headless --seconds 0 --documents " + docs +
                                     " > " + dir.file("headless.log") + " 2>&1"),
              0)
        << qvtest::readFile(dir.file("headless.log"));
    const std::string log = qvtest::readFile(dir.file("headless.log"));
    for (const char* side : {"Fresh2.zip", "Fresh2.si.dat"}) {
        EXPECT_FALSE(std::filesystem::exists(tracks + "/" + side)) << side << "\n" << log;
        EXPECT_NE(log.find(std::string("Desktop transfer: ") + side + " was sent for \"Fresh2\", whose description never came; removed"),
                  std::string::npos)
            << log;
    }
    EXPECT_NE(log.find("2 files sent for songs whose description never came removed"), std::string::npos) << log;
    EXPECT_NE(log.find("Desktop transfer: " + near + ".zip was sent for \"" + near + "\", which names a track of the library (or nearly); kept"),
              std::string::npos)
        << log;
    std::set<std::string> after = namesIn(tracks), expected = kept;
    expected.erase("Fresh2.zip");
    expected.erase("Fresh2.si.dat");
    EXPECT_EQ(after, expected) << log;
    for (const auto& name : before) EXPECT_TRUE(after.count(name)) << name;
    EXPECT_TRUE(!std::filesystem::exists(tracks + "/.incoming") || std::filesystem::is_empty(tracks + "/.incoming")) << "the list is done with";
    EXPECT_FALSE(storedTrack(docs, "Described Once").empty()) << library();
}

// The desktop-transfer server against curl (and a raw-socket python3 client for bodies curl never
// sends): routes, uploads in both multipart forms, songs imported into the library and the
// descriptions that follow them, ports, refusals.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "Library/LibraryServices.h"
#include "Library/MediaItemImporter.h"
#include "Library/Playlists.h"
#include "Networking/MyHTTPConnection.h"
#include "Networking/MyHttpServer.h"
#include "Networking/TransferImports.h"
#include "Networking/TransferredMedia.h"
#include "Support/UploadSpace.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/TestSupport.h"
#include "tests/LibraryStore/LibraryTestSupport.h"
#include "tests/DesktopTransfer/PartialUpload.h"
#include "tests/Party/PartyTestSupport.h"

namespace files = platform::files;
namespace paths = platform::paths;

namespace {

using libtest::QuietServices;

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

// A WAVE file whose 8-bit samples are the given bytes (any bytes make audio a deck plays).
std::string audioOf(const std::string& samples) { return partytest::wavOf(samples); }

std::string readText(const std::string& path) {
    auto d = files::read(path);
    return d ? std::string(d->begin(), d->end()) : std::string("<missing>");
}

// A listening socket on 127.0.0.1 (port 0: any); closed with the object.
struct Listener {
    int fd = -1;
    uint16_t port = 0;
    explicit Listener(uint16_t want = 0, bool anyAddress = false) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(want);
        a.sin_addr.s_addr = htonl(anyAddress ? INADDR_ANY : INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
            ::close(fd);
            fd = -1;
            return;
        }
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() {
        if (fd >= 0) ::close(fd);
    }
};

// A port that was free a moment ago.
uint16_t freePort() {
    Listener l;
    return l.port;
}

class DesktopTransferServerTest : public ::testing::Test {
protected:
    qvtest::TempDir docs;
    qvtest::TempDir work;
    qvtest::TempDir registry;  // the server publishes itself here, never on the network
    MyHttpServerPtr server;
    PlaylistsPtr library;
    std::vector<std::string> notes;
    std::vector<std::string> failures;  // the "errorMessage" of each "SongFailed"
    std::vector<std::string> messages;  // the "message" of each "SongDone" that has one

    void SetUp() override {
        if (!qvtest::haveProgram("curl") || !qvtest::haveProgram("python3")) GTEST_SKIP() << "curl, python3";
        platform::RunLoop::main().runUntilIdle();
        ::setenv(platform::ServiceDirectory::kRegistryEnvironmentVariable, registry.path().c_str(), 1);
        paths::setDocumentsFolder(docs.path());
        LibraryServices::setShared(std::make_shared<QuietServices>());
        Playlists::setFormerPlaylistSource([] { return std::vector<MediaItemPtr>{}; });
        library = Playlists::init();
        library->load();
        Playlists::setAppPlaylists(library);
        for (const char* n : {MyHTTPConnection::kTransferInProgress, MyHTTPConnection::kTransferDone, MyHTTPConnection::kSongDone,
                              MyHTTPConnection::kSongFailed})
            platform::NotificationCenter::defaultCenter().addObserver(this, n, nullptr, [this](const platform::Notification& note) {
                notes.push_back(note.name);
                if (const auto* m = note.info("errorMessage")) failures.push_back(m->stringOr(""));
                if (const auto* m = note.info("message")) messages.push_back(m->stringOr(""));
            });
        server = MyHttpServer::init();
        server->httpServer().setInterface("127.0.0.1");
        server->setPorts({"0"});
        ASSERT_TRUE(server->startStopServer(true));
    }
    void TearDown() override {
        if (server) server->startStopServer(false);
        MediaItemImporter::cancelAllImportersAndWait(120);
        drain();
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        platform::RunLoop::main().runUntilIdle();
        Playlists::setAppPlaylists(nullptr);
        Playlists::setFormerPlaylistSource(nullptr);
        LibraryServices::setShared(nullptr);
        ::unsetenv(platform::ServiceDirectory::kRegistryEnvironmentVariable);
    }

    std::string tracks() const { return MediaItem::documentsPath(); }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(server->port()) + path;
    }
    int curl(const std::string& args, std::string* body = nullptr) {
        std::string out, bodyFile = work.file("curl.out");
        files::remove(bodyFile);
        int rc = serving("curl -s -S -m 60 -o '" + bodyFile + "' -w '%{http_code}' " + args, &out);
        EXPECT_EQ(rc, 0) << out;
        if (body) *body = readText(bodyFile);
        return std::atoi(out.c_str());
    }
    // Runs a command while this thread serves the main run loop: a song's answer waits for its
    // import's end, which the main thread delivers.
    static int serving(const std::string& cmd, std::string* out = nullptr) {
        auto done = std::async(std::launch::async, [cmd, out] { return qvtest::runCommand(cmd, out); });
        qvtest::runMainUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 600);
        return done.get();
    }
    // The desktop program's own form: boundary "kelvora", the disposition line right after it.
    static std::string desktopBody(const std::string& fileName, const std::string& bytes) {
        return "--kelvora\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName +
               "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--kelvora--\r\n";
    }
    // Posts a body as it is; the Content-Type names no boundary unless given.
    int postBody(const std::string& body, std::string* reply = nullptr,
                 const std::string& contentType = "multipart/form-data") {
        std::string path = work.file("body-" + std::to_string(++bodies_));
        EXPECT_TRUE(files::writeAtomically(path, body));
        return curl("-H 'Content-Type: " + contentType + "' --data-binary @'" + path + "' " + url("/"), reply);
    }
    int upload(const std::string& fileName, const std::string& bytes, std::string* reply = nullptr) {
        return postBody(desktopBody(fileName, bytes), reply);
    }
    std::vector<std::string> raw(const std::vector<std::string>& scenarios) {
        std::string cmd = "python3 " + std::string(QV_SOURCE_DIR) + "/tests/net/raw_http.py " + std::to_string(server->port()), out;
        for (const auto& s : scenarios) cmd += " '" + s + "'";
        serving(cmd, &out);
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) lines.push_back(out.substr(start, nl - start));
        return lines;
    }
    // A whole HTTP request with a body, for the raw client.
    std::string rawRequestFile(const std::string& body) {
        std::string path = work.file("request-" + std::to_string(++bodies_));
        std::string req = "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=kelvora\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        EXPECT_TRUE(files::writeAtomically(path, req));
        return path;
    }
    std::vector<std::string> trackFiles() const {
        std::vector<std::string> names;
        for (const auto& n : files::list(tracks()).value_or(std::vector<std::string>{})) names.push_back(n);
        std::sort(names.begin(), names.end());
        return names;
    }
    // Nothing parked there: the list of files sent for songs not described yet may stay.
    bool incomingEmpty() const {
        for (const auto& n : files::list(paths::append(tracks(), ".incoming")).value_or(std::vector<std::string>{}))
            if (n != TransferImports::kSideFilesList) return false;
        return true;
    }
    void drain() {
        for (int i = 0; i < 5; ++i) platform::RunLoop::main().runUntilIdle();
    }
    // Until the imports of the songs sent have ended (each analyses its song on a thread of its own).
    void waitForImports() {
        drain();
        EXPECT_TRUE(qvtest::runMainUntil([] { return TransferImports::running() == 0; }, 180));
        drain();
    }
    // A track of the library whose files are named from base: uploads of its side files (images,
    // beats file, package) are taken for it.
    void trackNamed(const std::string& base) {
        auto item = MediaItem::init();
        item->setFileName(base);
        item->setFileType("wav");
        item->setTitle("The track of " + base);
        ASSERT_TRUE(library->addMediaItem(item, false));
    }
    MediaItemPtr trackTitled(const std::string& title) const {
        for (const auto& [hash, item] : library->mediaItems())
            if (item->title() == title) return item;
        return nullptr;
    }

private:
    int bodies_ = 0;
};

std::string description(const std::string& fields) { return "<?xml version=\"1.0\"?><track>" + fields + "</track>"; }

}  // namespace

TEST_F(DesktopTransferServerTest, Routes) {
    std::string extensions = "kelvora_server:wav,wave,m4a,mp3,mp4,caf,alac,aif,aiff";
    struct Case {
        std::string args, body;
    } cases[] = {
        {url("/"), "kelvora_server"},
        {url("/supportedaudioextensions"), extensions},
        {"-X DELETE " + url("/supportedaudioextensions"), extensions},  // the method does not matter
        {url("/supportedaudioextensions?x=1"), extensions},
        {url("/supportedaudioextensions/"), "kelvora_server"},           // the path is compared exactly
        {url("/SupportedAudioExtensions"), "kelvora_server"},
        {url("/test"), "kelvora_server"},
        {url("/anything/else"), "kelvora_server"},
    };
    for (const auto& c : cases) {
        std::string body;
        EXPECT_EQ(curl(c.args, &body), 200) << c.args;
        EXPECT_EQ(body, c.body) << c.args;
    }
    std::string page;
    EXPECT_EQ(curl(url("/test/"), &page), 200);
    EXPECT_EQ(page.rfind("<html><head><title>Upload a song</title><style>", 0), 0u) << page;
    EXPECT_NE(page.find("enctype=\"multipart/form-data\" name=\"form1\" id=\"form1\"><label>upload file"), std::string::npos);
    EXPECT_NE(page.find("value=\"Submit\""), std::string::npos);
    EXPECT_EQ(page.substr(page.size() - 21), "</form></body></html>");
}

// A WAVE sent with its title and artist in its RIFF INFO list, and a CAF with them in its "info"
// chunk, are named by them (no music folder is set here).
TEST_F(DesktopTransferServerTest, AWavesAndACafsTagsNameTheirSongs) {
    if (!qvtest::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
    for (const char* ext : {"wav", "caf"}) {
        std::string out, made = work.file(std::string("made.") + ext);
        ASSERT_EQ(qvtest::runCommand("ffmpeg -nostdin -loglevel error -f lavfi -i 'sine=frequency=440:duration=2' -ac 2 -ar 44100 "
                                     "-metadata title='Tagged " + std::string(ext) + "' -metadata artist='Tag Crew' '" + made + "'",
                                     &out),
                  0)
            << out;
        EXPECT_EQ(upload(std::string("click126_tag.") + ext, readText(made)), 200);
    }
    waitForImports();
    for (const char* title : {"Tagged wav", "Tagged caf"}) {
        auto track = trackTitled(title);
        ASSERT_TRUE(track) << title;
        EXPECT_EQ(track->artist(), "Tag Crew");
    }
}

// A song in either multipart form joins the library with the bytes sent; other files of a track
// are stored as they come, under their own names.
TEST_F(DesktopTransferServerTest, DesktopFormAndCurlFormBringTheBytesSent) {
    std::string desktopBytes = audioOf(randomBytes(150000, 3)), curlBytes = audioOf(randomBytes(150000, 4));
    // The desktop form, its Content-Type naming no boundary: "kelvora" is assumed. The song is
    // answered once it is in the library.
    EXPECT_EQ(upload("desktop.wav", desktopBytes), 200);
    EXPECT_TRUE(trackTitled("desktop"));
    EXPECT_EQ(notes.back(), "SongDone");
    // curl's own form and boundary.
    ASSERT_TRUE(files::writeAtomically(work.file("source.bin"), curlBytes));
    std::string reply;
    EXPECT_EQ(curl("-F 'file=@" + work.file("source.bin") + ";filename=curl.wav' " + url("/"), &reply), 200);
    EXPECT_EQ(reply, "kelvora_server");
    // A file that is empty, and one whose bytes look like a delimiter of another boundary (files
    // of a track that are not its audio).
    EXPECT_EQ(upload("desktop.html", ""), 200);
    EXPECT_EQ(readText(paths::append(tracks(), "desktop.html")), "");
    EXPECT_EQ(upload("curl.html", "\r\n--other--\r\n"), 200);
    EXPECT_EQ(readText(paths::append(tracks(), "curl.html")), "\r\n--other--\r\n");
    waitForImports();
    for (const auto& [title, bytes] : {std::pair{"desktop", desktopBytes}, std::pair{"curl", curlBytes}}) {
        auto track = trackTitled(title);
        ASSERT_TRUE(track) << title;
        EXPECT_EQ(track->fileType(), "wav");
        EXPECT_TRUE(readText(track->filePath()) == bytes) << title;
        EXPECT_FALSE(files::exists(paths::append(tracks(), std::string(title) + ".wav"))) << "the track's own name holds it";
    }
    EXPECT_EQ(library->allTracks()->count(), 2u);
    EXPECT_TRUE(incomingEmpty());
    std::multiset<std::string> got(notes.begin(), notes.end());
    EXPECT_EQ(got, (std::multiset<std::string>{"TransferInProgress", "TransferInProgress", "TransferInProgress", "TransferInProgress",
                                               "TransferDone", "TransferDone", "SongDone", "SongDone"}));
}

TEST_F(DesktopTransferServerTest, UploadsFollowOneAnotherOnOneConnection) {
    trackNamed("one");
    trackNamed("two");
    ASSERT_TRUE(files::writeAtomically(work.file("one"), std::string("first file")));
    ASSERT_TRUE(files::writeAtomically(work.file("two"), std::string("second file")));
    std::string out;
    ASSERT_EQ(qvtest::runCommand("curl -s -S -v -o /dev/null -F 'file=@" + work.file("one") + ";filename=one.html' " + url("/") +
                                     " --next -o /dev/null -F 'file=@" + work.file("two") + ";filename=two.html' " + url("/"),
                                 &out),
              0)
        << out;
    EXPECT_NE(out.find("Re-using existing connection"), std::string::npos) << "one connection carried both";
    EXPECT_EQ(readText(paths::append(tracks(), "one.html")), "first file");
    EXPECT_EQ(readText(paths::append(tracks(), "two.html")), "second file");
}

// The desktop program's way: the audio, the track's images and beats file, the description last.
// The audio joins the library on its own; the description is applied to that track (no second
// one), whether it comes while the audio is being imported or after.
TEST_F(DesktopTransferServerTest, AWholeTrackEntersTheLibraryOnce) {
    std::string audio = audioOf(randomBytes(80000, 5));
    EXPECT_EQ(upload("Groove.wav", audio), 200);
    for (const char* n : {"Groove.l.png", "Groove.si.png", "Groove.html", "Groove.cover.png"})
        EXPECT_EQ(upload(n, std::string("file ") + n), 200) << n;
    std::string xml = description(
        "<title>Night Groove</title><artist>The Band</artist><duration>241.5</duration><bpm1>124.25</bpm1>"
        "<fcb>3</fcb><fileExt>wav</fileExt><fileHash>hash-groove-1</fileHash>");
    // The import has not begun yet (this thread has not served its run loop): the description waits.
    std::string waited;
    EXPECT_EQ(upload("Groove.xml", xml, &waited), 200) << waited;
    waitForImports();
    EXPECT_EQ(notes.back(), "SongDone");

    ASSERT_EQ(library->allTracks()->count(), 1u);
    auto item = library->mediaItems().begin()->second;
    EXPECT_EQ(item->title(), "Night Groove");
    EXPECT_EQ(item->artist(), "The Band");
    EXPECT_EQ(item->fileType(), "wav");
    EXPECT_NE(item->fileName(), "Groove") << "named as imports name their tracks";
    EXPECT_NEAR(item->duration(), (80000 + 2205) / 44100.0, 0.01) << "the length measured, not the one told";
    EXPECT_FLOAT_EQ(item->bpm(), 124.25f);
    EXPECT_EQ(item->firstCommonBeat(), 3);
    EXPECT_TRUE(item->hasLoudnessImage());
    EXPECT_TRUE(item->hasSpectralImage());
    EXPECT_TRUE(item->hasBeatsFile());
    EXPECT_EQ(readText(item->getBeatsFilePath()), "file Groove.html") << "the desktop program's beats file is the track's";
    EXPECT_EQ(readText(item->getCoverImageFilePath()), "file Groove.cover.png");
    EXPECT_FALSE(item->fileInResourceBundle());
    EXPECT_TRUE(readText(item->filePath()) == audio);
    for (const char* n : {"Groove.wav", "Groove.xml", "Groove.l.png", "Groove.si.png", "Groove.html", "Groove.cover.png"})
        EXPECT_FALSE(files::exists(paths::append(tracks(), n))) << n << " is left over";

    library->flushRequestedSaves();  // the save thread writes the library
    if (qvtest::haveProgram("plistutil")) {
        std::string plist;
        ASSERT_EQ(qvtest::runCommand("plistutil -i '" + docs.file("playlists.bin") + "' -f xml", &plist), 0);
        EXPECT_NE(plist.find("<string>Night Groove</string>"), std::string::npos);
        EXPECT_NE(plist.find("<real>124.25</real>"), std::string::npos) << plist.substr(0, 3000);
    }

    // The same song again is the same track: nothing is added, and its description is refused
    // and not kept. The screen is told the song was there already, not that it came in.
    messages.clear();
    EXPECT_EQ(upload("Groove.wav", audio), 200);
    waitForImports();
    EXPECT_EQ(messages, std::vector<std::string>{"Groove.wav is in the library already"});
    std::string reply;
    EXPECT_EQ(upload("Groove.xml", xml, &reply), 409) << reply;
    drain();
    EXPECT_EQ(messages, std::vector<std::string>(2, "Groove.wav is in the library already"));
    EXPECT_FALSE(files::exists(paths::append(tracks(), "Groove.xml")));
    EXPECT_EQ(library->allTracks()->count(), 1u);
    // A second description of a song described already is told so.
    EXPECT_EQ(upload("Twice.wav", audioOf(randomBytes(30000, 7))), 200);
    EXPECT_EQ(upload("Twice.xml", description("<title>Described</title><fileExt>wav</fileExt>")), 200);
    drain();
    EXPECT_EQ(upload("Twice.xml", description("<title>Described</title><fileExt>wav</fileExt>"), &reply), 409);
    EXPECT_EQ(reply, "the track is described already: its description was applied before\n");
    EXPECT_FALSE(files::exists(paths::append(tracks(), "Twice.xml")));
    EXPECT_EQ(library->allTracks()->count(), 2u);

    // A description that comes once the import has ended applies at once.
    EXPECT_EQ(upload("Later.wav", audioOf(randomBytes(30000, 6))), 200);
    waitForImports();
    EXPECT_EQ(upload("Later.xml", description("<title>Came Later</title><fileExt>wav</fileExt>")), 200);
    drain();
    EXPECT_TRUE(trackTitled("Came Later"));
    EXPECT_FALSE(trackTitled("Later"));
    EXPECT_EQ(library->allTracks()->count(), 3u);
    EXPECT_TRUE(incomingEmpty());
}

TEST_F(DesktopTransferServerTest, DescriptionsThatApplyToNoTrackAnswerAFailure) {
    // A track whose audio an earlier version stored under its own name, added by its description.
    ASSERT_TRUE(files::createDirectory(tracks()));
    ASSERT_TRUE(files::writeAtomically(paths::append(tracks(), "Known.mp3"), audioOf("a")));
    ASSERT_EQ(upload("Known.xml", description("<title>K</title><fileExt>mp3</fileExt><fileHash>known</fileHash>")), 200);
    ASSERT_TRUE(library->getMediaItemForFileHash("known"));
    // A refused description is told to the screen as a failure with its reason, never as a song
    // done.
    struct Case {
        std::string name, audio, xml;
        int status;
        std::string why;
    } cases[] = {
        {"Broken", "mp3", "<track><title>Broken</title>", 422, "the description is not well-formed XML"},
        {"Exe", "", description("<title>X</title><fileExt>exe</fileExt>"), 422, "the description names no supported audio type"},
        {"NoAudio", "", description("<title>X</title><fileExt>mp3</fileExt>"), 422, "the track's audio file has not been uploaded"},
        {"NoExt", "wav", description("<title>X</title>"), 422, "the description names no supported audio type"},
        {"Twin", "mp3", description("<title>Twin</title><fileExt>mp3</fileExt><fileHash>known</fileHash>"), 409,
         "the description names another track of the library"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.audio.empty()) {
            ASSERT_EQ(upload(c.name + "." + c.audio, audioOf("audio of " + c.name)), 200);
        }
        waitForImports();
        notes.clear();
        failures.clear();
        std::string reply;
        EXPECT_EQ(upload(c.name + ".xml", c.xml, &reply), c.status) << reply;
        drain();
        EXPECT_EQ(notes, (std::vector<std::string>{"TransferInProgress", "SongFailed"}));
        EXPECT_EQ(failures, std::vector<std::string>{"Failed to process track: " + c.name + ".xml: " + c.why});
        EXPECT_FALSE(files::exists(paths::append(tracks(), c.name + ".xml"))) << "a refused description is not kept";
    }
    EXPECT_EQ(messages, std::vector<std::string>{}) << "no song was in the library already";
    // The songs sent are tracks of their own all the same, as they came.
    for (const char* title : {"K", "Broken", "NoExt", "Twin"}) EXPECT_TRUE(trackTitled(title)) << title;
    EXPECT_EQ(library->allTracks()->count(), 4u);

    // Texts the description leaves empty keep what the import found.
    ASSERT_EQ(upload("Plain.wav", audioOf("plain audio")), 200);
    ASSERT_EQ(upload("Plain.xml", description("<title></title><artist></artist><fileExt>wav</fileExt>")), 200);
    waitForImports();
    auto plain = trackTitled("Plain");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->artist(), "Unknown Artist");
    EXPECT_EQ(plain->fileHash().size(), 36u) << "a new UUID";
    EXPECT_FALSE(plain->hasBeatsFile()) << "no beats file was uploaded";
}

TEST_F(DesktopTransferServerTest, MalformedBodiesAreRefusedAndStoreNothing) {
    std::string tooLong(9000, 'x');
    struct Case {
        std::string what, body;
    } cases[] = {
        {"starts with CR LF", "\r\n--kelvora\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.wav\"\r\n\r\nabc\r\n--kelvora--\r\n"},
        {"no header block", "just some bytes without any structure"},
        {"boundary line only", "--kelvora\r\n\r\nabc\r\n--kelvora--\r\n"},
        {"no file name", "--kelvora\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nabc\r\n--kelvora--\r\n"},
        {"name is ..", desktopBody("..", "abc")},
        {"name ends in a slash", desktopBody("music/", "abc")},
        {"another boundary", "--other\r\nContent-Disposition: form-data; name=\"f\"; filename=\"b.wav\"\r\n\r\nabc\r\n--other--\r\n"},
        {"no closing delimiter", "--kelvora\r\nContent-Disposition: form-data; name=\"f\"; filename=\"c.wav\"\r\n\r\nabcdefghijklmnopqrstuvwxyz"},
        {"another closing delimiter", "--kelvora\r\nContent-Disposition: form-data; name=\"f\"; filename=\"d.wav\"\r\n\r\nabc\r\n--kelvorb--\r\n"},
        {"header over 8 KiB", "--kelvora\r\nContent-Disposition: form-data; name=\"f\"; filename=\"e.wav\"\r\nX-Pad: " + tooLong + "\r\n\r\nabc\r\n--kelvora--\r\n"},
    };
    for (const auto& c : cases) {
        std::string reply;
        int status = postBody(c.body, &reply);
        EXPECT_GE(status, 400) << c.what;
        EXPECT_LT(status, 500) << c.what << ": " << reply;
    }
    EXPECT_EQ(trackFiles(), std::vector<std::string>{".incoming"});
    EXPECT_TRUE(incomingEmpty());
    drain();
    for (const auto& n : notes) EXPECT_NE(n, "TransferDone");
    std::string body;
    EXPECT_EQ(curl(url("/"), &body), 200) << "still serving";
}

TEST_F(DesktopTransferServerTest, FileNamesStayInsideTheTracksFolder) {
    for (const char* base : {"data.bin", "song", "x"}) trackNamed(base);
    ASSERT_TRUE(files::writeAtomically(docs.file("data.bin"), std::string("settings")));
    struct Case {
        std::string sent, stored;
    } cases[] = {
        {"../../data.bin.cover.png", "data.bin.cover.png"},
        {"C:\\\\Users\\\\dj\\\\Music\\\\song.html", "song.html"},
        {"a/../b/../../x.cover.png", "x.cover.png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(upload(c.sent, "bytes of " + c.stored), 200) << c.sent;
        EXPECT_EQ(readText(paths::append(tracks(), c.stored)), "bytes of " + c.stored) << c.sent;
    }
    EXPECT_EQ(readText(docs.file("data.bin")), "settings");
    // A song so named is imported under the last component: its title.
    EXPECT_EQ(upload("C:\\\\Users\\\\dj\\\\Music\\\\..\\\\song.wav", audioOf("a song")), 200);
    waitForImports();
    EXPECT_TRUE(trackTitled("song"));
    // curl's own form with such a name.
    ASSERT_TRUE(files::writeAtomically(work.file("evil"), std::string("curl bytes")));
    EXPECT_EQ(curl("-F 'file=@" + work.file("evil") + ";filename=../../data.bin.html' " + url("/")), 200);
    EXPECT_EQ(readText(docs.file("data.bin")), "settings");
    EXPECT_EQ(readText(paths::append(tracks(), "data.bin.html")), "curl bytes");
    // A name that is none of a track's files is refused, wherever it points.
    EXPECT_EQ(curl("-F 'file=@" + work.file("evil") + ";filename=../../data.bin' " + url("/")), 415);
    EXPECT_EQ(readText(docs.file("data.bin")), "settings");
    EXPECT_FALSE(files::exists(paths::append(tracks(), "data.bin")));
}

TEST_F(DesktopTransferServerTest, PiecesSplitAnywhereAndPeersThatVanish) {
    // The images are sent for songs (whose imports have not begun: this thread has not served its
    // run loop).
    EXPECT_EQ(upload("split.wav", audioOf(randomBytes(20000, 9))), 200);
    EXPECT_EQ(upload("gone.wav", audioOf(randomBytes(20000, 10))), 200);
    std::string bytes = audioOf(randomBytes(70000, 9));
    std::string body = desktopBody("split.cover.png", bytes);
    std::string request = rawRequestFile(body);
    size_t headerLen = readText(request).size() - body.size();
    // Split inside the part's header block, and inside the closing delimiter.
    auto out = raw({"split:" + request + "@" + std::to_string(headerLen + 20),
                    "split:" + request + "@" + std::to_string(headerLen + body.size() - 7),
                    "declare:1000000000000000", "abort:" + rawRequestFile(desktopBody("gone.cover.png", bytes))});
    EXPECT_EQ(out, (std::vector<std::string>{"HTTP/1.1 200 OK", "HTTP/1.1 200 OK", "HTTP/1.1 413 Payload Too Large", "gone"}));
    EXPECT_EQ(readText(paths::append(tracks(), "split.cover.png")), bytes);
    // The server's thread finds the vanished peer and deletes its partial file; on a busy machine
    // that thread may not run for a while.
    for (int i = 0; i < 6000 && server->httpServer().numberOfHTTPConnections() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server->httpServer().numberOfHTTPConnections(), 0u);
    EXPECT_FALSE(files::exists(paths::append(tracks(), "gone.cover.png")));
    waitForImports();  // the songs' own parked files go as their imports end
    EXPECT_TRUE(incomingEmpty()) << "the vanished peer's partial file is deleted";
}

// An earlier run that had this process's id left uploads under the names this run would give
// (the next start imports its songs): an upload takes names of its own, and what was left stays
// as it was.
TEST_F(DesktopTransferServerTest, UploadsNeverTakeTheNamesAnEarlierRunWithTheSameProcessIdLeft) {
    const std::string incoming = paths::append(tracks(), ".incoming");
    const std::string pid = std::to_string(::getpid());
    for (int n = 1; n <= 64; ++n) {
        const std::string left = "left behind " + std::to_string(n);
        ASSERT_TRUE(files::createDirectory(paths::append(incoming, pid + "-" + std::to_string(n) + ".song")));
        ASSERT_TRUE(files::writeAtomically(paths::append(incoming, pid + "-" + std::to_string(n) + ".song/Left.wav"), left));
        ASSERT_TRUE(files::writeAtomically(paths::append(incoming, pid + "-" + std::to_string(n) + ".part"), left));
    }
    const std::string bytes = audioOf(randomBytes(50000, 12));
    std::string reply;
    EXPECT_EQ(upload("Own.wav", bytes, &reply), 200) << reply;
    waitForImports();
    auto track = trackTitled("Own");
    ASSERT_TRUE(track);
    EXPECT_TRUE(readText(track->filePath()) == bytes);
    EXPECT_EQ(files::list(incoming).value_or(std::vector<std::string>{}).size(), 128u);
    for (int n = 1; n <= 64; ++n) {
        const std::string left = "left behind " + std::to_string(n);
        EXPECT_EQ(readText(paths::append(incoming, pid + "-" + std::to_string(n) + ".song/Left.wav")), left) << n;
        EXPECT_EQ(readText(paths::append(incoming, pid + "-" + std::to_string(n) + ".part")), left) << n;
    }
}

TEST_F(DesktopTransferServerTest, PortsAreTriedInOrder) {
    EXPECT_EQ(MyHttpServer::defaultPorts(), (std::vector<std::string>{"8080", "8074", "192", "7532"}));
    server->startStopServer(false);
    EXPECT_EQ(server->port(), 0);

    Listener held;
    ASSERT_GT(held.port, 0);
    uint16_t next = freePort();
    server->setPorts({"not a port", "70000", std::to_string(held.port), std::to_string(next)});
    ASSERT_TRUE(server->startStopServer(true));
    EXPECT_EQ(server->port(), next);
    EXPECT_TRUE(server->startStopServer(false));

    server->setPorts({std::to_string(held.port)});
    EXPECT_FALSE(server->startStopServer(true)) << "no port of the list can be opened";
}

TEST_F(DesktopTransferServerTest, WithPort8080HeldTheServerTakes8074) {
    server->startStopServer(false);
    Listener holder(8080);
    if (holder.fd < 0) GTEST_SKIP() << "port 8080 is in use on this machine";
    if (Listener probe(8074); probe.fd < 0) GTEST_SKIP() << "port 8074 is in use on this machine";
    auto real = MyHttpServer::init();  // the default port list
    real->httpServer().setInterface("127.0.0.1");
    ASSERT_TRUE(real->startStopServer(true));
    EXPECT_EQ(real->port(), 8074);
    std::string body;
    EXPECT_EQ(curl("http://127.0.0.1:8074/", &body), 200);
    EXPECT_EQ(body, "kelvora_server");
    real->startStopServer(false);
}

// Many desktop programs at once: every upload lands whole or is refused with a status, never
// half-stored, and the server goes on serving. QV_SOAK_UPLOAD_MB sets the file size (default 2).
TEST_F(DesktopTransferServerTest, ParallelUploadsLandWholeOrAreRefused) {
    const char* env = std::getenv("QV_SOAK_UPLOAD_MB");
    size_t mb = env ? size_t(std::atoi(env)) : 2;
    std::string bytes = audioOf(randomBytes(mb * 1024 * 1024, 11));
    ASSERT_TRUE(files::writeAtomically(work.file("big.bin"), bytes));
    const int n = 50;
    for (int i = 1; i <= n; ++i) trackNamed("up" + std::to_string(i));
    std::string script = "for i in $(seq 1 " + std::to_string(n) + "); do (curl -s -m 300 -o /dev/null -w \"$i %{http_code}\\n\" -F 'file=@" +
                         work.file("big.bin") + ";filename=up'$i'.zip' " + url("/") + " > '" + work.path() + "/status-'$i) & done; wait";
    std::string out;
    ASSERT_EQ(qvtest::runCommand(script, &out), 0) << out;
    int stored = 0;
    for (int i = 1; i <= n; ++i) {
        std::string line = readText(work.path() + "/status-" + std::to_string(i));
        int status = std::atoi(line.substr(line.find(' ') + 1).c_str());
        std::string path = paths::append(tracks(), "up" + std::to_string(i) + ".zip");
        if (status == 200) {
            ++stored;
            EXPECT_TRUE(readText(path) == bytes) << "upload " << i << " is not whole";
        } else {
            EXPECT_GE(status, 400) << "upload " << i << ": " << line;
            EXPECT_FALSE(files::exists(path)) << "upload " << i;
        }
    }
    EXPECT_GT(stored, 0);
    EXPECT_TRUE(incomingEmpty());
    std::string body;
    EXPECT_EQ(curl(url("/supportedaudioextensions"), &body), 200);
}

// Many connections from one address that send their header a byte a second neither take every
// connection nor hold theirs for the idle time: a browser on another address still uploads.
TEST_F(DesktopTransferServerTest, SlowConnectionsFromOneAddressLeaveRoomForAnotherBrowser) {
    const std::string ready = work.file("slow.ready"), report = work.file("slow.out");
    const int slow = 70;
    trackNamed("beside");
    std::string cmd = "python3 '" + std::string(QV_SOURCE_DIR) + "/tests/Party/slow_peer.py' 127.0.0.1 " +
                      std::to_string(server->port()) + " 127.0.0.3 " + std::to_string(slow) + " 16 '" + ready + "' > '" +
                      report + "' 2>&1 &";
    ASSERT_EQ(qvtest::runCommand(cmd), 0);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return files::exists(ready); }, 30));
    std::string bytes = audioOf(randomBytes(300000, 5));
    ASSERT_TRUE(files::writeAtomically(work.file("beside.bin"), bytes));
    std::string reply;
    EXPECT_EQ(curl("--interface 127.0.0.4 -F 'file=@" + work.file("beside.bin") + ";filename=beside.zip' " + url("/"), &reply),
              200)
        << reply;
    EXPECT_TRUE(readText(paths::append(tracks(), "beside.zip")) == bytes);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return readText(report).find("refused") != std::string::npos; }, 60));
    const std::string r = readText(report);
    std::printf("slow peer: %s", r.c_str());
    int refused = -1, held = -1;
    double closedAfter = 0;
    ASSERT_EQ(std::sscanf(r.c_str(), "refused %d held %d closed-after %lf", &refused, &held, &closedAfter), 3) << r;
    EXPECT_EQ(held, int(server->httpServer().maxConnectionsPerPeer()));
    EXPECT_EQ(refused, slow - held);
    // The held ones were closed by their header's deadline, well before the idle time.
    EXPECT_GT(closedAfter, 0);
    EXPECT_LT(closedAfter, 20);
}

namespace {

// A PCM WAVE header for any channel count and rate, followed by dataBytes bytes of samples.
std::string waveWith(uint32_t channels, uint32_t rate, uint32_t dataBytes) {
    auto le = [](uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += char((v >> (8 * i)) & 0xff);
        return s;
    };
    const uint32_t block = channels * 2;
    return "RIFF" + le(36 + dataBytes, 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(channels, 2) + le(rate, 4) +
           le(rate * block, 4) + le(block, 2) + le(16, 2) + "data" + le(dataBytes, 4) + std::string(dataBytes, '\x10');
}

}  // namespace

// A browser's form (and curl's -F) sends more than the file: the submit button is a part of its
// own. The file is the part with a file name, read to its own delimiter; the other parts are
// dropped, wherever they stand.
TEST_F(DesktopTransferServerTest, FormFieldsBesideTheFileAreIgnored) {
    for (const char* base : {"a", "b", "c", "d", "e", "f", "g"}) trackNamed(base);
    const std::string song = audioOf(randomBytes(120000, 21));
    ASSERT_TRUE(files::writeAtomically(work.file("song.wav"), song));
    std::string reply;
    EXPECT_EQ(curl("-F 'file=@" + work.file("song.wav") + "' -F button=Submit " + url("/test/"), &reply), 200);
    EXPECT_EQ(reply.rfind("<html><head>", 0), 0u) << "the route's answer: " << reply;
    waitForImports();
    auto track = trackTitled("song");
    ASSERT_TRUE(track);
    EXPECT_EQ(qvtest::runCommand("cmp '" + work.file("song.wav") + "' '" + track->filePath() + "'"), 0);

    auto part = [](const std::string& headers, const std::string& bytes) { return "--fb\r\n" + headers + "\r\n\r\n" + bytes + "\r\n"; };
    auto fileHeaders = [&](const std::string& name) { return "Content-Disposition: form-data; name=\"file\"; filename=\"" + name + "\"\r\nContent-Type: image/png"; };
    struct Case {
        std::string what, body, stored;  // stored: the file's name, "" when the body is refused
    } cases[] = {
        {"field after the file", part(fileHeaders("a.cover.png"), song) + part("Content-Disposition: form-data; name=\"button\"", "Submit") + "--fb--\r\n", "a.cover.png"},
        {"fields before the file", part("Content-Disposition: form-data; name=\"note\"", "--fb is not here\r\n-") +
                                       part("Content-Disposition: form-data; name=\"x\"", "") + part(fileHeaders("b.cover.png"), song) + "--fb--", "b.cover.png"},
        {"a part that is no form field", part("X-Nothing: 1", "ignored") + part(fileHeaders("c.cover.png"), song) + "--fb--\r\nepilogue", "c.cover.png"},
        {"white space after a delimiter", "--fb  \r\n" + fileHeaders("d.cover.png") + "\r\n\r\n" + song + "\r\n--fb\t\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nS\r\n--fb--\r\n", "d.cover.png"},
        {"two files", part(fileHeaders("e.cover.png"), song) + part(fileHeaders("f.cover.png"), song) + "--fb--\r\n", ""},
        {"fields only", part("Content-Disposition: form-data; name=\"button\"", "Submit") + "--fb--\r\n", ""},
        {"a file chosen by no one", part("Content-Disposition: form-data; name=\"file\"; filename=\"\"", "") + "--fb--\r\n", ""},
        {"no closing delimiter", part(fileHeaders("g.cover.png"), song) + part("Content-Disposition: form-data; name=\"b\"", "S"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string answer;
        int status = postBody(c.body, &answer, "multipart/form-data; boundary=fb");
        if (c.stored.empty()) {
            EXPECT_EQ(status, 400) << answer;
        } else {
            EXPECT_EQ(status, 200) << answer;
            EXPECT_TRUE(readText(paths::append(tracks(), c.stored)) == song);
        }
    }
    for (const char* n : {"e.cover.png", "f.cover.png", "g.cover.png"}) EXPECT_FALSE(files::exists(paths::append(tracks(), n))) << n;
    EXPECT_TRUE(incomingEmpty());
}

// A file named as audio must be audio a deck plays, checked as a party guest's song is: other
// bytes are refused with the reason in words (not a status number), and nothing is stored or
// listed.
TEST_F(DesktopTransferServerTest, AudioThatDoesNotPlayIsRefusedWithItsReason) {
    struct Case {
        std::string what, name, bytes, why;
    } cases[] = {
        {"text", "words.wav", "no sound in here, only words\n", "does not open as audio: its bytes are in no audio format the library reads"},
        {"an empty file", "empty.mp3", "", "is empty"},
        {"a WAVE of 0 channels", "zero.wav", waveWith(0, 44100, 4000), "does not open as audio: it holds no sound of a kind the library decodes"},
        {"a WAVE of 65535 channels", "many.wav", waveWith(65535, 44100, 4000),
         "does not open as audio: it holds no sound of a kind the library decodes"},
        {"a WAVE at 1 Hz", "slow.wav", waveWith(2, 1, 4000), "does not open as audio: a sample rate of 1 Hz is outside 1000 - 768000 Hz"},
        {"a WAVE without data", "nodata.wav", waveWith(2, 44100, 0), "holds no sound"},
        {"an image named as audio", "picture.aiff", "\x89PNG\r\n\x1a\n" + randomBytes(500, 2),
         "does not open as audio: its bytes are in no audio format the library reads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        drain();
        notes.clear();
        std::string reply;
        EXPECT_EQ(upload(c.name, c.bytes, &reply), 422) << reply;
        EXPECT_EQ(reply, "Failed to process track: " + c.name + " " + c.why + "\n");
        EXPECT_FALSE(files::exists(paths::append(tracks(), c.name)));
        // Its description adds no track.
        std::string base = c.name.substr(0, c.name.find('.'));
        std::string ext = c.name.substr(c.name.find('.') + 1);
        EXPECT_EQ(upload(base + ".xml", description("<title>" + base + "</title><fileExt>" + ext + "</fileExt>")), 422);
        drain();
        for (const auto& n : notes) EXPECT_NE(n, "TransferDone");
    }
    EXPECT_EQ(library->allTracks()->count(), 0u);
    EXPECT_TRUE(incomingEmpty());
    // Nor are the other files of a song refused.
    std::string reply;
    EXPECT_EQ(upload("words.si.png", "\x89PNG\r\n\x1a\n", &reply), 422);
    EXPECT_EQ(reply, "words.si.png is a file of no track: no track of the library and no song sent is named \"words\"\n");
    EXPECT_FALSE(files::exists(paths::append(tracks(), "words.si.png")));
}

// Audio that the decks would play but the library does not take (it would be kept in the tracks
// folder, listed by no track) is refused with the reason as soon as its name is read, whatever
// its bytes; the screen is told the reason too.
TEST_F(DesktopTransferServerTest, AudioOfATypeTheLibraryDoesNotTakeIsRefused) {
    const std::string takes = "(it takes aac, aif, aiff, alac, alc, caf, m4a, mp3, mp4, wav, wave)";
    struct Case {
        std::string name, type;
    } cases[] = {{"Song.flac", "FLAC"}, {"Tune.OGG", "OGG"}, {"Voice.opus", "OPUS"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drain();
        notes.clear();
        failures.clear();
        std::string reply;
        EXPECT_EQ(upload(c.name, audioOf(randomBytes(20000, 8))), 415);
        EXPECT_EQ(upload(c.name, "any bytes", &reply), 415);
        const std::string why = "Failed to process track: " + c.name + " is " + c.type + " audio, which the library does not take";
        EXPECT_EQ(reply, why + " " + takes + "\n");
        EXPECT_FALSE(files::exists(paths::append(tracks(), c.name)));
        drain();
        EXPECT_EQ(failures, (std::vector<std::string>{why, why}));
        for (const auto& n : notes) EXPECT_NE(n, "TransferInProgress");
    }
    EXPECT_TRUE(incomingEmpty());
    EXPECT_EQ(library->allTracks()->count(), 0u);
}

// Texts of a description enter with the caps of a party guest's: 256 characters (never cut inside
// a character), and an identity too long to be one is replaced by a new one.
TEST_F(DesktopTransferServerTest, DescriptionTextsAreCapped) {
    ASSERT_EQ(upload("Long.wav", audioOf("long")), 200);
    const std::string title = std::string(255, 't') + "\xC3\xA9" + std::string(50000, 'x');  // 'é' is the 256th
    const std::string artist(300, 'a');
    std::string xml = description("<title>" + title + "</title><artist>" + artist + "</artist><fileExt>wav</fileExt><fileHash>" +
                                  std::string(129, 'h') + "</fileHash>");
    std::string reply;
    EXPECT_EQ(upload("Long.xml", xml, &reply), 200) << reply;
    waitForImports();
    library->flushRequestedSaves();
    ASSERT_EQ(library->allTracks()->count(), 1u);
    MediaItemPtr item = library->mediaItems().begin()->second;
    EXPECT_EQ(item->title(), std::string(255, 't') + "\xC3\xA9");
    EXPECT_EQ(item->artist(), std::string(256, 'a'));
    EXPECT_EQ(item->fileHash().size(), 36u) << "its own UUID, not 129 bytes of the peer's";
    auto size = files::size(docs.file("playlists.bin"));
    ASSERT_TRUE(size);
    EXPECT_LT(*size, 64u * 1024) << "the library file holds the cut texts only";
}

// A tempo the BPM editor would refuse is no tempo, and a first common beat that is no index into a
// beat grid (negative, past an int, no number) is none, as for a track whose description gives
// none: the track keeps what its own analysis gave it. A first common beat past an int used to be
// stored as -1, one with no number as 0. The stored library is read with plistutil.
TEST_F(DesktopTransferServerTest, DescriptionNumbersNoTrackMayHaveAreStoredAsNone) {
    const struct {
        const char* element;
        const char* text;
        double stored;  // -1: the track's own
    } cases[] = {{"bpm1", "nan", -1},    {"bpm1", "inf", -1},        {"bpm1", "-inf", -1},       {"bpm1", "-5", -1},
                 {"bpm1", "0", -1},      {"bpm1", "1e9", -1},        {"bpm1", "400.1", -1},      {"bpm1", "126.5", 126.5},
                 {"bpm1", "400", 400},   {"fcb", "99999999999999999999", -1}, {"fcb", "2147483648", -1},
                 {"fcb", "-1", -1},      {"fcb", "-5", -1},          {"fcb", "nan", -1},         {"fcb", "", -1},
                 {"fcb", "0", 0},        {"fcb", " 7", 7},           {"fcb", "2147483647", 2147483647}};
    std::map<std::string, std::string> expected;  // by title: "bpm fcb" as the stored library gives them
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.element) + " " + c.text);
        const std::string name = "Number" + std::to_string(++n);
        auto track = [&] {
            MediaItemPtr found;
            for (const auto& [hash, item] : library->mediaItems())
                if (item->fileName().rfind(name + ".", 0) == 0 || item->title() == name) found = item;
            return found;
        };
        ASSERT_EQ(upload(name + ".wav", audioOf(name)), 200);
        waitForImports();
        ASSERT_TRUE(track());
        const float analysedBpm = track()->bpm();
        const std::optional<int> analysedBeat = track()->firstCommonBeat();
        std::string reply;
        EXPECT_EQ(upload(name + ".xml", description("<title>" + name + "</title><" + c.element + ">" + c.text + "</" +
                                                    c.element + "><fileExt>wav</fileExt>"),
                         &reply),
                  200)
            << reply;
        waitForImports();
        ASSERT_TRUE(track());
        EXPECT_EQ(track()->title(), name);
        const bool tempo = c.element == std::string("bpm1");
        const float bpm = tempo && c.stored >= 0 ? float(c.stored) : analysedBpm;
        const std::optional<int> beat = !tempo && c.stored >= 0 ? std::optional<int>(int(c.stored)) : analysedBeat;
        EXPECT_FLOAT_EQ(track()->bpm(), bpm) << "a refused tempo leaves the track's own";
        EXPECT_EQ(track()->firstCommonBeat(), beat) << "a refused first common beat leaves the track's own";
        char text[64];
        std::snprintf(text, sizeof text, "%g %s", double(bpm), beat ? std::to_string(*beat).c_str() : "-");
        expected[name] = text;
    }
    library->flushRequestedSaves();
    if (!qvtest::haveProgram("plistutil")) return;
    std::string out;
    ASSERT_EQ(qvtest::runCommand("python3 -c 'import sys; sys.path.insert(0, \"" + std::string(QV_SOURCE_DIR) +
                                     "/tests/tools\"); import stored_library\n"
                                     "for t in stored_library.read(sys.argv[1]).get(\"mediaItems\", []):\n"
                                     "    print(t.get(\"title\"), \"%g\" % float(t.get(\"bpm\", 0)), t.get(\"firstCommonBeat\", \"-\"))' '" +
                                     docs.file("playlists.bin") + "'",
                                 &out),
              0)
        << out;
    std::map<std::string, std::string> stored;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) stored[l.substr(0, l.find(' '))] = l.substr(l.find(' ') + 1);
    EXPECT_EQ(stored, expected) << out;
}

// RFC 2046 allows boundaries of up to 70 characters; a longer one only makes the body dearer to
// read, and is refused before it is.
TEST_F(DesktopTransferServerTest, BoundariesLongerThan70CharactersAreRefused) {
    const std::string song = audioOf("bounded");
    for (const char* base : {"b70", "b71", "b16000"}) trackNamed(base);
    for (size_t length : {70u, 71u, 16000u}) {
        SCOPED_TRACE(length);
        const std::string b(length, 'b');
        std::string name = "b" + std::to_string(length) + ".cover.png";
        std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name + "\"\r\n\r\n" + song +
                           "\r\n--" + b + "--\r\n";
        std::string reply;
        int status = postBody(body, &reply, "multipart/form-data; boundary=" + b);
        if (length <= 70) {
            EXPECT_EQ(status, 200) << reply;
        } else {
            EXPECT_EQ(status, 400);
            EXPECT_EQ(reply, "The multipart boundary is longer than 70 characters\n");
            EXPECT_FALSE(files::exists(paths::append(tracks(), name)));
        }
    }
    EXPECT_TRUE(incomingEmpty());
}

// The side files of a song that made no track of its own (the song is in the library already)
// are refused: no track would ever take them.
TEST_F(DesktopTransferServerTest, SideFilesOfASongThatMakesNoTrackGo) {
    const std::string audio = audioOf(randomBytes(60000, 31));
    EXPECT_EQ(upload("First.wav", audio), 200);
    waitForImports();
    ASSERT_EQ(library->allTracks()->count(), 1u);
    // The same bytes again: its import finds the song in the library, which its answer says.
    std::string reply;
    EXPECT_EQ(upload("Again.wav", audio, &reply), 200);
    EXPECT_EQ(messages, std::vector<std::string>{"Again.wav is in the library already"});
    EXPECT_EQ(library->allTracks()->count(), 1u);
    for (const char* n : {"Again.cover.png", "Again.l@7x.png", "Again.zip", "Again.html"}) {
        EXPECT_EQ(upload(n, "side file", &reply), 422) << n << reply;
        EXPECT_FALSE(files::exists(paths::append(tracks(), n))) << n << " is kept";
    }
}

// Uploads whose bodies trickle (a few KB a second, far below any desktop program's rate) lose
// their places once the window of the least rate ends (shortened here); a real upload is taken.
TEST_F(DesktopTransferServerTest, TricklingUploadsLoseTheirPlaces) {
    server->startStopServer(false);
    server->httpServer().setMinBodyRate(16 * 1024, 1.0);
    ASSERT_TRUE(server->startStopServer(true));
    const std::string ready = work.file("ready"), out = work.file("trickle.out");
    ASSERT_EQ(qvtest::runCommand("python3 '" + std::string(QV_SOURCE_DIR) + "/tests/Party/trickle.py' 127.0.0.1 " +
                                 std::to_string(server->port()) + " / 127.0.0.1 8 1 2000 0.25 60 '" + ready + "' > '" + out +
                                 "' 2>&1 &"),
              0);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return readText(out).find('\n') != std::string::npos; }, 90));
    EXPECT_EQ(readText(out), "closed 8 of 8\n");
    ASSERT_TRUE(qvtest::runMainUntil([&] { return MyHTTPConnection::uploadsUnderWay() == 0; }, 30));
    EXPECT_EQ(upload("Real.wav", audioOf(randomBytes(40000, 8))), 200);
    waitForImports();
    EXPECT_TRUE(trackTitled("Real"));
    EXPECT_TRUE(incomingEmpty());
}

// Only a track's files are kept in the tracks folder: a file that is none of them is refused
// before its bytes are read, and so is a side file (image, beats file, package) of no track; a
// description that adds nothing is refused and removed.
TEST_F(DesktopTransferServerTest, FilesThatAreNoTracksAreNotKept) {
    trackNamed("Song");
    trackNamed("My.Song");
    struct Case {
        std::string name, bytes;
        int status;
    } cases[] = {
        {"evil.sh", "#!/bin/sh\nrm -rf ~\n", 415},
        {"notes.txt", "notes", 415},
        {"Song.png", "\x89PNG\r\n\x1a\n", 415},
        {".cover.png", "\x89PNG\r\n\x1a\n", 415},
        {"Song.staging", "iPod1", 415},
        {"Song.cached.label.128.png", "\x89PNG\r\n\x1a\n", 415},
        {"Bad.xml", "<track><title>Bad", 422},
        {"DescAfter.xml", description("<title>" + std::string(3 * 1024 * 1024, 'd') + "</title><fileExt>wav</fileExt>"), 413},
        {"My.Song.sq.cover.png", "\x89PNG\r\n\x1a\n", 200},
        {"Song.l@2x.png", "\x89PNG\r\n\x1a\n", 200},
        {"Song.zip", "PK", 200},
        {"orphan1.zip", "PK", 422},
        {"orphan1.l.png", "\x89PNG\r\n\x1a\n", 422},
        {"orphan1.html", "<html>", 422},
        {"orphan1.si.dat", "data", 422},
        {"orphan1.cover.png", "\x89PNG\r\n\x1a\n", 422},
        {"orphan1.sq.cover.png", "\x89PNG\r\n\x1a\n", 422},
        {"orphan1.l@7x.png", "\x89PNG\r\n\x1a\n", 422},
        {".incoming.zip", "PK", 422},
        {"effectsPack1.zip", "PK", 422},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reply;
        EXPECT_EQ(upload(c.name, c.bytes, &reply), c.status) << reply;
        EXPECT_EQ(files::exists(paths::append(tracks(), c.name)), c.status == 200);
        if (c.status == 422 && c.name.find(".xml") == std::string::npos) {
            EXPECT_NE(reply.find(" is a file of no track: no track of the library and no song sent is named \""), std::string::npos) << reply;
        }
    }
    EXPECT_TRUE(incomingEmpty());
}

// An upload whose body ends short (the sender killed, its network gone) stores nothing, and the
// screen, told it was in progress, is told it failed and why; no upload is then under way.
TEST_F(DesktopTransferServerTest, AnUploadCutOffIsToldAsAFailure) {
    const size_t declared = 5 * 1024 * 1024, sent = 2 * 1024 * 1024;
    trackNamed("Cut");  // the track whose cover is cut off
    for (const std::string name : {"Cut.wav", "Cut.cover.png"}) {
        SCOPED_TRACE(name);
        drain();
        notes.clear();
        failures.clear();
        {
            dttest::PartialUpload upload(server->port(), name, declared, sent);
            ASSERT_TRUE(upload.connected());
            ASSERT_TRUE(qvtest::runMainUntil([] { return MyHTTPConnection::uploadsUnderWay() == 1; }, 60));
            drain();
            EXPECT_EQ(notes, std::vector<std::string>{"TransferInProgress"});
        }
        ASSERT_TRUE(qvtest::runMainUntil([&] { return !failures.empty() && MyHTTPConnection::uploadsUnderWay() == 0; }, 60));
        drain();
        EXPECT_EQ(notes, (std::vector<std::string>{"TransferInProgress", "SongFailed"}));
        EXPECT_EQ(failures,
                  std::vector<std::string>{"Failed to process track: " + name + " was cut off: the connection ended after 2.0 MB of 5.0 MB"});
        EXPECT_FALSE(files::exists(paths::append(tracks(), name)));
        EXPECT_TRUE(incomingEmpty());
    }
    EXPECT_EQ(library->allTracks()->count(), 1u) << "the cover's own track only";
}

// A description larger than any the desktop program writes is refused before it is read, and
// not kept; one within the bound is read.
TEST_F(DesktopTransferServerTest, ADescriptionLargerThanAnyTrackDescriptionIsRefused) {
    const std::string big = description("<title>" + std::string(200 * 1024, 'x') + "</title><fileExt>wav</fileExt>");
    std::string reply;
    EXPECT_EQ(upload("Huge.xml", big, &reply), 413);
    EXPECT_EQ(reply.rfind("Huge.xml is larger than any track description (", 0), 0u) << reply;
    EXPECT_FALSE(files::exists(paths::append(tracks(), "Huge.xml")));
    EXPECT_NE(std::find(failures.begin(), failures.end(), "Failed to process track: Huge.xml is larger than any track description"),
              failures.end());
    // Just within the bound: read (and refused for what it says, as it names no song sent).
    const std::string fits = description("<title>" + std::string(60 * 1024, 'y') + "</title><fileExt>wav</fileExt>");
    EXPECT_EQ(upload("Fits.xml", fits, &reply), 422) << reply;
    EXPECT_TRUE(incomingEmpty());
}


// Three uploads each declaring a gigabyte and sending 20 KiB a second (above the least rate, so
// never cut), against a disk said to have 3.04 GB free, used to hold that gigabyte each for as
// long as they went on: every other song was refused for its storage. An upload holds only the
// room of its next bytes, grown as they come: a song beside them is taken. One whose declared
// length cannot fit is still refused before its bytes are read.
TEST_F(DesktopTransferServerTest, UploadsDeclaringHugeSizesLeaveRoomForASong) {
    UploadSpace::setFreeSpaceProbe([] { return uint64_t(3040000000); });
    const std::string ready = work.file("ready"), out = work.file("hoard.out"), stop = work.file("stop");
    ASSERT_EQ(qvtest::runCommand("python3 '" + std::string(QV_SOURCE_DIR) + "/tests/Party/trickle.py' 127.0.0.1 " +
                                 std::to_string(server->port()) + " / 127.0.0.3 3 3 2048 0.1 120 '" + ready + "' 1000000000 --until '" +
                                 stop + "' > '" + out + "' 2>&1 &"),
              0);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return files::exists(ready) && MyHTTPConnection::uploadsUnderWay() == 3; }, 60));
    std::string reply;
    EXPECT_EQ(upload("Beside.wav", audioOf(randomBytes(40000, 9)), &reply), 200) << reply;
    std::string refused;
    UploadSpace::setFreeSpaceProbe([] { return uint64_t(MyHTTPConnection::kFreeSpaceReserve + 100000); });
    EXPECT_EQ(upload("TooBig.wav", audioOf(randomBytes(200000, 11)), &refused), 413) << refused;
    files::writeAtomically(stop, std::string());
    ASSERT_TRUE(qvtest::runMainUntil([&] { return readText(out).find('\n') != std::string::npos; }, 30));
    EXPECT_EQ(readText(out), "closed 0 of 3\n") << "the hoarders were still sending";
    UploadSpace::setFreeSpaceProbe(nullptr);
    waitForImports();
    EXPECT_TRUE(trackTitled("Beside"));
    EXPECT_FALSE(trackTitled("TooBig"));
}

// A hundred uploads trickling from a hundred addresses, each opened again the moment the server
// cuts it, used to hold every place (each had a request under way), and real uploads arriving
// meanwhile were refused with 503 (3 of 9). A newcomer takes the place of an upload that has
// fallen behind the least rate: nine real uploads, sent at once from addresses of their own while
// the trickles go on, are all taken.
TEST_F(DesktopTransferServerTest, ReconnectingTricklesFromAHundredAddressesLeaveRealUploadsTaken) {
    const std::string ready = work.file("trickle.ready"), report = work.file("trickle.out"), stop = work.file("trickle.stop");
    ASSERT_EQ(qvtest::runCommand("python3 '" + std::string(QV_SOURCE_DIR) + "/tests/Party/trickle.py' 127.0.0.1 " +
                                 std::to_string(server->port()) + " / 127.0.4.1 100 100 2 1 240 '" + ready +
                                 "' --reconnect --until '" + stop + "' > '" + report + "' 2>&1 &"),
              0);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return files::exists(ready); }, 60)) << readText(report);
    // The trickles have fallen behind the least rate by more than the slack, and are not yet cut.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    constexpr int kUploads = 9;
    std::string cmd;
    for (int i = 0; i < kUploads; ++i) {
        const std::string name = "Real" + std::to_string(i);
        ASSERT_TRUE(files::writeAtomically(work.file(name + ".body"), desktopBody(name + ".wav", audioOf(randomBytes(200000, 20 + i)))));
        cmd += "curl -s -S -m 120 --interface 127.0.5." + std::to_string(i + 1) + " -o '" + work.file(name + ".reply") +
               "' -w '%{http_code}' -H 'Content-Type: multipart/form-data' --data-binary @'" + work.file(name + ".body") + "' " +
               url("/") + " > '" + work.file(name + ".status") + "' 2>&1 & ";
    }
    serving(cmd + "wait");
    files::writeAtomically(stop, std::string());
    ASSERT_TRUE(qvtest::runMainUntil([&] { return readText(report).find("reconnected") != std::string::npos; }, 60)) << readText(report);
    std::printf("trickles: %s", readText(report).c_str());
    waitForImports();
    for (int i = 0; i < kUploads; ++i) {
        const std::string name = "Real" + std::to_string(i);
        EXPECT_EQ(readText(work.file(name + ".status")), "200") << name << " " << readText(work.file(name + ".reply"));
        EXPECT_TRUE(trackTitled(name)) << name;
    }
    // The script has closed its connections, but the server may still be reading the header of a
    // reconnect made just before the stop (its partial file then comes after the count fell to
    // none, and goes when the server meets the close): no partial file stays.
    ASSERT_TRUE(qvtest::runMainUntil([&] { return MyHTTPConnection::uploadsUnderWay() == 0 && incomingEmpty(); }, 60))
        << "uploads under way " << MyHTTPConnection::uploadsUnderWay();
}

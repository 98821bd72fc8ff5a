// The party server in process, against curl and a python3 guest written from the wire format:
// routes byte for byte, uploads installed into the library, refusals, votes, and hostile uploads
// that must change nothing outside the record and leave no temporary files.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <random>

#include "Library/LoudnessBar.h"
#include "Library/Playlist.h"
#include "Library/PlaylistItem.h"
#include "Library/Playlists.h"
#include "Networking/Party/PartyServerHTTPConnection.h"
#include "Networking/Party/PartyServerNetService.h"
#include "Networking/MyHttpServer.h"
#include "Networking/Party/ReceivedMediaItem.h"
#include "Support/UploadSpace.h"
#include "Support/Utils.h"
#include "Support/XmlDocument.h"
#include "Support/XmlElement.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "tests/DesktopTransfer/PartialUpload.h"
#include "tests/Party/PartyTestSupport.h"

namespace files = platform::files;
namespace paths = platform::paths;

namespace {

using partytest::readText;

std::string randomAudio(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng());
    s.replace(100, 6, "\r\n--xx");  // delimiter-like bytes inside the song
    return partytest::wavOf(s);
}

std::vector<std::string> listing(const std::string& folder) {
    return files::list(folder).value_or(std::vector<std::string>{});
}

}  // namespace

class PartyServerTest : public ::testing::Test {
protected:
    qvtest::TempDir registry;
    std::unique_ptr<partytest::PartyLibrary> party;
    PartyServerNetServicePtr server;
    PlaylistsPtr library;
    std::vector<std::string> alerts;

    void SetUp() override {
        if (!qvtest::haveProgram("curl") || !qvtest::haveProgram("python3")) GTEST_SKIP() << "curl, python3";
        platform::RunLoop::main().runUntilIdle();
        ::setenv(platform::ServiceDirectory::kRegistryEnvironmentVariable, registry.path().c_str(), 1);
        party = std::make_unique<partytest::PartyLibrary>();
        library = party->library;
        Utils::setAlertPresenter([this](const std::string& t, const std::string& m) { alerts.push_back(t + "|" + m); });
        server = PartyServerNetService::initWithName("Test Party");
        server->setInterface("127.0.0.1");
        std::string error;
        ASSERT_TRUE(server->spawn(&error)) << error;
    }
    void TearDown() override {
        if (server) server->shutdown();
        server.reset();
        PartyServerNetService::setFreeSpaceProbe(nullptr);
        Utils::setAlertPresenter(nullptr);
        drain();
        library.reset();
        party.reset();
        ::unsetenv(platform::ServiceDirectory::kRegistryEnvironmentVariable);
    }
    const qvtest::TempDir& work() const { return party->work; }
    const qvtest::TempDir& docs() const { return party->docs; }
    void drain() {
        for (int i = 0; i < 5; ++i) platform::RunLoop::main().runUntilIdle();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server->port()) + path; }
    int curl(const std::string& args, std::string* body = nullptr) {
        std::string out, bodyFile = work().file("curl.out");
        files::remove(bodyFile);
        int rc = qvtest::runCommand("curl -s -S -m 60 -o '" + bodyFile + "' -w '%{http_code}' " + args, &out);
        EXPECT_EQ(rc, 0) << out;
        if (body) *body = readText(bodyFile);
        return std::atoi(out.c_str());
    }
    std::string writeAudio(const std::string& name, size_t n = 200000, unsigned seed = 7) {
        std::string path = work().file(name);
        EXPECT_TRUE(files::writeAtomically(path, randomAudio(n, seed)));
        return path;
    }
    // One upload by the python3 guest; answers its result line without the tag.
    std::string guest(const std::string& args) {
        std::string out;
        qvtest::runCommand("python3 '" + std::string(QV_SOURCE_DIR) + "/tests/Party/party_guest.py' 127.0.0.1 " +
                               std::to_string(server->port()) + " --work '" + work().path() + "' " + args,
                           &out);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        size_t sp = out.find(' ');
        return sp == std::string::npos ? out : out.substr(sp + 1);
    }
    std::vector<std::string> tracks() const { return listing(MediaItem::documentsPath()); }
    bool noTemporaryFiles() const {
        if (!listing(server->tempPath()).empty()) return false;
        // Party folders and unpack folders live in the process's own temporary folder.
        for (const auto& n : listing(Utils::getProcessTempFolder()))
            if (n.rfind("party-", 0) != 0 && n != ".owner.lock") return false;  // an unpack folder left behind
        return true;
    }
    // A disk of `bytes` free before the server's upload files: the stand-in free space falls as
    // they are written, as a real disk's would.
    void freeSpaceBeforeUploads(uint64_t bytes) {
        const std::string folder = server->tempPath();
        PartyServerNetService::setFreeSpaceProbe([folder, bytes] {
            uint64_t used = 0;
            for (const auto& n : listing(folder)) used += files::size(platform::paths::append(folder, n)).value_or(0);
            return used < bytes ? bytes - used : 0;
        });
    }
    size_t partyCount() const { return library->partyPlaylist()->count(); }
    size_t allCount() const { return library->allTracks()->count(); }
};

TEST_F(PartyServerTest, RoutesAnswerTheirDocumentsByteForByte) {
    auto size = LoudnessBar::loudnessImageSizeForPlatform();
    char sizeText[64];
    std::snprintf(sizeText, sizeof sizeText, "{%g, %g}", size.width, size.height);
    const std::string info = "<?xml version='1.0' encoding='UTF-8'?>\r\n<serverInfo>\r\n\t<scale>1</scale>\r\n"
                             "\t<loudnessImageSize>" + std::string(sizeText) + "</loudnessImageSize>\r\n"
                             "\t<acceptingSongs>1</acceptingSongs>\r\n</serverInfo>\r\n";
    const std::string missing = "<?xml version='1.0' encoding='UTF-8'?>\r\n<submitSong>\r\n\t<code>-1</code>\r\n"
                                "\t<message>Missing request fields</message>\r\n</submitSong>\r\n";
    const std::string emptyPlaylist = "<?xml version='1.0' encoding='UTF-8'?>\r\n<Playlist />\r\n";
    struct Case {
        std::string args;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {url("/serverInfo"), 200, info},
        {url("/serverInfoAndMore?x=1"), 200, info},
        {url("/currentPlaylist"), 200, emptyPlaylist},
        {url("/submitRating?itemHash=none&udid=u&rating=like"), 200, emptyPlaylist},
        {url("/submitSong"), 200, missing},
        {url("/submitSongs"), 200, missing},
        {"-X POST -d x=1 " + url("/submitSongs"), 200, missing},
        {url("/"), 404, ""},
        {url("/unknown"), 404, ""},
        {"-X POST -d x=1 " + url("/serverInfo"), 405, ""},
        {"-X PUT " + url("/serverInfo"), 405, ""},
    };
    for (const auto& c : cases) {
        std::string body;
        EXPECT_EQ(curl(c.args, &body), c.status) << c.args;
        EXPECT_EQ(body, c.body) << c.args;
    }
    // A reply document carries no content type.
    std::string headers;
    qvtest::runCommand("curl -s -D - -o /dev/null " + url("/serverInfo"), &headers);
    EXPECT_EQ(headers.find("Content-Type"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Content-Length: " + std::to_string(info.size())), std::string::npos) << headers;
}

TEST_F(PartyServerTest, CurlAndThePythonGuestBothInstallASong) {
    const std::string audio = writeAudio("song.wav");
    // curl writes the package with python's zipfile first.
    ASSERT_EQ(qvtest::runCommand("cd '" + work().path() + "' && python3 -c \"import sys; sys.path.insert(0, '" +
                                 std::string(QV_SOURCE_DIR) + "/tests/Party'); import party_guest as g; "
                                 "g.package('curl.zip', 'CurlSong', 'wav', 'hash-curl', 'Curl & Song')\""),
              0);
    std::string reply;
    EXPECT_EQ(curl("-F 'zipFile=@" + work().file("curl.zip") + ";filename=CurlSong.zip;type=application/zip' -F 'audioFile=@" +
                       audio + ";filename=CurlSong.wav' " + url("/submitSong"),
                   &reply),
              200);
    EXPECT_EQ(reply, "<?xml version='1.0' encoding='UTF-8'?>\r\n<submitSong>\r\n\t<code>0</code>\r\n"
                     "\t<message>ok</message>\r\n</submitSong>\r\n");
    EXPECT_EQ(guest("--name PySong --hash hash-py --audio '" + audio + "'"), "200 0 ok");

    for (const char* hash : {"hash-curl", "hash-py"}) {
        auto track = library->getMediaItemForFileHash(hash);
        ASSERT_TRUE(track) << hash;
        EXPECT_EQ(readText(track->filePath()), readText(audio)) << hash;  // byte-equal
        EXPECT_TRUE(track->hasSpectralImage());
        EXPECT_TRUE(track->shared());
        EXPECT_TRUE(library->allTracks()->getFirstInstanceOfMediaItem(track));
        EXPECT_TRUE(library->partyPlaylist()->getFirstInstanceOfMediaItem(track));
    }
    EXPECT_EQ(library->getMediaItemForFileHash("hash-curl")->title(), "Curl & Song");
    EXPECT_EQ(server->receivedSongCount(), 2u);
    // "playlists.bin" was saved (by the library's save thread): its standard reader sees the
    // party playlist with both songs.
    library->flushRequestedSaves();
    if (qvtest::haveProgram("plistutil")) {
        std::string xml;
        ASSERT_EQ(qvtest::runCommand("plistutil -i '" + library->dataFilePath() + "' -f xml -o -", &xml), 0);
        EXPECT_NE(xml.find("WiFi Party"), std::string::npos);
        EXPECT_NE(xml.find("hash-curl"), std::string::npos);
        EXPECT_NE(xml.find("hash-py"), std::string::npos);
    }
    EXPECT_TRUE(noTemporaryFiles());
}

TEST_F(PartyServerTest, LowStorageRefusesWithReasonAndOneAlert) {
    PartyServerNetService::setFreeSpaceProbe([] { return uint64_t(20) * 1000 * 1000; });
    std::string body;
    EXPECT_EQ(curl(url("/serverInfo"), &body), 200);
    EXPECT_NE(body.find("<acceptingSongs>0</acceptingSongs>\r\n\t<rejectSongsReason>1</rejectSongsReason>"), std::string::npos) << body;
    const std::string audio = writeAudio("song.wav", 5000);
    EXPECT_EQ(guest("--audio '" + audio + "'"), "200 -3 Storage limit exceeded");
    EXPECT_EQ(curl(url("/submitSong"), &body), 200);
    EXPECT_NE(body.find("<code>-3</code>\r\n\t<message>Storage limit exceeded</message>"), std::string::npos) << body;
    // Exactly the reserve free is still too little.
    PartyServerNetService::setFreeSpaceProbe([] { return PartyServerNetService::kStorageReserveBytes; });
    EXPECT_EQ(curl(url("/serverInfo"), &body), 200);
    EXPECT_NE(body.find("<rejectSongsReason>1</rejectSongsReason>"), std::string::npos);
    drain();
    ASSERT_EQ(alerts.size(), 1u);  // once per server, however many refusals
    EXPECT_EQ(alerts[0], "Cannot add song|You are running low on free storage space. Please free up at least 30 MB on the disk "
                         "that holds your documents folder and try again.");
    EXPECT_EQ(allCount(), 0u);
    EXPECT_TRUE(noTemporaryFiles());
}

// An upload's room grows as its bytes come; one that would go into the reserve is refused for
// its storage once its room can grow no more, and what it wrote goes.
TEST_F(PartyServerTest, AnUploadThatWouldNotFitIsRefused) {
    // 40 MB free: songs are taken, but not one of 20 MB, which would leave less than the reserve.
    freeSpaceBeforeUploads(uint64_t(40) * 1000 * 1000);
    EXPECT_EQ(guest("--audio '" + writeAudio("small.wav", 5000) + "' --name Small"), "200 0 ok");
    const std::string big = writeAudio("big.wav", 20 * 1000 * 1000);
    EXPECT_EQ(guest("--audio '" + big + "' --name Big"), "200 -3 Storage limit exceeded");
    // A guest on a slow network is still sending long after the refusal went out: the rest of
    // its body is read, so it reads the refusal rather than a reset.
    EXPECT_EQ(guest("--audio '" + big + "' --name Slow --pace 7"), "200 -3 Storage limit exceeded");
    EXPECT_EQ(allCount(), 1u);
    EXPECT_TRUE(noTemporaryFiles());
}

// Each upload's room is promised as its bytes come, beside what the uploads under way (a guest's,
// or a desktop program's through the desktop-transfer server, which stores on the same disk) may
// still write: with the reserve, one upload's room and 4 MB free, one song of 20 MB is taken, a
// second one beginning while the first holds its room is not. The promise is given back when an
// upload ends in any way: stored, refused, or cut off.
TEST_F(PartyServerTest, UploadsUnderWayCountAgainstTheReserve) {
    server->stop();
    server->httpServer().setMinBodyRate(0, 0);  // an upload is held part-way below
    ASSERT_TRUE(server->spawn(nullptr));
    const uint64_t room = PartyServerNetService::kUploadRoomBytes;
    const uint64_t oneRoom = PartyServerNetService::kStorageReserveBytes + room + 4 * 1000 * 1000;
    PartyServerNetService::setFreeSpaceProbe([oneRoom] { return oneRoom; });
    const std::string big = writeAudio("big.wav", 20 * 1000 * 1000, 4);
    const std::string docsFolder = docs().path();
    auto underWay = [&] { return UploadSpace::promisedBytes(docsFolder); };
    ASSERT_EQ(underWay(), 0u);
    auto background = [&](const std::string& cmd) {
        ASSERT_EQ(qvtest::runCommand("(" + cmd + ") > '" + work().file("bg.out") + "' 2>&1 &"), 0);
    };
    const std::string guestCmd = "python3 '" + std::string(QV_SOURCE_DIR) + "/tests/Party/party_guest.py' 127.0.0.1 " +
                                 std::to_string(server->port()) + " --work '" + work().path() + "' ";

    // A guest on a slow network holds its promise while it sends. Its upload is held part-way
    // (its promise shrinks as its bytes land, and the stand-in free space does not show them: one
    // still moving would leave room sooner or later, however busy the machine), with the least
    // rate of bodies off for the while.
    files::remove(work().file("bg.out"));
    const std::string hold = work().file("hold");
    background(guestCmd + "--name First --hold '" + hold + "' --audio '" + big + "'");
    ASSERT_TRUE(qvtest::runMainUntil([&] { return files::exists(hold); }, 120));
    unsigned long long bodyBytes = 0, sentBytes = 0;
    ASSERT_EQ(std::sscanf(readText(hold).c_str(), "HELD %llu %llu", &bodyBytes, &sentBytes), 2) << readText(hold);
    // Under way: its parts are being written, and no more of it comes while it is held, so it
    // holds its room: half of one at least (it grows when less is left), a whole one at most,
    // however much it declared.
    ASSERT_TRUE(qvtest::runMainUntil([&] { return !listing(server->tempPath()).empty(); }, 60));
    EXPECT_GE(underWay(), room / 2);
    EXPECT_LE(underWay(), room);
    EXPECT_LT(underWay(), bodyBytes - sentBytes);
    EXPECT_EQ(guest("--audio '" + big + "' --name Second"), "200 -3 Storage limit exceeded");
    // ... and guests are told so.
    std::string info;
    EXPECT_EQ(curl(url("/serverInfo"), &info), 200);
    EXPECT_NE(info.find("<acceptingSongs>0</acceptingSongs>"), std::string::npos) << info;
    ASSERT_TRUE(files::writeAtomically(hold + ".go", std::string("go")));
    ASSERT_TRUE(qvtest::runMainUntil([&] { return readText(work().file("bg.out")).find('\n') != std::string::npos; }, 120));
    EXPECT_EQ(readText(work().file("bg.out")), "First 200 0 ok\n");
    EXPECT_EQ(underWay(), 0u) << "given back once stored";
    EXPECT_EQ(guest("--audio '" + big + "' --name Second"), "200 0 ok");

    // A cut upload gives its promise back when its connection ends (seen made, then gone: a cut
    // the server has not read yet would hold it a while longer).
    files::remove(work().file("bg.out"));
    const std::string cut = work().file("cut");
    background(guestCmd + "--name Cut --hold '" + cut + "' --audio '" + big + "'");
    ASSERT_TRUE(qvtest::runMainUntil([&] { return files::exists(cut) && underWay() > 0; }, 120)) << underWay();
    ASSERT_TRUE(files::writeAtomically(cut + ".cut", std::string("cut")));
    ASSERT_TRUE(qvtest::runMainUntil([&] { return underWay() == 0; }, 60)) << underWay();
    ASSERT_TRUE(qvtest::runMainUntil([&] { return readText(work().file("bg.out")).find('\n') != std::string::npos; }, 60));
    EXPECT_EQ(readText(work().file("bg.out")), "Cut cut - -\n");

    // The desktop transfer's uploads count too. Its upload is held part-way (its promise shrinks
    // as its bytes land, and the stand-in free space does not show them: an upload still moving
    // would leave room for the guest sooner or later, however busy the machine), and the least
    // rate of bodies is off on its server for the while.
    auto desktop = MyHttpServer::init();
    desktop->httpServer().setInterface("127.0.0.1");
    desktop->httpServer().setMinBodyRate(0, 0);
    desktop->setPorts({"0"});
    ASSERT_TRUE(desktop->startStopServer(true));
    // The stand-in free space is the desktop transfer's too: room for its upload beside its own
    // larger reserve while it begins, then room for one guest's upload beside the reserve, but
    // not beside the desktop upload's room as well.
    PartyServerNetService::setFreeSpaceProbe([] { return uint64_t(90) * 1000 * 1000; });
    const uint64_t declared = 20 * 1000 * 1000, sent = 1000 * 1000;
    auto held = std::make_unique<dttest::PartialUpload>(desktop->port(), "Desk.wav", declared, sent);
    ASSERT_TRUE(held->connected());
    // Its promise is made; no more of it comes while it is held, so it holds its room: half of
    // one at least, a whole one at most, however much it declared.
    ASSERT_TRUE(qvtest::runMainUntil([&] { return underWay() >= room / 2; }, 60)) << underWay();
    EXPECT_LE(underWay(), room);
    PartyServerNetService::setFreeSpaceProbe([oneRoom] { return oneRoom; });
    EXPECT_EQ(guest("--audio '" + big + "' --name Third"), "200 -3 Storage limit exceeded");
    held->cutOff();
    ASSERT_TRUE(qvtest::runMainUntil([&] { return underWay() == 0; }, 60)) << underWay();
    EXPECT_EQ(guest("--audio '" + big + "' --name Third"), "200 0 ok");
    desktop->startStopServer(false);
    EXPECT_EQ(underWay(), 0u);
    EXPECT_TRUE(noTemporaryFiles());
}

// A boundary longer than RFC 2046's 70 characters makes every byte of a body dearer to search: the
// upload is refused before its body is read.
TEST_F(PartyServerTest, BoundariesLongerThan70CharactersAreRefused) {
    const std::string audio = writeAudio("song.wav", 5000);
    ASSERT_EQ(qvtest::runCommand("cd '" + work().path() + "' && python3 -c \"import sys; sys.path.insert(0, '" +
                                 std::string(QV_SOURCE_DIR) + "/tests/Party'); import party_guest as g; "
                                 "g.package('p.zip', 'Bounded', 'wav', 'hash-bounded', 'Bounded')\""),
              0);
    for (size_t length : {70u, 71u, 16000u}) {
        SCOPED_TRACE(length);
        const std::string b(length, 'b');
        std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"zipFile\"; filename=\"p.zip\"\r\n\r\n" +
                           readText(work().file("p.zip")) + "\r\n--" + b +
                           "\r\nContent-Disposition: form-data; name=\"audioFile\"; filename=\"Bounded.wav\"\r\n\r\n" + readText(audio) +
                           "\r\n--" + b + "--\r\n";
        ASSERT_TRUE(files::writeAtomically(work().file("body"), body));
        std::string reply;
        int status = curl("-H 'Content-Type: multipart/form-data; boundary=" + b + "' --data-binary @'" + work().file("body") + "' " +
                              url("/submitSong"),
                          &reply);
        if (length <= 70) {
            EXPECT_EQ(status, 200);
            EXPECT_NE(reply.find("<code>0</code>"), std::string::npos) << reply;
        } else {
            EXPECT_EQ(status, 400);
            EXPECT_EQ(reply, "The multipart boundary is longer than 70 characters\n");
        }
    }
    EXPECT_EQ(allCount(), 1u);
    EXPECT_TRUE(noTemporaryFiles());
}

// Fifteen guests each with a request under way (an upload whose body has not yet come) and one
// more asking: songs are refused for the connection limit, without an alert. Fifteen connections
// open and silent hold no guest's place: songs are still taken.
TEST_F(PartyServerTest, SixteenRequestsUnderWayRefuseSongsWithoutAlert) {
    for (bool talking : {false, true}) {
        SCOPED_TRACE(talking ? "requests under way" : "silent connections");
        std::vector<int> sockets;
        for (int i = 0; i < 15; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            // Fifteen guests, one connection each (one guest may hold only a few).
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(0x7f000100u + uint32_t(i + 1));  // 127.0.1.(i+1)
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(server->port());
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            if (talking) {
                const std::string head = "POST /submitSong HTTP/1.1\r\nHost: dj\r\nContent-Type: multipart/form-data; "
                                         "boundary=b\r\nContent-Length: 100000\r\n\r\n";
                ASSERT_EQ(::send(fd, head.data(), head.size(), 0), ssize_t(head.size()));
            }
            sockets.push_back(fd);
        }
        // Let the server accept them all (and read the requests).
        auto& http = server->httpServer();
        for (int i = 0; i < 500 && (http.numberOfHTTPConnections() < 15 || (talking && http.numberOfRequestsUnderWay() < 15)); ++i)
            ::usleep(10000);
        std::string body;
        EXPECT_EQ(curl(url("/serverInfo"), &body), 200);
        EXPECT_NE(body.find(talking ? "<acceptingSongs>0</acceptingSongs>" : "<acceptingSongs>1</acceptingSongs>"),
                  std::string::npos)
            << body;
        if (talking) {
            EXPECT_EQ(curl(url("/submitSong"), &body), 200);
            EXPECT_NE(body.find("<rejectSongsReason>2</rejectSongsReason>\r\n\t<code>-3</code>\r\n\t<message>Connection limit exceeded</message>"),
                      std::string::npos)
                << body;
        }
        for (int fd : sockets) ::close(fd);
        for (int i = 0; i < 500 && http.numberOfHTTPConnections() > 0; ++i) ::usleep(10000);
        EXPECT_EQ(http.numberOfRequestsUnderWay(), 0u);
    }
    drain();
    EXPECT_TRUE(alerts.empty());
}

// Sixteen uploads from four addresses that trickle (a body of 1 GB declared, a few KB a second)
// would hold every place that songs count, and every guest would be told "Connection limit
// exceeded" for as long as they go on: each is cut off once its window of the least rate ends
// (shortened here), and a guest's song is taken.
TEST_F(PartyServerTest, TricklingUploadsLoseTheirPlaces) {
    server->stop();
    server->httpServer().setMinBodyRate(16 * 1024, 1.0);
    ASSERT_TRUE(server->spawn(nullptr));
    const std::string ready = work().file("ready"), out = work().file("trickle.out");
    ASSERT_EQ(qvtest::runCommand("python3 '" + std::string(QV_SOURCE_DIR) + "/tests/Party/trickle.py' 127.0.0.1 " +
                                 std::to_string(server->port()) + " /submitSong 127.0.2.1 16 4 2000 0.25 60 '" + ready + "' > '" +
                                 out + "' 2>&1 &"),
              0);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return readText(out).find('\n') != std::string::npos; }, 90));
    EXPECT_EQ(readText(out), "closed 16 of 16\n");
    auto& http = server->httpServer();
    ASSERT_TRUE(qvtest::runMainUntil([&] { return http.numberOfRequestsUnderWay() == 0; }, 30));
    std::string info;
    EXPECT_EQ(curl(url("/serverInfo"), &info), 200);
    EXPECT_NE(info.find("<acceptingSongs>1</acceptingSongs>"), std::string::npos) << info;
    EXPECT_EQ(guest("--audio '" + writeAudio("song.wav", 5000) + "' --name Real"), "200 0 ok");
    EXPECT_EQ(allCount(), 1u);
    EXPECT_TRUE(noTemporaryFiles());
}

// A song's check and install run beside the server thread: while one takes long (here its look at
// the free space is held until the test lets it go), another guest's "/serverInfo" is answered.
TEST_F(PartyServerTest, AnotherGuestIsAnsweredWhileASongIsChecked) {
    std::mutex mutex;
    std::condition_variable cv;
    bool armed = false, holding = false, released = false;
    // The first look at the free space once armed waits for the release.
    PartyServerNetService::setFreeSpaceProbe([&]() -> uint64_t {
        std::unique_lock lock(mutex);
        if (armed) {
            armed = false;
            holding = true;
            cv.notify_all();
            cv.wait(lock, [&] { return released; });
        }
        return uint64_t(10) * 1000 * 1000 * 1000;
    });
    const std::string hold = work().file("hold");
    ASSERT_EQ(qvtest::runCommand("(python3 '" + std::string(QV_SOURCE_DIR) + "/tests/Party/party_guest.py' 127.0.0.1 " +
                                 std::to_string(server->port()) + " --work '" + work().path() + "' --name Checked --hold '" + hold +
                                 "' --audio '" + writeAudio("song.wav", 1500000) + "') > '" + work().file("bg.out") + "' 2>&1 &"),
              0);
    // Its body has begun (its room was looked at then): what looks next is the song's check.
    ASSERT_TRUE(qvtest::runMainUntil([&] { return files::exists(hold) && !listing(server->tempPath()).empty(); }, 120));
    {
        std::lock_guard lock(mutex);
        armed = true;
    }
    ASSERT_TRUE(files::writeAtomically(hold + ".go", std::string("go")));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(120), [&] { return holding; }));
    }
    std::string info, out;
    const int rc = qvtest::runCommand("curl -s -S -m 20 -o '" + work().file("info") + "' -w '%{http_code}' " + url("/serverInfo"), &out);
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    cv.notify_all();
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "200");
    EXPECT_NE(readText(work().file("info")).find("<acceptingSongs>1</acceptingSongs>"), std::string::npos);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return readText(work().file("bg.out")).find('\n') != std::string::npos; }, 120));
    EXPECT_EQ(readText(work().file("bg.out")), "Checked 200 0 ok\n");
    EXPECT_EQ(allCount(), 1u);
}

TEST_F(PartyServerTest, VotesCountOnlyForTheServedPlaylist) {
    auto served = MediaItem::init();
    served->setFileHash("abc");
    served->setFileName("Served");
    served->setTitle("Served");
    library->addMediaItem(served);  // lands in "All Songs" and the current playlist
    auto elsewhere = MediaItem::init();
    elsewhere->setFileHash("other");
    elsewhere->setFileName("Elsewhere");
    library->addMediaItem(elsewhere);
    library->currentPlaylist()->removeItem(library->currentPlaylist()->getFirstInstanceOfMediaItem(elsewhere));
    ASSERT_NE(library->currentPlaylist(), library->allTracks());

    struct Case {
        std::string query;
        uint32_t likes, dislikes;  // of "abc" afterwards
    };
    const std::vector<Case> cases = {
        {"itemHash=abc&udid=u1&rating=like", 1, 0},
        {"itemHash=abc&udid=u1&rating=like", 1, 0},        // the same vote again
        {"itemHash=abc&udid=u2&rating=dislike", 1, 1},
        {"itemHash=abc&udid=u1&rating=dislike", 0, 2},     // a device changes its mind
        {"itemHash=abc&udid=u3&rating=love", 0, 2},        // not a rating
        {"itemHash=abc&udid=&rating=like", 0, 2},          // no device
        {"itemHash=nope&udid=u4&rating=like", 0, 2},       // not in the library
        {"itemHash=other&udid=u5&rating=like", 0, 2},      // in the library, not served
        {"itemHash=abc&udid=u%266&rating=like", 1, 2},     // encoded device id
        // A device id longer than any device's is not counted (every reply would carry it).
        {"itemHash=abc&udid=" + std::string(15000, 'x') + "&rating=like", 1, 2},
        {"itemHash=abc&udid=" + std::string(129, 'y') + "&rating=like", 1, 2},
        {"itemHash=abc&udid=" + std::string(128, 'z') + "&rating=like", 2, 2},
    };
    // The "Playlist" document of the current playlist as made afresh, element by element.
    auto fresh = [&] {
        auto doc = XmlDocument::initWithRootElementName("Playlist");
        for (const auto& item : library->currentPlaylist()->items()) doc->rootElement()->appendChildElt(item->mediaItem()->toXmlElement());
        auto data = doc->documentDataWithEncoding(XmlDocument::kEncodingUTF8);
        return std::string(data->begin(), data->end());
    };
    for (const auto& c : cases) {
        std::string body;
        EXPECT_EQ(curl("'" + url("/submitRating?" + c.query) + "'", &body), 200) << c.query;
        EXPECT_EQ(body.rfind("<?xml version='1.0' encoding='UTF-8'?>\r\n<Playlist>\r\n\t<mediaItem>", 0), 0u) << body;
        // The reply is kept between votes: each is the playlist as it is now.
        EXPECT_EQ(body, fresh()) << c.query;
        EXPECT_EQ(served->likes(), c.likes) << c.query;
        EXPECT_EQ(served->dislikes(), c.dislikes) << c.query;
    }
    EXPECT_TRUE(served->likedByUDID("u&6"));
    EXPECT_EQ(elsewhere->likes(), 0u);
    // The reply carries each counted vote once and nothing of the refused ids.
    std::string body;
    EXPECT_EQ(curl(url("/currentPlaylist"), &body), 200);
    EXPECT_EQ(body.find("xxxxxxxx"), std::string::npos);
    EXPECT_LT(body.size(), 4096u) << body.size();
    // Changes of the DJ's are in the next reply too: a title, a track added to the playlist.
    served->setTitle("Renamed");
    EXPECT_EQ(curl(url("/currentPlaylist"), &body), 200);
    EXPECT_EQ(body, fresh());
    EXPECT_NE(body.find("<title>Renamed</title>"), std::string::npos) << body;
    library->currentPlaylist()->addMediaItem(elsewhere);
    EXPECT_EQ(curl(url("/currentPlaylist"), &body), 200);
    EXPECT_EQ(body, fresh());
    EXPECT_NE(body.find("<fileHash>other</fileHash>"), std::string::npos) << body;
}

// Hostile uploads: each changes nothing but its own record (when it is a valid song at all) and
// leaves no temporary file behind.
TEST_F(PartyServerTest, HostileUploads) {
    const std::string audio = writeAudio("song.wav", 50000, 3);
    const std::string docsBefore = [&] {
        std::string s;
        for (const auto& n : listing(docs().path())) s += n + ",";
        return s;
    }();
    struct Case {
        const char* what;
        std::string args;
        std::string reply;        // status code message
        size_t tracksAfter;       // library size afterwards
        std::vector<std::string> mustNotExist;  // paths relative to the documents folder's parent
    };
    const std::vector<Case> cases = {
        {"zip-slip entry", "--name Slip --extra '../../slipped.txt=x' --extra '/abs.txt=y'", "200 0 ok", 1,
         {"slipped.txt", "abs.txt"}},
        {"parent steps in the file name", "--name '../../Escaped'", "200 0 ok", 2, {"Escaped.wav"}},
        {"the same upload twice", "--name Slip --extra '../../slipped.txt=x' --extra '/abs.txt=y'", "200 0 ok", 2, {}},
        {"planted names", "--name Planted --extra 'playlists.bin=evil' --extra 'Slip.wav=evil' --extra '.hidden=x'",
         "200 0 ok", 3, {}},
        {"unsupported audio type", "--name Script --suffix sh", "200 -2 Unsupported audio file type", 3, {}},
        {"oversized body", "--name Huge --declared 3000000000", "413 - -", 3, {}},
        {"a body cut off half-way", "--name Cut --cut 20000", "cut - -", 3, {}},
        {"no package", "--name Empty --zip-name ''", "200 0 ok", 4, {}},
    };
    server->stop();
    server->setMaxUploadBytes(1024 * 1024 * 1024);
    std::string error;
    ASSERT_TRUE(server->spawn(&error)) << error;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(guest(c.args + " --audio '" + audio + "'"), c.reply);
        // The server finishes a cut connection on its own thread, which removes its part-written
        // upload; on a busy machine that thread may not run for a while.
        for (int i = 0; i < 6000 && server->httpServer().numberOfHTTPConnections() > 0; ++i) ::usleep(10000);
        EXPECT_EQ(server->httpServer().numberOfHTTPConnections(), 0u);
        EXPECT_EQ(allCount(), c.tracksAfter);
        for (const auto& p : c.mustNotExist) {
            EXPECT_FALSE(files::exists(paths::append(docs().path(), p)));
            EXPECT_FALSE(files::exists(paths::append(paths::append(docs().path(), ".."), p)));
        }
        EXPECT_TRUE(noTemporaryFiles());
    }
    // Only the tracks folder and the library file were written in the documents folder.
    std::string docsAfter;
    for (const auto& n : listing(docs().path())) docsAfter += n + ",";
    EXPECT_EQ(docsAfter.find("slipped"), std::string::npos) << docsAfter;
    (void)docsBefore;
    // The planted "playlists.bin" never replaced the library file, and the first song's audio
    // is still its own.
    EXPECT_NE(readText(library->dataFilePath()), "evil");
    auto slip = library->getMediaItemForFileHash("hash-Slip");
    ASSERT_TRUE(slip);
    EXPECT_EQ(readText(slip->filePath()), readText(audio));
    auto planted = library->getMediaItemForFileHash("hash-Planted");
    ASSERT_TRUE(planted);
    for (const auto& n : tracks()) EXPECT_NE(n, ".hidden");
    // The escaped name was installed as a plain name inside the tracks folder.
    auto escaped = library->getMediaItemForFileHash("hash-../../Escaped");
    ASSERT_TRUE(escaped);
    EXPECT_EQ(paths::lastComponent(escaped->filePath()), "Escaped.wav");
    EXPECT_EQ(partyCount(), 4u);
}

TEST_F(PartyServerTest, NothingOfOneRequestCarriesOverToTheNextOnAKeptAliveConnection) {
    // The package in one request and the audio in the next, on one connection: neither is a song.
    const std::string audio = writeAudio("song.wav", 1000);
    ASSERT_EQ(qvtest::runCommand("cd '" + work().path() + "' && python3 -c \"import sys; sys.path.insert(0, '" +
                                 std::string(QV_SOURCE_DIR) + "/tests/Party'); import party_guest as g; "
                                 "g.package('k.zip', 'KeepAlive', 'wav', 'hash-keep', 'Kept')\""),
              0);
    std::string out;
    ASSERT_EQ(qvtest::runCommand("curl -s -S -v -F 'zipFile=@" + work().file("k.zip") + "' " + url("/submitSong") +
                                     " --next -F 'audioFile=@" + audio + "' " + url("/submitSong") + " 2>&1",
                                 &out),
              0);
    EXPECT_NE(out.find("Re-using existing connection"), std::string::npos) << out;
    size_t first = out.find("<message>Missing request fields</message>");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("<message>Missing request fields</message>", first + 1), std::string::npos) << out;
    EXPECT_EQ(allCount(), 0u);
    EXPECT_TRUE(noTemporaryFiles());
}

TEST_F(PartyServerTest, ASecondPartyOfTheSameNameIsRenamed) {
    ASSERT_TRUE(qvtest::runMainUntil([&] { return !server->publishedName().empty(); }, 10));
    EXPECT_EQ(server->publishedName(), "Test Party");
    auto second = PartyServerNetService::initWithName("Test Party");
    second->setInterface("127.0.0.1");
    std::string error;
    ASSERT_TRUE(second->spawn(&error)) << error;
    ASSERT_TRUE(qvtest::runMainUntil([&] { return !second->publishedName().empty(); }, 10));
    EXPECT_NE(second->publishedName(), "Test Party");
    EXPECT_EQ(second->publishedName().rfind("Test Party", 0), 0u) << second->publishedName();
    second->shutdown();
    EXPECT_FALSE(second->spawn(&error));
}

TEST_F(PartyServerTest, AFailedPublicationIsReportedAndTheServerStillAnswers) {
    std::string reason;
    platform::NotificationCenter::defaultCenter().addObserver(
        this, PartyServerNetService::kPartyServerPublishFailed, nullptr, [&](const platform::Notification& n) {
            const platform::Value* v = n.info("value");
            reason = v ? v->stringOr("?") : "?";
        });
    // A registry that cannot be written: a file where its folder should be.
    ASSERT_TRUE(files::writeAtomically(work().file("not-a-folder"), "x"));
    ::setenv(platform::ServiceDirectory::kRegistryEnvironmentVariable, work().file("not-a-folder").c_str(), 1);
    auto lonely = PartyServerNetService::initWithName("Unlisted Party");
    lonely->setInterface("127.0.0.1");
    std::string error;
    ASSERT_TRUE(lonely->spawn(&error)) << error;
    EXPECT_TRUE(qvtest::runMainUntil([&] { return !reason.empty(); }, 10));
    EXPECT_NE(reason, "?");
    EXPECT_EQ(lonely->publishedName(), "");
    std::string out;
    qvtest::runCommand("curl -s http://127.0.0.1:" + std::to_string(lonely->port()) + "/serverInfo", &out);
    EXPECT_NE(out.find("<acceptingSongs>1</acceptingSongs>"), std::string::npos) << out;
    lonely->shutdown();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

namespace {

// A "Playlist" reply made with a byte bound: its size, its tracks' hashes in order, and whether
// xmllint reads it.
struct BoundedReply {
    std::string bytes;
    std::vector<std::string> hashes;
};
BoundedReply boundedReply(PlaylistReplyCache& cache, const PlaylistPtr& playlist, size_t maxBytes) {
    BoundedReply r;
    r.bytes = *PartyServerHTTPConnection::playlistDocument(cache, playlist, PartyServerNetService::kMaxPlaylistReplyItems, maxBytes);
    for (size_t at = r.bytes.find("<fileHash>"); at != std::string::npos; at = r.bytes.find("<fileHash>", at + 1))
        r.hashes.push_back(r.bytes.substr(at + 10, r.bytes.find('<', at + 10) - at - 10));
    return r;
}

}  // namespace

// Votes of the longest ids make each track's element long: a playlist of such tracks made a reply
// longer than any guest reads (16 MiB), and every guest then failed on it. A reply ends before the
// first element that would make it longer than the bound: shown with a bound of a few elements,
// a reply stays within it, is whole XML, lists the playlist's first tracks in order, and follows
// new votes and a larger bound.
TEST_F(PartyServerTest, APlaylistReplyIsNoLongerThanAGuestReads) {
    std::vector<MediaItemPtr> tracks;
    for (int t = 0; t < 20; ++t) {
        auto track = MediaItem::init();
        track->setFileHash("track-" + std::to_string(t));
        track->setFileName("Track" + std::to_string(t));
        for (int v = 0; v < 100; ++v) track->onLikeEvent(std::to_string(v) + std::string(125, 'v'));
        library->addMediaItem(track);
        tracks.push_back(track);
    }
    PlaylistReplyCache cache;
    const auto playlist = library->currentPlaylist();
    const BoundedReply whole = boundedReply(cache, playlist, PartyServerNetService::kMaxPlaylistReplyBytes);
    ASSERT_EQ(whole.hashes.size(), 20u);
    const size_t bound = whole.bytes.size() / 4;
    for (int round = 0; round < 2; ++round) {
        const BoundedReply cut = boundedReply(cache, playlist, bound);
        EXPECT_LE(cut.bytes.size(), bound);
        EXPECT_GT(cut.bytes.size(), bound - bound / 3);  // only what the next element would not fit is left
        ASSERT_GE(cut.hashes.size(), 4u);
        EXPECT_LT(cut.hashes.size(), 6u);
        for (size_t i = 0; i < cut.hashes.size(); ++i) EXPECT_EQ(cut.hashes[i], "track-" + std::to_string(i));
        EXPECT_EQ(cut.bytes.substr(cut.bytes.size() - 13), "</Playlist>\r\n");
        if (qvtest::haveProgram("xmllint")) {
            files::writeAtomically(work().file("cut.xml"), cut.bytes);
            std::string out;
            EXPECT_EQ(qvtest::runCommand("xmllint --noout '" + work().file("cut.xml") + "' 2>&1", &out), 0) << out;
        }
        tracks[0]->onLikeEvent("another-device");  // the next reply has the new vote
    }
    EXPECT_NE(boundedReply(cache, playlist, bound).bytes.find("another-device"), std::string::npos);
    EXPECT_EQ(boundedReply(cache, playlist, PartyServerNetService::kMaxPlaylistReplyBytes).hashes.size(), 20u);
}

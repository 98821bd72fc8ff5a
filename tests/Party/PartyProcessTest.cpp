// The DJ as the built quorvane (headless, --party, bound to 127.0.0.2) found through the loopback
// service registry like a guest finds it, then driven with curl and the python3 guest: replies,
// installs that the library file shows afterwards (read with plistutil), low storage, and a load
// of 20 guests sending 5 songs each while the decks play.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "Networking/Party/HTTPUtilities.h"
#include "Networking/Party/PartyServerNetService.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/ServiceDirectory.h"
#include "tests/Party/PartyTestSupport.h"
#include "tests/support/TestSupport.h"

namespace files = platform::files;

namespace {

std::string app() { return std::string(QV_BINARY_DIR) + "/quorvane"; }
std::string guestTool() { return std::string(QV_SOURCE_DIR) + "/tests/Party/party_guest.py"; }


std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The entries of the named playlist in the XML form of "playlists.bin" (each playlist is a dict
// whose "items" array comes before its "name").
std::string playlistItems(const std::string& lib, const std::string& name) {
    size_t at = lib.find("<string>" + name + "</string>");
    if (at == std::string::npos) return "";
    size_t items = lib.rfind("<key>items</key>", at);
    return items == std::string::npos ? "" : lib.substr(items, at - items);
}

size_t occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The DJ's short-read cycles of both decks, from the last status line that has them.
long long shortReads(const std::string& log) {
    std::regex re("short-read cycles A ([0-9]+) B ([0-9]+)");
    long long last = -1;
    for (const auto& l : lines(log)) {
        std::smatch m;
        if (std::regex_search(l, m, re)) last = std::stoll(m[1]) + std::stoll(m[2]);
    }
    return last;
}

// How many status lines (those with the short-read counts) the DJ has printed.
size_t statusLines(const std::string& log) {
    size_t n = 0;
    for (const auto& l : lines(log)) n += l.find("short-read cycles A ") != std::string::npos;
    return n;
}

}  // namespace

class PartyProcessTest : public ::testing::Test {
protected:
    qvtest::TempDir docs, work, registry;
    pid_t dj = -1;
    std::string authority;  // "http://127.0.0.2:P"

    void SetUp() override {
        for (const char* p : {"curl", "python3", "plistutil"})
            if (!qvtest::haveProgram(p)) GTEST_SKIP() << p;
        if (access(app().c_str(), X_OK) != 0) GTEST_SKIP() << "no quorvane";
        // 127.0.0.2 is on the loopback interface of a Linux machine.
        ::setenv(platform::ServiceDirectory::kRegistryEnvironmentVariable, registry.path().c_str(), 1);
    }
    void TearDown() override {
        stopDJ();
        ::unsetenv(platform::ServiceDirectory::kRegistryEnvironmentVariable);
    }

    // The DJ's command line (without "exec"), its documents in the given folder.
    std::string djCommand(const std::string& documents, const std::string& extra = "") const {
        return "env QV_SERVICE_REGISTRY='" + registry.path() + "' QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline "
               "ASAN_OPTIONS=detect_leaks=0 DISPLAY= '" + app() + "' --headless --documents '" + documents +
               "' --party 'Loopback Party' --party-address 127.0.0.2 --seconds 600 " + extra + " > '" + work.file("dj.out") +
               "' 2> '" + work.file("dj.err") + "'";
    }
    void startDJ(const std::string& extra = "") { launchDJ("exec " + djCommand(docs.path(), extra)); }
    // Runs the shell command (which must end as the DJ does on SIGTERM) and finds the party.
    void launchDJ(const std::string& cmd) {
        dj = ::fork();
        if (dj == 0) {
            ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(dj, 0);
        // Find the party as a guest does: browse the registry, resolve, take its authority.
        auto directory = platform::ServiceDirectory::shared();
        std::optional<platform::ServiceRecord> found, resolved;
        platform::ServiceDirectory::BrowseHandlers handlers;
        handlers.found = [&](const platform::ServiceRecord& r) { found = r; };
        auto browse = directory->browse(PartyServerNetService::netServiceType(), PartyServerNetService::netServiceDomain(), handlers);
        ASSERT_TRUE(qvtest::runMainUntil([&] { return found.has_value(); }, 120)) << qvtest::readFile(work.file("dj.err"));
        browse->stop();
        EXPECT_EQ(found->name, "Loopback Party");
        auto resolve = directory->resolve(*found, 10, [&](const platform::ServiceRecord& r, const platform::NetError* e) {
            if (!e) resolved = r;
        });
        ASSERT_TRUE(qvtest::runMainUntil([&] { return resolved.has_value(); }, 15)) << qvtest::readFile(work.file("dj.err"));
        auto a = httpURIAuthority(*resolved);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->rfind("http://127.0.0.2:", 0), 0u) << *a;
        authority = *a;
        ASSERT_TRUE(qvtest::runMainUntil([&] { return shortReads(qvtest::readFile(work.file("dj.out"))) >= 0; }, 60))
            << qvtest::readFile(work.file("dj.out")) << qvtest::readFile(work.file("dj.err"));
    }
    // Ends the DJ as Ctrl-C would; answers its exit status.
    int stopDJ() {
        if (dj <= 0) return -1;
        ::kill(dj, SIGTERM);
        int status = 0;
        ::waitpid(dj, &status, 0);
        dj = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string port() const { return authority.substr(authority.rfind(':') + 1); }
    int curl(const std::string& args, std::string* body) {
        std::string out, bodyFile = work.file("curl.out");
        files::remove(bodyFile);
        qvtest::runCommand("curl -s -S -m 60 -o '" + bodyFile + "' -w '%{http_code}' " + args, &out);
        *body = qvtest::readFile(bodyFile);
        return std::atoi(out.c_str());
    }
    std::string guest(const std::string& args) {
        std::string out;
        qvtest::runCommand("python3 '" + guestTool() + "' 127.0.0.2 " + port() + " --work '" + work.path() + "' " + args, &out);
        return out;
    }
    // Guests sending a few at a time (well inside the DJ's connection limit), each with its own
    // arguments and from an address of its own; answers what each printed, in the order given.
    std::vector<std::string> guestsAtOnce(const std::vector<std::string>& argsEach) {
        constexpr size_t kAtOnce = 8;
        for (size_t from = 0; from < argsEach.size(); from += kAtOnce) {
            std::string cmd;
            for (size_t i = from; i < std::min(argsEach.size(), from + kAtOnce); ++i)
                cmd += "python3 '" + guestTool() + "' 127.0.0.2 " + port() + " --work '" + work.path() +
                       "' --source 127.0.2." + std::to_string(i + 1) + " " + argsEach[i] + " > '" +
                       work.file("guest-" + std::to_string(i)) + "' 2>&1 & ";
            std::string out;
            qvtest::runCommand(cmd + "wait", &out);
        }
        std::vector<std::string> printed;
        for (size_t i = 0; i < argsEach.size(); ++i) printed.push_back(qvtest::readFile(work.file("guest-" + std::to_string(i))));
        return printed;
    }
    std::string library() {
        std::string xml;
        qvtest::runCommand("plistutil -i '" + docs.file("playlists.bin") + "' -f xml -o -", &xml);
        return xml;
    }
    // The command that runs a DJ in a mount namespace of its own, where a small tmpfs can be
    // mounted over `small`; empty where that is not allowed here.
    static std::string smallDiskNamespace(const std::string& small) {
        const std::string unshare = ::geteuid() == 0 ? "unshare -m" : "unshare -rm";
        if (qvtest::runCommand(unshare + " sh -c \"mount -t tmpfs -o size=1m tmpfs '" + small + "'\" 2>/dev/null") != 0)
            return "";
        return unshare;
    }
    // The start of the script run in that namespace: a 128 MiB tmpfs holding the DJ's documents,
    // home and temporary folder.
    static std::string smallDiskPrologue(const std::string& small) {
        return "mount -t tmpfs -o size=128m tmpfs '" + small + "' || exit 97\n" + "mkdir -p '" + small + "/docs' '" + small +
               "/tmp' '" + small + "/home'\n" + "export HOME='" + small + "/home' TMPDIR='" + small + "/tmp'\n";
    }
    std::string audio(size_t n) {
        std::string path = work.file("song-" + std::to_string(n) + ".wav");
        std::string bytes(n, '\0');
        for (size_t i = 0; i < n; ++i) bytes[i] = char((i * 7919u) >> 3);
        files::writeAtomically(path, partytest::wavOf(bytes));
        return path;
    }
};

TEST_F(PartyProcessTest, CurlAndAGuestReachTheDJFoundInTheRegistry) {
    startDJ();
    std::string body;
    ASSERT_EQ(curl(authority + "/serverInfo", &body), 200);
    EXPECT_EQ(body, PartyServerNetService::serverInfoDocument(1, {475, 54}, 0));
    EXPECT_EQ(curl(authority + "/nowhere", &body), 404);
    EXPECT_EQ(body, "");
    EXPECT_EQ(curl("-X POST -d a=b " + authority + "/currentPlaylist", &body), 405);
    EXPECT_EQ(body, "");

    std::string playlist;
    ASSERT_EQ(curl(authority + "/currentPlaylist", &playlist), 200);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(playlist, m, std::regex("<fileHash>([^<]+)</fileHash>"))) << playlist;
    const std::string hash = m[1];
    // A vote answers the playlist with the vote in it, byte for byte what the playlist route says next.
    std::string voted, after;
    ASSERT_EQ(curl("'" + authority + "/submitRating?itemHash=" + percentEncodeQueryValue(hash) + "&udid=guest%201&rating=like'", &voted), 200);
    ASSERT_EQ(curl(authority + "/currentPlaylist", &after), 200);
    EXPECT_EQ(voted, after);
    EXPECT_NE(voted.find("<like>guest 1</like>"), std::string::npos);

    // One song with curl's own multipart, one from the python3 guest.
    const std::string song = audio(300001);
    ASSERT_EQ(qvtest::runCommand("cd '" + work.path() + "' && python3 -c \"import sys; sys.path.insert(0, '" +
                                 std::string(QV_SOURCE_DIR) + "/tests/Party'); import party_guest as g; "
                                 "g.package('c.zip', 'CurlSong', 'wav', 'hash-curl', 'From curl')\""),
              0);
    ASSERT_EQ(curl("-F 'zipFile=@" + work.file("c.zip") + ";filename=CurlSong.zip' -F 'audioFile=@" + song +
                       ";filename=CurlSong.wav' " + authority + "/submitSong",
                   &body),
              200);
    EXPECT_EQ(body, PartyServerNetService::submitSongDocument(0, "ok"));
    EXPECT_EQ(guest("--name PySong --hash hash-py --audio '" + song + "'"), "PySong 200 0 ok\n");
    // An empty audio part, and one that is not audio, are refused with the installer's failure.
    const std::string empty = work.file("empty.wav"), text = work.file("text.wav");
    files::writeAtomically(empty, std::string());
    files::writeAtomically(text, std::string("no sound in here, only words\n"));
    EXPECT_EQ(guest("--name Empty --hash hash-empty --audio '" + empty + "'"), "Empty 200 -2 Failed to process track\n");
    EXPECT_EQ(guest("--name Words --hash hash-words --audio '" + text + "'"), "Words 200 -2 Failed to process track\n");

    EXPECT_EQ(stopDJ(), 0);
    EXPECT_EQ(qvtest::readFile(docs.file("tracks/CurlSong.wav")), qvtest::readFile(song));
    EXPECT_EQ(qvtest::readFile(docs.file("tracks/PySong.wav")), qvtest::readFile(song));
    std::string lib = library();
    for (const char* name : {"All Songs", "WiFi Party"})
        for (const char* h : {"hash-curl", "hash-py"})
            EXPECT_EQ(occurrences(playlistItems(lib, name), std::string("<string>") + h + "</string>"), 1u) << name << " " << h;
    EXPECT_EQ(lib.find("hash-empty"), std::string::npos);
    EXPECT_EQ(lib.find("hash-words"), std::string::npos);
}

// A guest's song described with a tempo no track may have (the BPM editor refuses it) used to be
// stored and shown as it came ("nan BPM", "1000000000.0 BPM"), and so was a length no track may have
// (nan, infinite, negative seconds). Either is stored as none, as for a song described without
// one, and the DJ's playlist serves the song without one (a length of none is written "0.0"); a
// tempo the editor takes, and a length of 0 or more, are kept. The library is read with plistutil, the
// playlist as a guest reads it.
TEST_F(PartyProcessTest, ATempoOrLengthNoTrackMayHaveIsStoredAsNone) {
    startDJ();
    const std::string song = audio(300001);
    struct Case {
        const char* element;  // "bpm" or "duration"
        const char* sent;
        const char* kept;  // "-": none
    } cases[] = {{"bpm", "nan", "-"},      {"bpm", "inf", "-"},        {"bpm", "-inf", "-"},     {"bpm", "-5", "-"},
                 {"bpm", "0.001", "-"},    {"bpm", "1e9", "-"},        {"bpm", "400.1", "-"},    {"bpm", "0", "-"},
                 {"bpm", "126.5", "126.5"}, {"bpm", "400", "400"},     {"bpm", " 98", "98"},     {"duration", "nan", "-"},
                 {"duration", "inf", "-"}, {"duration", "-inf", "-"},  {"duration", "-5", "-"},  {"duration", "1e39", "-"},
                 {"duration", "0", "0"},   {"duration", " 5.5", "5.5"}};
    std::vector<std::string> args;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "Number" + std::to_string(i);
        args.push_back("--name " + name + " --hash hash-" + name + " '--" + cases[i].element + "=" + cases[i].sent +
                       "' --audio '" + song + "'");
    }
    const auto printed = guestsAtOnce(args);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(printed[i], "Number" + std::to_string(i) + " 200 0 ok\n") << cases[i].element << " " << cases[i].sent;
    std::string playlist;
    ASSERT_EQ(curl(authority + "/currentPlaylist", &playlist), 200);
    files::writeAtomically(work.file("playlist.xml"), playlist);
    ASSERT_EQ(stopDJ(), 0);
    // Each song's numbers, by its hash: "hash element stored served" for both elements.
    std::string out;
    ASSERT_EQ(qvtest::runCommand("python3 -c 'import sys, xml.etree.ElementTree as ET; sys.path.insert(0, \"" +
                                     std::string(QV_SOURCE_DIR) + "/tests/tools\"); import stored_library\n"
                                     "stored = {t.get(\"fileHash\"): t for t in stored_library.read(sys.argv[1]).get(\"mediaItems\", [])}\n"
                                     "served = {m.findtext(\"fileHash\"): m for m in ET.parse(sys.argv[2]).iter(\"mediaItem\")}\n"
                                     "for h in sorted(stored):\n"
                                     "    if not h.startswith(\"hash-Number\"): continue\n"
                                     "    for e in (\"bpm\", \"duration\"):\n"
                                     "        s = \"%g\" % float(stored[h][e]) if e in stored[h] else \"-\"\n"
                                     "        m = served.get(h)\n"
                                     "        print(h, e, s, \"absent\" if m is None else (m.findtext(e) or \"-\").strip())' '" +
                                     docs.file("playlists.bin") + "' '" + work.file("playlist.xml") + "'",
                                 &out),
              0)
        << out;
    std::map<std::string, std::string> seen;
    for (const auto& l : lines(out)) {
        size_t second = l.find(' ', l.find(' ') + 1);
        seen[l.substr(0, second)] = l.substr(second + 1);
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string key = "hash-Number" + std::to_string(i) + " " + cases[i].element;
        // The playlist serves both at one decimal, and a length of none as 0.0.
        const std::string kept = cases[i].kept;
        std::string served = kept == "-" ? (cases[i].element == std::string("bpm") ? "-" : "0.0") : kept;
        if (served != "-" && served.find('.') == std::string::npos) served += ".0";
        EXPECT_EQ(seen[key], kept + " " + served) << "sent " << key << " " << cases[i].sent << "\n" << out;
    }
}

// A guest's package holding entries named with 1,024 and 1,100 bytes used to be read past a stack
// buffer: the DJ built with AddressSanitizer ended there. Those entries are refused with their
// reason, never written under a name cut short; the song is installed and the DJ serves on.
TEST_F(PartyProcessTest, PackageEntriesWithOverlongNamesAreRefusedAndTheDJServesOn) {
    startDJ();
    const std::string song = audio(300001);
    const std::string longName(1024, 'A'), longerName = std::string(1100, 'A') + ".si.png";
    EXPECT_EQ(guest("--name LongNames --hash hash-long '--extra=" + longName + "=x' '--extra=" + longerName +
                    "=y' --audio '" + song + "'"),
              "LongNames 200 0 ok\n");
    EXPECT_EQ(guest("--name After --hash hash-after --audio '" + song + "'"), "After 200 0 ok\n");
    std::string body;
    EXPECT_EQ(curl(authority + "/serverInfo", &body), 200);
    EXPECT_EQ(stopDJ(), 0);
    const std::string log = qvtest::readFile(work.file("dj.out")) + qvtest::readFile(work.file("dj.err"));
    for (const char* why : {"is not installed: a file name of 1024 bytes (at most 255)",
                            "is not installed: a file name of 1107 bytes (at most 255)"})
        EXPECT_NE(log.find(why), std::string::npos) << why << "\n" << log;
    std::string lib = library();
    for (const char* h : {"hash-long", "hash-after"})
        EXPECT_EQ(occurrences(playlistItems(lib, "WiFi Party"), std::string("<string>") + h + "</string>"), 1u) << h;
    for (const auto& name : files::list(docs.file("tracks")).value_or(std::vector<std::string>{}))
        EXPECT_EQ(name.find("AAAA"), std::string::npos) << name;
}

TEST_F(PartyProcessTest, LowStorageIsAnsweredWithItsReason) {
    startDJ("--party-free-space 20000000");
    std::string body;
    ASSERT_EQ(curl(authority + "/serverInfo", &body), 200);
    EXPECT_EQ(body, PartyServerNetService::serverInfoDocument(1, {475, 54}, 1));
    EXPECT_EQ(guest("--name Refused --audio '" + audio(1000) + "'"), "Refused 200 -3 Storage limit exceeded\n");
    EXPECT_EQ(stopDJ(), 0);
    EXPECT_EQ(library().find("hash-Refused"), std::string::npos);
}

// Sixteen connections from one address, each sending its request header a byte a second, used to
// fill the DJ's connections (every other guest was refused, "Connection limit exceeded"). Now one
// address holds only a few, each header has a deadline of its own, and a guest beside it is served.
TEST_F(PartyProcessTest, SlowConnectionsFromOneAddressLeaveRoomForOtherGuests) {
    startDJ();
    const std::string ready = work.file("slow.ready"), report = work.file("slow.out");
    std::string cmd = "python3 '" + std::string(QV_SOURCE_DIR) + "/tests/Party/slow_peer.py' 127.0.0.2 " + port() +
                      " 127.0.0.3 16 16 '" + ready + "' > '" + report + "' 2>&1 &";
    ASSERT_EQ(qvtest::runCommand(cmd), 0);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return files::exists(ready); }, 30))
        << qvtest::readFile(report) << qvtest::readFile(work.file("dj.err"));
    std::string body, out;
    qvtest::runCommand("curl -s -S -m 30 --interface 127.0.0.4 " + authority + "/serverInfo", &body);
    EXPECT_NE(body.find("<acceptingSongs>1</acceptingSongs>"), std::string::npos) << body;
    EXPECT_EQ(guest("--name Beside --hash hash-beside --source 127.0.0.4 --audio '" + audio(300001) + "'"), "Beside 200 0 ok\n");
    ASSERT_TRUE(qvtest::runMainUntil([&] { return qvtest::readFile(report).find("refused") != std::string::npos; }, 60))
        << qvtest::readFile(report) << qvtest::readFile(work.file("dj.err"));
    const std::string r = qvtest::readFile(report);
    std::printf("slow peer: %s", r.c_str());
    int refused = -1, held = -1;
    double closedAfter = 0;
    ASSERT_EQ(std::sscanf(r.c_str(), "refused %d held %d closed-after %lf", &refused, &held, &closedAfter), 3) << r;
    EXPECT_EQ(held, int(PartyServerNetService::kMaxConnectionsPerPeer));
    EXPECT_EQ(refused, 16 - held);
    // The held ones were closed by their header's deadline, well before the idle time.
    EXPECT_GT(closedAfter, 0);
    EXPECT_LT(closedAfter, PartyServerNetService::kIdleTimeoutSec - 10);
    EXPECT_EQ(stopDJ(), 0);
    EXPECT_EQ(occurrences(playlistItems(library(), "WiFi Party"), "<string>hash-beside</string>"), 1u);
}

// Two hundred connections from fifty addresses, each sending its request header a byte a second
// and opened again whenever the DJ closes it, used to take every place of the DJ's server: a
// guest beside them had its /serverInfo answered about one time in forty, and its upload broke.
// A connection that has not sent its request within a short time is closed; while every place is
// taken, a newcomer takes the place of the connection that has waited longest for its request;
// and only connections that have sent a request count towards the songs' connection limit. The
// guest beside the crowd is served every time, told that songs are taken, and its song lands.
TEST_F(PartyProcessTest, ACrowdOfSlowConnectionsFromManyAddressesLeavesRoomForAGuest) {
    startDJ();
    const std::string ready = work.file("crowd.ready"), report = work.file("crowd.out"), stop = work.file("crowd.stop");
    // At most a minute, ended by the stop file once the guest is done.
    ASSERT_EQ(qvtest::runCommand("python3 '" + std::string(QV_SOURCE_DIR) + "/tests/Party/slow_peer.py' 127.0.0.2 " + port() +
                                 " 127.0.2.1 200 60 '" + ready + "' --addresses 50 --reconnect --until '" + stop + "' > '" +
                                 report + "' 2>&1 &"),
              0);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return files::exists(ready); }, 60))
        << qvtest::readFile(report) << qvtest::readFile(work.file("dj.err"));
    int answered = 0;
    std::string body;
    for (int k = 0; k < 5; ++k) {
        body.clear();
        qvtest::runCommand("curl -s -S -m 30 --interface 127.0.0.4 " + authority + "/serverInfo 2>&1", &body);
        answered += body.find("<acceptingSongs>1</acceptingSongs>") != std::string::npos;
    }
    EXPECT_EQ(answered, 5) << body;
    const std::string sent = guest("--name Beside --hash hash-beside --source 127.0.0.4 --audio '" + audio(300001) + "'");
    files::writeAtomically(stop, std::string());
    ASSERT_TRUE(qvtest::runMainUntil([&] { return qvtest::readFile(report).find("refused") != std::string::npos; }, 30))
        << qvtest::readFile(report);
    std::printf("slow crowd: %s", qvtest::readFile(report).c_str());
    EXPECT_EQ(sent, "Beside 200 0 ok\n") << qvtest::readFile(report);
    EXPECT_EQ(stopDJ(), 0);
    EXPECT_EQ(occurrences(playlistItems(library(), "WiFi Party"), "<string>hash-beside</string>"), 1u);
}

TEST_F(PartyProcessTest, TwentyGuestsSendingFiveSongsEachAtOnce) {
    startDJ();
    // The status lines come once a second (later on a busy machine): the count before the load is
    // taken from one that follows a few seconds of play, the count after it from one printed once
    // the load has ended.
    auto statusLinesAfter = [this](size_t seen, size_t more) {
        return qvtest::runMainUntil([&] { return statusLines(qvtest::readFile(work.file("dj.out"))) >= seen + more; }, 120);
    };
    ASSERT_TRUE(statusLinesAfter(0, 3)) << qvtest::readFile(work.file("dj.out")) << qvtest::readFile(work.file("dj.err"));
    long long before = shortReads(qvtest::readFile(work.file("dj.out")));
    auto start = std::chrono::steady_clock::now();
    // Twenty devices: each guest sends from an address of its own.
    std::string out = guest("--name Load --threads 20 --songs 5 --source '127.0.1.{g}' --audio '" + audio(400000) + "'");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(statusLinesAfter(statusLines(qvtest::readFile(work.file("dj.out"))), 1))
        << qvtest::readFile(work.file("dj.out")) << qvtest::readFile(work.file("dj.err"));
    long long afterLoad = shortReads(qvtest::readFile(work.file("dj.out")));
    ASSERT_EQ(stopDJ(), 0);

    std::map<std::string, int> outcomes;
    std::vector<std::string> landed, refused;
    for (const auto& l : lines(out)) {
        std::istringstream in(l);
        std::string tag, status, code;
        in >> tag >> status >> code;
        outcomes[status + " " + code]++;
        if (status == "200" && code == "0") landed.push_back(tag);
        else refused.push_back(l);
    }
    EXPECT_EQ(landed.size() + refused.size(), 100u) << out;
    // Every refusal carries its status: the connection limit, answered in the reply document, or,
    // when a guest whose last connection the DJ has not yet closed comes back while the server is
    // three quarters full (a loaded machine), the HTTP server's own "503" before any request is read.
    for (const auto& r : refused)
        EXPECT_TRUE(r.find("200 -3 Connection limit exceeded") != std::string::npos || r.find(" 503 ") != std::string::npos)
            << r;
    EXPECT_GT(landed.size(), 0u) << out;
    // Each landed song is in the library exactly once and in the party playlist exactly once;
    // refused ones are not there at all.
    std::string lib = library();
    const std::string all = playlistItems(lib, "All Songs"), party = playlistItems(lib, "WiFi Party");
    for (const auto& tag : landed) {
        EXPECT_EQ(occurrences(all, "<string>hash-" + tag + "</string>"), 1u) << tag;
        EXPECT_EQ(occurrences(party, "<string>hash-" + tag + "</string>"), 1u) << tag;
    }
    for (const auto& r : refused) EXPECT_EQ(occurrences(lib, "hash-" + r.substr(0, r.find(' ')) + "<"), 0u) << r;
    EXPECT_EQ(occurrences(party, "<string>"), landed.size());
    // The decks met no missing audio while the songs landed.
    EXPECT_GE(before, 0);
    EXPECT_EQ(afterLoad, before);
    std::printf("load: %zu songs landed, %zu refused, in %.1f s; deck short-read cycles %lld before, %lld after\n",
                landed.size(), refused.size(), seconds, before, afterLoad);
    for (const auto& [k, v] : outcomes) std::printf("  %s: %d\n", k.c_str(), v);
}

// A DJ killed while a song installs (stopped the moment the install marks its files) leaves those
// files and its temporary folder (with a partial upload in it) behind. The next start removes
// exactly those, and the song sent again is stored once, under its own name (no "-2" copy).
TEST_F(PartyProcessTest, AKilledInstallResentAfterARestartIsStoredOnce) {
    const std::string song = audio(300001);
    const std::string tracks = docs.file("tracks");
    const char* tmp = std::getenv("TMPDIR");
    const std::string kelvora = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvane-" + std::to_string(::getuid()) + "/cache";
    auto runFolders = [&] {
        size_t n = 0;
        for (const auto& name : files::list(kelvora).value_or(std::vector<std::string>{})) n += name.rfind("run-", 0) == 0;
        return n;
    };
    std::string name, history;
    bool killedMidInstall = false;
    for (int attempt = 0; attempt < 6 && !killedMidInstall; ++attempt) {
        startDJ();
        // A partial upload stays in the party's temporary folder.
        guest("--name Partial --cut 2000 --audio '" + song + "'");
        name = "Killed" + std::to_string(attempt);
        int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, tracks.c_str(), IN_CREATE | IN_MOVED_TO), 0);
        std::string cmd = "exec python3 '" + guestTool() + "' 127.0.0.2 " + port() + " --work '" + work.path() +
                          "' --name " + name + " --hash hash-" + name + " --audio '" + song + "' > /dev/null 2>&1";
        pid_t sender = ::fork();
        if (sender == 0) {
            ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Stopped at once when the install marks its files, then killed.
        bool marked = false;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!marked && std::chrono::steady_clock::now() < end) {
            pollfd p{watch, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            alignas(inotify_event) char buf[4096];
            ssize_t n = ::read(watch, buf, sizeof buf);
            for (ssize_t at = 0; n > 0 && at < n;) {
                auto* e = reinterpret_cast<inotify_event*>(buf + at);
                if (e->len && std::string(e->name) == name + ".staging") marked = true;
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
            if (marked) ::kill(dj, SIGSTOP);
        }
        ::close(watch);
        ::kill(dj, SIGKILL);
        ::waitpid(dj, nullptr, 0);
        dj = -1;
        ::waitpid(sender, nullptr, 0);
        ASSERT_TRUE(marked) << qvtest::readFile(work.file("dj.err"));
        // The stop may come after the library was saved: then another attempt, with another song.
        killedMidInstall = library().find("hash-" + name + "<") == std::string::npos;
        history += "attempt " + std::to_string(attempt) + (killedMidInstall ? ": killed mid-install\n" : ": stored already\n");
    }
    ASSERT_TRUE(killedMidInstall) << history;
    EXPECT_TRUE(files::exists(tracks + "/" + name + ".staging")) << history;
    EXPECT_GE(runFolders(), 1u) << "the killed run's temporary folder";

    startDJ();
    std::string log = qvtest::readFile(work.file("dj.err"));
    EXPECT_NE(log.find("that an interrupted import or save left behind"), std::string::npos) << log;
    EXPECT_NE(log.find("removed the temporary folder"), std::string::npos) << log;
    EXPECT_EQ(runFolders(), 1u) << "only the running DJ's own\n" << log;
    EXPECT_EQ(guest("--name " + name + " --hash hash-" + name + " --audio '" + song + "'"), name + " 200 0 ok\n");
    EXPECT_EQ(stopDJ(), 0);
    std::string lib = library();
    EXPECT_EQ(occurrences(playlistItems(lib, "All Songs"), "<string>hash-" + name + "</string>"), 1u) << lib;
    EXPECT_EQ(qvtest::readFile(tracks + "/" + name + ".wav"), qvtest::readFile(song));
    for (const auto& file : files::list(tracks).value_or(std::vector<std::string>{})) {
        EXPECT_EQ(file.find("-2."), std::string::npos) << file;
        EXPECT_EQ(file.find(".staging"), std::string::npos) << file;
    }
}

// The DJ's party screens in the real window: from the iPad main menu's "Start WiFi Party", the
// introduction's "Get Started", then the party screen's start button; a guest then reaches the
// party it published and sends a song.
TEST(PartyWindowTest, StartingAPartyFromTheMainMenu) {
    for (const char* p : {"xvfb-run", "xdotool", "curl", "python3", "plistutil"})
        if (!qvtest::haveProgram(p)) GTEST_SKIP() << p;
    qvtest::TempDir dir;
    const std::string docs = dir.file("docs"), reg = dir.file("registry"), png = dir.file("screen.png");
    files::createDirectory(reg, true, 0700);
    const std::string song = dir.file("song.wav");
    files::writeAtomically(song, partytest::wavOf(std::string(100000, 'x') + "\r\n--"));
    std::ostringstream script;
    script << "export QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=lan ASAN_OPTIONS=detect_leaks=0 QV_SERVICE_REGISTRY=" << reg << "\n"
           << "LOG=" << dir.file("app.log") << "\n"
           << "launch '" << app() << "' --documents " << docs << " --screenshot " << png << " --screenshot-delay 300\n"
           << "waitscreen 'UIAlertView \"Cannot connect to the Internet\"'\n"
           << "tap 512 426\n"   // its OK
           << "tap 760 580\n"   // the main menu's "Start WiFi Party"
           << "waitscreen PartyIntro\ntap 378 554\n"       // "Get Started"
           << "waitscreen StartPartyInfo\ntap 378 544\n"   // "Start accepting songs"
           << "waitfile '" << reg << "/*.json'\n"
           << "python3 -c \"import json,glob; r=json.load(open(glob.glob('" << reg
           << "/*.json')[0])); print(r['name']); print(r['host'], r['port'])\" > " << dir.file("found") << "\n"
           << "set -- $(tail -1 " << dir.file("found") << ")\n"
           << "curl -s http://$1:$2/serverInfo > " << dir.file("info") << "\n"
           << "python3 '" << guestTool() << "' $1 $2 --work " << dir.path() << " --name WindowSong --audio " << song << " > "
           << dir.file("sent") << "\n"
           << "screenshot\n";
    std::string out;
    ASSERT_EQ(qvtest::runWindowSession(script.str(), dir.file("script.sh"), &out), 0) << out << qvtest::readFile(dir.file("app.log"));
    auto found = lines(qvtest::readFile(dir.file("found")));
    ASSERT_EQ(found.size(), 2u) << qvtest::readFile(dir.file("app.log"));
    EXPECT_EQ(found[0].size() > 6 && found[0].substr(found[0].size() - 6) == " Party", true) << found[0];
    EXPECT_NE(qvtest::readFile(dir.file("info")).find("<acceptingSongs>1</acceptingSongs>"), std::string::npos) << qvtest::readFile(dir.file("info"));
    EXPECT_EQ(qvtest::readFile(dir.file("sent")), "WindowSong 200 0 ok\n");
    // The status line is green: "WiFi Party Started".
    std::string green;
    const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";  // the one with PIL
    qvtest::runCommand(python + " -c \"from PIL import Image; im = Image.open('" + png +
                           "').convert('RGB'); print(sum(1 for x in range(299, 459) for y in range(592, 617) "
                           "if (lambda p: p[1] > 180 and p[0] < 100 and p[2] < 100)(im.getpixel((x, y)))))\"",
                       &green);
    EXPECT_GT(std::atoi(green.c_str()), 50) << green;
    std::string lib;
    qvtest::runCommand("plistutil -i " + docs + "/playlists.bin -f xml -o -", &lib);
    EXPECT_EQ(occurrences(playlistItems(lib, "WiFi Party"), "<string>hash-WindowSong</string>"), 1u) << lib;
}

// Four guests sending a song of 45 MB each at once to a DJ whose documents folder (and temporary
// folder) lie on a file system of 128 MiB, while the DJ records the mix there: each upload used to
// be checked against the free space alone, so all four passed, filled the disk and stopped the
// recording ("writing ... stopped (write error)"). The bytes promised to the uploads under way now
// count: those that fit beside the 30 MiB reserve land, the others are refused with their reason,
// and the recording goes on (soxi reads it whole, as long as the run). The small file system is a
// tmpfs mounted in a mount namespace of the DJ's own (unshare); skipped where that is not allowed.
TEST_F(PartyProcessTest, UploadsAtOnceOnASmallDiskLeaveTheRecordingGoing) {
    if (!qvtest::haveProgram("unshare") || !qvtest::haveProgram("soxi")) GTEST_SKIP() << "unshare or soxi missing";
    const std::string small = work.file("small"), out = work.file("kept");
    files::createDirectory(small);
    files::createDirectory(out);
    const std::string unshare = smallDiskNamespace(small);
    if (unshare.empty()) GTEST_SKIP() << "no tmpfs can be mounted in a mount namespace here";
    // Inside the namespace: the tmpfs, the DJ on it (documents, home and temporary folder), and
    // once it has ended, its recording and library copied out for the readers.
    const std::string script = work.file("dj.sh");
    {
        std::ofstream sh(script);
        sh << smallDiskPrologue(small)
           << djCommand(small + "/docs") << " &\n"
           << "q=$!\nstopped=0\ntrap 'stopped=1; kill -TERM $q' TERM INT\n"
           << "wait $q\nrc=$?\nif [ $stopped = 1 ]; then wait $q; rc=$?; fi\n"
           << "cp '" << small << "'/docs/*.mix.*.wav '" << small << "/docs/playlists.bin' '" << out << "/'\n"
           << "df -k '" << small << "' > '" << out << "/df.txt'\n"
           << "exit $rc\n";
    }
    const std::string song = audio(45 * 1000 * 1000);
    launchDJ("exec " + unshare + " sh '" + script + "'");
    // About a second into the mix (and its recording).
    auto firstStatus = std::chrono::steady_clock::now();
    // The four start together; each request goes out over 15 s, so all four are under way at once.
    std::string sent = guest("--name Big --threads 4 --audio '" + song + "' --pace 15");
    double uploadsEnd = std::chrono::duration<double>(std::chrono::steady_clock::now() - firstStatus).count();
    // The mix goes on after them: five more status lines.
    size_t seen = statusLines(qvtest::readFile(work.file("dj.out")));
    ASSERT_TRUE(qvtest::runMainUntil([&] { return statusLines(qvtest::readFile(work.file("dj.out"))) >= seen + 5; }, 120))
        << qvtest::readFile(work.file("dj.err"));
    EXPECT_EQ(stopDJ(), 0) << qvtest::readFile(work.file("dj.err"));

    size_t landed = 0, refused = 0;
    for (const auto& l : lines(sent)) {
        if (l.find(" 200 0 ok") != std::string::npos) ++landed;
        else if (l.find(" 200 -3 Storage limit exceeded") != std::string::npos) ++refused;
        else ADD_FAILURE() << "neither stored nor refused for its storage: " << l;
    }
    EXPECT_GE(landed, 1u) << sent;
    EXPECT_GE(refused, 1u) << sent;
    EXPECT_EQ(landed + refused, 4u) << sent;
    const std::string log = qvtest::readFile(work.file("dj.err"));
    EXPECT_EQ(log.find("mix recording: writing"), std::string::npos) << log;
    // The recording, read by soxi: whole, and as long as the run after the uploads.
    std::string recording;
    for (const auto& name : files::list(out).value_or(std::vector<std::string>{}))
        if (name.find(".mix.") != std::string::npos) recording = out + "/" + name;
    ASSERT_FALSE(recording.empty()) << qvtest::readFile(out + "/df.txt");
    std::string duration;
    ASSERT_EQ(qvtest::runCommand("soxi -D '" + recording + "'", &duration), 0) << duration;
    EXPECT_GT(std::atof(duration.c_str()), uploadsEnd + 2.0) << "the recording stopped before the run ended; uploads took "
                                                              << uploadsEnd << " s\n" << log;
    std::string lib;
    qvtest::runCommand("plistutil -i '" + out + "/playlists.bin' -f xml -o -", &lib);
    EXPECT_EQ(occurrences(playlistItems(lib, "WiFi Party"), "<string>hash-Big-"), landed) << lib;
    std::printf("small disk: %zu songs landed, %zu refused; recording %s s\n", landed, refused, duration.c_str());
}

// Packages that are small on the wire and unpack to 40-63 MiB each (images of zeros behind PNG
// headers, an entry of nothing the track uses), sent one after another to a DJ whose documents
// and temporary folder sit on a 128 MiB disk, used to fill it: the images went into the tracks
// folder whatever their size, and the mix recording stopped on a write error. Only images of the
// sizes the application makes are unpacked, and what a package unpacks to is weighed against the
// reserve first: the free space, sampled all along, never falls under the reserve, every song
// lands, and the recording is whole.
TEST_F(PartyProcessTest, PackagesThatInflateNeverFillTheDiskUnderTheReserve) {
    if (!qvtest::haveProgram("unshare") || !qvtest::haveProgram("soxi")) GTEST_SKIP() << "unshare or soxi missing";
    const std::string small = work.file("small"), out = work.file("kept");
    files::createDirectory(small);
    files::createDirectory(out);
    const std::string unshare = smallDiskNamespace(small);
    if (unshare.empty()) GTEST_SKIP() << "no tmpfs can be mounted in a mount namespace here";
    const std::string script = work.file("dj.sh");
    {
        std::ofstream sh(script);
        sh << smallDiskPrologue(small)
           // The free space (KiB) every 20 ms while the DJ runs.
           << "(while :; do df -k --output=avail '" << small << "' | tail -n 1; sleep 0.02; done) > '" << out
           << "/avail.txt' &\nsampler=$!\n"
           << djCommand(small + "/docs") << " &\n"
           << "q=$!\nstopped=0\ntrap 'stopped=1; kill -TERM $q' TERM INT\n"
           << "wait $q\nrc=$?\nif [ $stopped = 1 ]; then wait $q; rc=$?; fi\n"
           << "kill $sampler\n"
           << "cp '" << small << "'/docs/*.mix.*.wav '" << small << "/docs/playlists.bin' '" << out << "/'\n"
           << "exit $rc\n";
    }
    const std::string song = audio(300001);
    launchDJ("exec " + unshare + " sh '" + script + "'");
    auto firstStatus = std::chrono::steady_clock::now();
    const std::string sent = guest("--name Inflating --songs 12 --audio '" + song + "' --inflate .si.png=62914560=300x70 "
                                   "--inflate .l.png=41943040=475x54 --inflate .sq.cover.png=41943040=320x320 "
                                   "--inflate .junk=52428800");
    double uploadsEnd = std::chrono::duration<double>(std::chrono::steady_clock::now() - firstStatus).count();
    size_t seen = statusLines(qvtest::readFile(work.file("dj.out")));
    ASSERT_TRUE(qvtest::runMainUntil([&] { return statusLines(qvtest::readFile(work.file("dj.out"))) >= seen + 3; }, 120))
        << qvtest::readFile(work.file("dj.err"));
    EXPECT_EQ(stopDJ(), 0) << qvtest::readFile(work.file("dj.err"));

    EXPECT_EQ(occurrences(sent, " 200 0 ok"), 12u) << sent;
    const std::string log = qvtest::readFile(work.file("dj.err"));
    EXPECT_EQ(log.find("mix recording: writing"), std::string::npos) << log;
    EXPECT_NE(log.find("is not installed: not a PNG of a size the application makes"), std::string::npos) << log;
    long long least = -1;
    size_t samples = 0;
    for (const auto& l : lines(qvtest::readFile(out + "/avail.txt"))) {
        long long kib = std::atoll(l.c_str());
        if (kib <= 0) continue;
        ++samples;
        if (least < 0 || kib < least) least = kib;
    }
    ASSERT_GT(samples, 10u);
    EXPECT_GT(least * 1024, (long long)PartyServerNetService::kStorageReserveBytes) << "least free " << least << " KiB";
    std::string recording;
    for (const auto& name : files::list(out).value_or(std::vector<std::string>{}))
        if (name.find(".mix.") != std::string::npos) recording = out + "/" + name;
    ASSERT_FALSE(recording.empty());
    std::string duration;
    ASSERT_EQ(qvtest::runCommand("soxi -D '" + recording + "'", &duration), 0) << duration;
    EXPECT_GT(std::atof(duration.c_str()), uploadsEnd + 1.0) << "the recording stopped before the run ended\n" << log;
    std::string lib;
    qvtest::runCommand("plistutil -i '" + out + "/playlists.bin' -f xml -o -", &lib);
    EXPECT_EQ(occurrences(playlistItems(lib, "WiFi Party"), "<string>hash-Inflating-"), 12u);
    std::printf("inflating packages: least free %lld KiB over %zu samples; recording %s s\n", least, samples,
                duration.c_str());
}

// Fifteen uploads from four addresses trickling a couple of bytes a second, each opened again the
// moment the DJ cuts it, used to hold every place that songs count (connections with a request
// under way): the real guest was told "Connection limit exceeded" and exited 1. An address's
// requests count once, and a body that has fallen behind the least rate counts for no one: the
// guest, run as users run it, sends its song, and the DJ keeps it.
TEST_F(PartyProcessTest, ReconnectingTricklesFromAFewAddressesLeaveAGuestsSongTaken) {
    if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox missing";
    startDJ();
    const std::string ready = work.file("trickle.ready"), report = work.file("trickle.out"), stop = work.file("trickle.stop");
    ASSERT_EQ(qvtest::runCommand("python3 '" + std::string(QV_SOURCE_DIR) + "/tests/Party/trickle.py' 127.0.0.2 " + port() +
                                 " /submitSong 127.0.0.3 15 4 2 1 240 '" + ready + "' --reconnect --until '" + stop +
                                 "' > '" + report + "' 2>&1 &"),
              0);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return files::exists(ready); }, 60)) << qvtest::readFile(report);
    // Past the first cut, so the trickles have been opened again.
    ASSERT_TRUE(qvtest::runMainUntil(
        [&] { return qvtest::readFile(work.file("dj.err")).find("came slower than") != std::string::npos; }, 60))
        << qvtest::readFile(work.file("dj.err"));
    qvtest::TempDir music, guestDocs;
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 -b 16 '" + music.file("track1.wav") + "' synth 3 sine 330"), 0);
    std::string out;
    const int status = qvtest::runCommand("QV_SERVICE_REGISTRY='" + registry.path() + "' QUORVANE_MUSIC_FOLDER='" +
                                              music.path() + "' QUORVANE_NULL_AUDIO=1 ASAN_OPTIONS=detect_leaks=0 timeout 240 '" +
                                              app() + "' --documents '" + guestDocs.path() + "' --party-guest Alice 2>&1",
                                          &out);
    files::writeAtomically(stop, std::string());
    ASSERT_TRUE(qvtest::runMainUntil([&] { return qvtest::readFile(report).find("reconnected") != std::string::npos; }, 30))
        << qvtest::readFile(report);
    const std::string r = qvtest::readFile(report);
    std::printf("trickles: %s", r.c_str());
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("queue done: 1 of 1 songs sent"), std::string::npos) << out;
    EXPECT_EQ(out.find("Connection limit exceeded"), std::string::npos) << out;
    int reconnected = 0;
    ASSERT_EQ(std::sscanf(r.substr(r.find("reconnected")).c_str(), "reconnected %d", &reconnected), 1) << r;
    EXPECT_GE(reconnected, 15) << r;
    EXPECT_EQ(stopDJ(), 0);
    EXPECT_EQ(occurrences(library(), "<string>Alice</string>"), 1u);
}

// Three uploads each declaring a gigabyte and sending 20 KiB a second (above the least rate, so
// never cut), against a DJ told its disk has 3.04 GB free, used to hold that gigabyte each for as
// long as they went on: a 21 MB song beside them was refused "Storage limit exceeded" while
// /serverInfo said songs were taken. An upload holds only the room of its next bytes, grown as
// they come: the song is taken.
TEST_F(PartyProcessTest, UploadsDeclaringHugeSizesLeaveRoomForARealSong) {
    startDJ("--party-free-space 3040000000");
    const std::string ready = work.file("hoard.ready"), report = work.file("hoard.out"), stop = work.file("hoard.stop");
    ASSERT_EQ(qvtest::runCommand("python3 '" + std::string(QV_SOURCE_DIR) + "/tests/Party/trickle.py' 127.0.0.2 " + port() +
                                 " /submitSong 127.0.0.3 3 3 2048 0.1 240 '" + ready + "' 1000000000 --until '" + stop +
                                 "' > '" + report + "' 2>&1 &"),
              0);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return files::exists(ready); }, 60)) << qvtest::readFile(report);
    std::string body;
    qvtest::runCommand("curl -s -S -m 30 --interface 127.0.0.7 " + authority + "/serverInfo", &body);
    EXPECT_NE(body.find("<acceptingSongs>1</acceptingSongs>"), std::string::npos) << body;
    const std::string sent = guest("--name Real --hash hash-real --source 127.0.0.7 --audio '" + audio(21 * 1000 * 1000) + "'");
    files::writeAtomically(stop, std::string());
    ASSERT_TRUE(qvtest::runMainUntil([&] { return qvtest::readFile(report).find("closed") != std::string::npos; }, 30));
    // The hoarders were still sending when the song was taken.
    EXPECT_EQ(qvtest::readFile(report), "closed 0 of 3\n");
    EXPECT_EQ(sent, "Real 200 0 ok\n");
    EXPECT_EQ(stopDJ(), 0);
    EXPECT_EQ(occurrences(playlistItems(library(), "WiFi Party"), "<string>hash-real</string>"), 1u);
}

// The DJ killed (SIGKILL) the moment its "ok" for a song arrives used to lose the song: the
// answer went before the library that lists it was written. A song is answered once it and the
// library that lists it are on disk: at the next start the library holds it and its audio.
TEST_F(PartyProcessTest, ASongAnsweredOkIsKeptWhenTheDJIsKilledRightAfter) {
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        startDJ();
        const std::string name = "Kept" + std::to_string(k);
        EXPECT_EQ(guest("--name " + name + " --hash hash-" + name + " --kill-on-reply " + std::to_string(dj) + " --audio '" +
                        audio(300001 + size_t(k)) + "'"),
                  name + " 200 0 ok\n");
        int status = 0;
        ::waitpid(dj, &status, 0);
        dj = -1;
        EXPECT_TRUE(WIFSIGNALED(status));
    }
    startDJ();
    EXPECT_EQ(stopDJ(), 0);
    const std::string lib = library();
    for (int k = 0; k < 3; ++k) {
        const std::string name = "Kept" + std::to_string(k);
        EXPECT_EQ(occurrences(playlistItems(lib, "WiFi Party"), "<string>hash-" + name + "</string>"), 1u) << name;
        EXPECT_TRUE(files::exists(docs.file("tracks/" + name + ".wav"))) << name;
    }
}

// Votes of the longest ids used to make the DJ's playlist reply longer than any guest reads
// (133,000 votes made it 18.3 MiB, a guest reads 16 MiB), and every guest then failed on it. The
// DJ's reply ends before the track that would make it longer than a guest reads. Both processes
// are told a bound of 64 KiB (the same setting for each), so that 1,200 votes from eight
// addresses at once, whose ids alone are more than twice that, reach it in a test's time: every
// vote's reply and the playlist stay within the bound, the votes are all kept, and the real guest
// reads the playlist and exits 0.
TEST_F(PartyProcessTest, AfterVotesPastTheReplyBoundARealGuestReadsThePlaylist) {
    if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox missing";
    constexpr size_t kBound = 65536, kVotes = 1200, kIdBytes = 128;
    const std::string bound = "QUORVANE_MAX_REPLY_BYTES=" + std::to_string(kBound);
    launchDJ("exec env " + bound + " " + djCommand(docs.path()));
    std::string before;
    ASSERT_EQ(curl(authority + "/currentPlaylist", &before), 200);
    const size_t tracks = occurrences(before, "<fileHash>");
    ASSERT_GE(tracks, 2u) << before;
    std::string voted;
    ASSERT_EQ(qvtest::runCommand("python3 '" + std::string(QV_SOURCE_DIR) + "/tests/Party/voter.py' 127.0.0.2 " + port() +
                                     " 127.0.3.1 8 8 " + std::to_string(kVotes) + " " + std::to_string(kIdBytes),
                                 &voted),
              0)
        << voted;
    std::printf("votes: %s", voted.c_str());
    unsigned votes = 0, replies = 0;
    size_t largest = 0;
    ASSERT_EQ(std::sscanf(voted.c_str(), "votes %u replies %u largest %zu", &votes, &replies, &largest), 3) << voted;
    EXPECT_EQ(votes, kVotes);
    EXPECT_EQ(replies, kVotes);
    EXPECT_LE(largest, kBound);
    std::string playlist;
    ASSERT_EQ(curl(authority + "/currentPlaylist", &playlist), 200);
    EXPECT_LE(playlist.size(), kBound);
    EXPECT_EQ(playlist.substr(playlist.size() - 13), "</Playlist>\r\n");
    // The votes went to the tracks in turn: the reply lists the first with all of its votes, and
    // leaves out the tracks that would have made it longer.
    const size_t listed = occurrences(playlist, "<fileHash>");
    EXPECT_GE(listed, 1u);
    EXPECT_LT(listed, tracks);
    EXPECT_EQ(occurrences(playlist, "like>voter-"), listed * (kVotes / tracks)) << playlist.substr(0, 2000);

    qvtest::TempDir music, guestDocs;
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 -b 16 '" + music.file("track1.wav") + "' synth 3 sine 330"), 0);
    std::string out;
    const int status = qvtest::runCommand(bound + " QV_SERVICE_REGISTRY='" + registry.path() + "' QUORVANE_MUSIC_FOLDER='" +
                                              music.path() + "' QUORVANE_NULL_AUDIO=1 ASAN_OPTIONS=detect_leaks=0 timeout 240 '" +
                                              app() + "' --documents '" + guestDocs.path() + "' --party-guest Bob 2>&1",
                                          &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("queue done: 1 of 1 songs sent"), std::string::npos) << out;
    EXPECT_NE(out.find("\nplaylist item: "), std::string::npos) << out;
    EXPECT_EQ(out.find("longer than"), std::string::npos) << out;
    EXPECT_EQ(out.find("Failed to load playlist"), std::string::npos) << out;
    EXPECT_EQ(stopDJ(), 0);
}

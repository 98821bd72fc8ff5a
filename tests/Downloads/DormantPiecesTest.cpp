// The transfer and decoding pieces nothing in the application calls: the plain web listener, the
// audio-file description with its offline decoder, the conversion to CAF, and the decode step and
// helpers of a track download. Files are made by sox and ffmpeg and read back by sox, ffprobe
// and md5sum.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <sstream>

#include "Library/MediaItem.h"
#include "Networking/AudioFile.h"
#include "Networking/NetworkAudioFile.h"
#include "Networking/Server.h"
#include "tests/Downloads/ProcessingListener.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/TestSupport.h"

using qvtest::runCommand;

namespace {

bool haveTools() { return qvtest::haveProgram("sox") && qvtest::haveProgram("ffmpeg") && qvtest::haveProgram("ffprobe"); }

// ffprobe's view of a file's first audio stream: "codec rate channels samples".
std::string probe(const std::string& path) {
    std::string out;
    runCommand("ffprobe -v error -select_streams a:0 -count_packets -show_entries "
               "stream=codec_name,sample_rate,channels,nb_read_packets -of csv=p=0 '" + path + "' 2>&1",
               &out);
    // csv order: codec_name, sample_rate, channels, nb_read_packets
    for (char& c : out)
        if (c == ',' || c == '\n') c = ' ';
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// sox's length of a file in samples per channel, and its rate.
std::pair<long, long> soxLength(const std::string& path) {
    std::string samples, rate;
    runCommand("soxi -s '" + path + "'", &samples);
    runCommand("soxi -r '" + path + "'", &rate);
    return {std::atol(samples.c_str()), std::atol(rate.c_str())};
}

// The frequency sox hears in a file's first channel (its "Rough frequency"; over two channels
// sox's estimate is off by a factor of the square root of two).
double roughFrequency(const std::string& path) {
    std::string out;
    runCommand("sox '" + path + "' -n remix 1 stat 2>&1", &out);
    auto at = out.find("Rough   frequency:");
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 18);
}

}  // namespace

TEST(DormantPieces, WaveFileDurationIsFramesOver44100) {
    if (!haveTools()) GTEST_SKIP() << "sox, ffmpeg or ffprobe missing";
    qvtest::TempDir dir;
    ASSERT_EQ(runCommand("sox -n -r 44100 -c 2 -b 16 '" + dir.file("ten.wav") + "' synth 10 sine 440"), 0);
    ASSERT_EQ(runCommand("sox -n -r 22050 -c 1 -b 16 '" + dir.file("half.wav") + "' synth 5 sine 440"), 0);
    ASSERT_EQ(soxLength(dir.file("ten.wav")), std::make_pair(441000L, 44100L));
    ASSERT_EQ(soxLength(dir.file("half.wav")), std::make_pair(110250L, 22050L));
    ASSERT_TRUE(platform::files::writeAtomically(dir.file("text.wav"), std::string_view("not a wave file at all")));
    struct Case {
        const char* file;
        double seconds;
    } cases[] = {
        {"ten.wav", 10.0},    // 441000 frames of 16-bit stereo
        {"half.wav", 5.0},    // 110250 frames at 22050 Hz: five seconds, as the engine counts them
        {"text.wav", -1.0},   // not audio
        {"missing.wav", -1.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(NetworkAudioFile::getWaveFileDuraiton(dir.file(c.file)), c.seconds) << c.file;
}

TEST(DormantPieces, Md5HashMatchesMd5sumInCapitals) {
    if (!qvtest::haveProgram("md5sum")) GTEST_SKIP() << "md5sum missing";
    qvtest::TempDir dir;
    std::mt19937 random(7);
    platform::Data noise(100000);
    for (auto& b : noise) b = uint8_t(random());
    struct Case {
        const char* name;
        platform::Data bytes;
    } cases[] = {
        {"empty", {}},
        {"abc", {'a', 'b', 'c'}},
        {"zeros", platform::Data(64, 0)},
        {"noise", noise},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(platform::files::writeAtomically(dir.file(c.name), c.bytes));
        std::string out;
        ASSERT_EQ(runCommand("md5sum < '" + dir.file(c.name) + "'", &out), 0);
        std::string expected = out.substr(0, 32);
        for (char& ch : expected) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(NetworkAudioFile::calcMD5Hash(c.bytes), expected) << c.name;
    }
    EXPECT_EQ(NetworkAudioFile::calcMD5Hash({'a', 'b', 'c'}), "900150983CD24FB0D6963F7D28E17F72");  // RFC 1321
}

TEST(DormantPieces, ConvertAudioFileToCafGivesStereoPcmAtTheRate) {
    if (!haveTools()) GTEST_SKIP() << "sox, ffmpeg or ffprobe missing";
    qvtest::TempDir dir;
    // Two seconds of a 440 Hz tone, mono FLAC at 22050 Hz.
    ASSERT_EQ(runCommand("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=2:sample_rate=22050 -ac 1 '" +
                         dir.file("tone.flac") + "'"),
              0);
    struct Case {
        double rate;
        const char* out;
    } cases[] = {{44100, "a.caf"}, {48000, "b.caf"}, {22050, "c.caf"}, {8000, "d.caf"}};
    for (const auto& c : cases) {
        ASSERT_EQ(convertAudioFileToCAF(dir.file("tone.flac"), "file://" + dir.file(c.out), platform::kAudioFormatLinearPCM,
                                        c.rate),
                  0)
            << c.rate;
        long rate = long(c.rate);
        std::ostringstream expected;
        expected << "pcm_s16le " << rate << " 2 ";
        EXPECT_EQ(probe(dir.file(c.out)).rfind(expected.str(), 0), 0u) << probe(dir.file(c.out));
        auto [samples, soxRate] = soxLength(dir.file(c.out));
        EXPECT_EQ(soxRate, rate);
        EXPECT_NEAR(double(samples), 2.0 * c.rate, 2.0) << c.rate;
        EXPECT_NEAR(roughFrequency(dir.file(c.out)), 440, 15) << c.rate;
    }
    // An existing destination is replaced.
    ASSERT_TRUE(platform::files::writeAtomically(dir.file("old.caf"), std::string(500000, 'x')));
    ASSERT_EQ(convertAudioFileToCAF(dir.file("tone.flac"), dir.file("old.caf"), platform::kAudioFormatLinearPCM, 44100), 0);
    EXPECT_EQ(soxLength(dir.file("old.caf")).first, 88200);
    // Another output format: -1, nothing written; a source that is not audio: its status.
    EXPECT_EQ(convertAudioFileToCAF(dir.file("tone.flac"), dir.file("aac.caf"), platform::fourCharCode("aac "), 44100), -1);
    EXPECT_FALSE(platform::files::exists(dir.file("aac.caf")));
    OSStatus missing = convertAudioFileToCAF(dir.file("none.flac"), dir.file("none.caf"), platform::kAudioFormatLinearPCM, 44100);
    EXPECT_NE(missing, 0);
    EXPECT_NE(missing, -1);
    EXPECT_FALSE(platform::files::exists(dir.file("none.caf")));
}

TEST(DormantPieces, QueueBufferSizes) {
    auto format = [](double rate, uint32_t framesPerPacket) {
        platform::AudioStreamBasicDescription f;
        f.mSampleRate = rate;
        f.mFramesPerPacket = framesPerPacket;
        return f;
    };
    struct Case {
        const char* name;
        platform::AudioStreamBasicDescription format;
        uint32_t maxPacket, bytes;
    } cases[] = {
        {"PCM: a second is 176400 bytes, capped", format(44100, 1), 4, 65536},
        {"MP3: a second of largest packets", format(44100, 1152), 1441, uint32_t(44100.0 / 1152 * 1441)},
        {"small: raised to the floor", format(8000, 1), 2, 16384},
        {"variable frames per packet", format(44100, 0), 100, 65536},
        {"a packet larger than the cap", format(44100, 0), 100000, 100000},
    };
    for (const auto& c : cases) EXPECT_EQ(AudioFile::queueBufferByteSize(c.format, c.maxPacket), c.bytes) << c.name;
}

TEST(DormantPieces, AudioFileDescribesTheFileAndDecodesItOffline) {
    if (!haveTools()) GTEST_SKIP() << "sox, ffmpeg or ffprobe missing";
    qvtest::TempDir dir;
    // A mono MP3 with tags, and a stereo WAVE long enough for many decode steps.
    ASSERT_EQ(runCommand("ffmpeg -v error -f lavfi -i sine=frequency=330:duration=3 -ac 1 -ar 44100 -metadata title='Night "
                         "Drive' -metadata artist='The Lanes' '" + dir.file("song.mp3") + "'"),
              0);
    ASSERT_EQ(runCommand("sox -n -r 44100 -c 2 -b 16 '" + dir.file("long.wav") + "' synth 20 sine 550"), 0);
    auto file = std::make_shared<AudioFile>();
    file->setSource("file://" + dir.file("song.mp3"));
    EXPECT_EQ(file->title(), "Night Drive");
    EXPECT_EQ(file->artist(), "The Lanes");
    EXPECT_NEAR(file->duration(), 3.0, 0.1);

    struct Case {
        const char* source;
        int channels;
        double seconds;
        double frequency;
    } cases[] = {{"song.mp3", 1, 3.0, 330}, {"long.wav", 2, 20.0, 550}};
    for (const auto& c : cases) {
        file->setSource(dir.file(c.source));
        std::string out = dir.file(std::string(c.source) + ".caf");
        ASSERT_EQ(file->offlineDecodeStart(out), 0) << c.source;
        EXPECT_EQ(file->captureBufferSize(), 32768u) << c.source;
        bool done = false;
        int steps = 0;
        while (!done) {
            ASSERT_EQ(file->offlineDecodeStep(&done), 0) << c.source;
            ASSERT_LT(++steps, 10000) << c.source;
        }
        EXPECT_EQ(file->captureBufferSize(), 0u);  // finished by itself
        std::ostringstream expected;
        expected << "pcm_s16le 44100 " << c.channels << " ";
        EXPECT_EQ(probe(out).rfind(expected.str(), 0), 0u) << probe(out);
        auto [samples, rate] = soxLength(out);
        EXPECT_EQ(rate, 44100);
        EXPECT_NEAR(double(samples), c.seconds * 44100, 0.03 * 44100) << c.source;
        EXPECT_NEAR(roughFrequency(out), c.frequency, 15) << c.source;
    }
    // A source that is not audio cannot start; a new source ends a running decode.
    file->setSource(dir.file("missing.mp3"));
    EXPECT_NE(file->offlineDecodeStart(dir.file("x.caf")), 0);
    file->setSource(dir.file("long.wav"));
    ASSERT_EQ(file->offlineDecodeStart(dir.file("cut.caf")), 0);
    bool done = false;
    ASSERT_EQ(file->offlineDecodeStep(&done), 0);
    file->setSource(dir.file("song.mp3"));
    EXPECT_EQ(file->captureBufferSize(), 0u);
    EXPECT_EQ(soxLength(dir.file("cut.caf")).first, 8192);  // one capture buffer of stereo frames
}

class DecodeStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveTools()) GTEST_SKIP() << "sox, ffmpeg or ffprobe missing";
        platform::files::createDirectory(MediaItem::documentsPath(), true, 0755);
    }
    // A download whose audio "arrived" as the given file.
    // A download whose audio "arrived" as a file of that type: seconds of a 440 Hz stereo tone
    // (ffmpeg encodes by the extension), or a page that is not audio for 0.
    NetworkAudioFilePtr downloaded(const std::string& name, const std::string& type, int seconds) {
        listener = std::make_shared<dltest::ProcessingListener>();
        auto d = NetworkAudioFile::initWithUrl("http://127.0.0.1:9/never", "hash-" + name, type, name, listener, "", "", "",
                                               "", "", false);
        if (seconds == 0)
            platform::files::writeAtomically(d->mediaItemFilePath(), std::string_view("<html>not found</html>"));
        else
            EXPECT_EQ(runCommand("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds) +
                                 " -ac 2 -ar 44100 '" + d->mediaItemFilePath() + "'"),
                      0);
        return d;
    }
    void waitForEnd(const NetworkAudioFilePtr& d) {
        ASSERT_TRUE(qvtest::runMainUntil([this] { return listener->ended(); }, 60.0));
        d->waitForDecoding();
        platform::RunLoop::main().runUntilIdle();
    }
    std::shared_ptr<dltest::ProcessingListener> listener;
};

TEST_F(DecodeStepTest, DecodedTrackIsReportedAndTheDownloadGoes) {
    struct Case {
        const char* name;
        const char* type;
        bool offline;  // through the offline decoder
    } cases[] = {{"oneCall", "mp3", false}, {"offline", "mp3", true}, {"cafDownload", "caf", false}};
    for (const auto& c : cases) {
        auto d = downloaded(c.name, c.type, 2);
        std::string source = d->mediaItemFilePath();
        std::string decoded = d->decodedFilePath();
        ASSERT_NE(source, decoded) << c.name;
        if (c.offline)
            d->decodeAudioImp();
        else
            d->decodeAudio();
        waitForEnd(d);
        ASSERT_TRUE(listener->finished) << c.name << ": " << (listener->failures.empty() ? "" : listener->failures[0]);
        if (!c.offline) {
            EXPECT_EQ(listener->steps.front(), "Processing audio data, please wait...") << c.name;
        }
        EXPECT_EQ(listener->steps.back(), "Downloading done") << c.name;
        EXPECT_NEAR(listener->props.get("estimatedDuration")->realOr(0), 2.0, 0.05) << c.name;
        EXPECT_FALSE(platform::files::exists(source)) << c.name;
        EXPECT_EQ(probe(decoded).rfind("pcm_s16le 44100 2 ", 0), 0u) << c.name << ": " << probe(decoded);
        platform::files::remove(decoded);
    }
}

TEST_F(DecodeStepTest, OfflineDecodeReportsProgressEveryHundredSteps) {
    // 30 s of 16-bit stereo: 8192 frames a step, about 161 steps, so one report of 0.05.
    auto d = downloaded("longOne", "wav", 30);
    d->decodeAudioImp();
    waitForEnd(d);
    ASSERT_TRUE(listener->finished);
    EXPECT_NE(std::find(listener->progresses.begin(), listener->progresses.end(), 0.05f), listener->progresses.end());
    EXPECT_EQ(std::find(listener->progresses.begin(), listener->progresses.end(), 0.1f), listener->progresses.end());
    platform::files::remove(d->decodedFilePath());
}

TEST_F(DecodeStepTest, FailuresAreReportedAndLeaveNoDecodedFile) {
    struct Case {
        const char* name;
        bool offline;
        const char* failure;
    } cases[] = {{"notAudio", false, "Failed to process downloaded file"},
                 {"notAudioOffline", true, "Failed to decode audio file"}};
    for (const auto& c : cases) {
        auto d = downloaded(c.name, "mp3", 0);
        if (c.offline)
            d->decodeAudioImp();
        else
            d->decodeAudio();
        waitForEnd(d);
        EXPECT_EQ(listener->failures, std::vector<std::string>{c.failure}) << c.name;
        EXPECT_FALSE(listener->finished) << c.name;
        EXPECT_FALSE(platform::files::exists(d->decodedFilePath())) << c.name;
    }
    auto d = downloaded("lostConnection", "mp3", 1);
    d->connection(nullptr, "The network connection was lost.");
    waitForEnd(d);
    EXPECT_EQ(listener->failures, std::vector<std::string>{"Downloading failed. Try again."});
}

namespace {

// A port of 127.0.0.1 nothing listens on now.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

// Connects to 127.0.0.1:port and reads until the server closes: true when it accepted and closed.
bool connectAndSeeClosed(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    char byte;
    ok = ok && ::recv(fd, &byte, 1, 0) == 0;  // end of stream: accepted, handled, closed
    ::close(fd);
    return ok;
}

}  // namespace

TEST(DormantServer, ListensOnTheFirstFreePortOfItsListAndAnswersConnections) {
    EXPECT_EQ(Server().ports(), (std::vector<std::string>{"80", "81", "95"}));

    // The first port of the list is taken, the second is free.
    const qvtest::LoopbackListener held = qvtest::listenOnLoopback();
    ASSERT_GE(held.fd, 0);
    const int busyFd = held.fd;
    std::string busy = std::to_string(held.port);
    int port = freePort();
    ASSERT_GT(port, 0);

    auto server = std::make_shared<Server>();
    server->setBindAddress("127.0.0.1");
    server->setPorts({busy, std::to_string(port)});
    ASSERT_TRUE(server->startWebServer());
    EXPECT_TRUE(server->serverStarted());
    EXPECT_EQ(server->serverPort(), std::to_string(port));
    EXPECT_TRUE(server->startWebServer());  // already started
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(connectAndSeeClosed(port)) << i;
        EXPECT_TRUE(qvtest::runMainUntil([&] { return server->acceptedConnections() == uint64_t(i); }, 10)) << i;
    }
    // Stopped: the accept loop ends at once (no connection needed to wake it), the port is closed.
    server->stopWebServer();
    EXPECT_FALSE(server->serverStarted());
    EXPECT_FALSE(connectAndSeeClosed(port));
    // And it starts again on the same port.
    ASSERT_TRUE(server->startWebServer());
    EXPECT_TRUE(connectAndSeeClosed(port));
    server.reset();  // the destructor stops it
    EXPECT_FALSE(connectAndSeeClosed(port));

    // No port of the list can be bound: NO, with the last one tried recorded.
    Server none;
    none.setBindAddress("127.0.0.1");
    none.setPorts({busy, "not-a-port"});
    EXPECT_FALSE(none.startWebServer());
    EXPECT_FALSE(none.serverStarted());
    EXPECT_EQ(none.serverPort(), "not-a-port");
    ::close(busyFd);
}

// The default list on a machine where we may bind port 80: only as root and while it is free.
TEST(DormantServer, DefaultListStartsAtPort80) {
    if (::geteuid() != 0) GTEST_SKIP() << "port 80 needs root";
    int probeFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(80);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool free80 = ::bind(probeFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(probeFd);
    if (!free80) GTEST_SKIP() << "port 80 is in use";
    Server server;
    server.setBindAddress("127.0.0.1");
    ASSERT_TRUE(server.startWebServer());
    EXPECT_EQ(server.serverPort(), "80");
    EXPECT_TRUE(connectAndSeeClosed(80));
    server.stopWebServer();
}

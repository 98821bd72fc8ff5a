// The cue sender against a python3 fake headphones device (found through the loopback registry)
// and against an in-process socket that stops reading.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "EarphoneCueing/ADPCMCodec.h"
#include "EarphoneCueing/EarphoneOutputConnection.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"
#include "platform/net/LoopbackServiceRegistry.h"
#include "tests/support/TestSupport.h"

using namespace platform;
using namespace headphones_protocol;

namespace {

struct Recorder : EarphoneOutputConnectionDelegate {
    int completed = 0;
    struct Close {
        bool byUser;
        std::optional<NetError> error;
        StreamEvent event;
    };
    std::vector<Close> closes;
    void earphoneOutputConnectionCompletedClosing(EarphoneOutputConnection*) override { ++completed; }
    void earphoneOutputConnection(EarphoneOutputConnection*, bool byUser, const NetError* e, StreamEvent ev) override {
        closes.push_back({byUser, e ? std::optional<NetError>(*e) : std::nullopt, ev});
    }
};

// Engine frames: a 1 kHz tone on the left, a constant on the right (which must not be sent).
std::vector<short> toneFrames(uint32_t frames, uint32_t startFrame) {
    std::vector<short> v(size_t(frames) * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        v[2 * i] = short(std::lround(12000 * std::sin(2 * M_PI * 1000.0 * (startFrame + i) / 44100.0)));
        v[2 * i + 1] = 30000;
    }
    return v;
}

// Starts the fake device in the background and answers the resolved service.
struct FakeDevice {
    qvtest::TempDir dir;
    std::string registry = dir.path() + "/registry";
    std::string out = dir.path() + "/result.txt";
    std::thread process;
    int rc = -1;

    explicit FakeDevice(bool closeAsUser) {
        ::mkdir(registry.c_str(), 0700);
        ::setenv(ServiceDirectory::kRegistryEnvironmentVariable, registry.c_str(), 1);
        std::string cmd = "python3 " QV_SOURCE_DIR "/tests/tools/headphones_peer.py " + registry + " " + out +
                          " --name 'Headphones on Fake' --timeout 20" + (closeAsUser ? " --close-as-user" : "");
        process = std::thread([this, cmd] { rc = qvtest::runCommand(cmd); });
    }
    ~FakeDevice() {
        if (process.joinable()) process.join();
        ::unsetenv(ServiceDirectory::kRegistryEnvironmentVariable);
    }
    std::optional<ServiceRecord> find() {
        auto directory = ServiceDirectory::shared();
        std::optional<ServiceRecord> found, resolved;
        ServiceDirectory::BrowseHandlers h;
        h.found = [&](const ServiceRecord& r) { found = r; };
        auto browser = directory->browse(kServiceType, "", h);
        if (!qvtest::runMainUntil([&] { return bool(found); }, 20)) return std::nullopt;
        auto res = directory->resolve(*found, 5.0, [&](const ServiceRecord& r, const NetError* e) {
            if (!e) resolved = r;
        });
        qvtest::runMainUntil([&] { return bool(resolved); });
        return resolved;
    }
    std::vector<std::string> lines() {
        process.join();
        std::ifstream in(out);
        std::vector<std::string> v;
        for (std::string l; std::getline(in, l);) v.push_back(l);
        return v;
    }
};

}  // namespace

TEST(EarphoneOutputConnection, AFakeHeadphonesDeviceGetsAnswersAndTheDecimatedTone) {
    FakeDevice fake(false);
    auto service = fake.find();
    ASSERT_TRUE(service);
    EXPECT_EQ(service->name, "Headphones on Fake");
    Recorder rec;
    auto conn = EarphoneOutputConnection::connectionWithNetService(*service, &rec);
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->peerName(), "Headphones on Fake");
    // The split sync call is answered.
    RunLoop::current().runFor(0.3);

    Headphones::StreamFormat format;
    double t0 = Date::now().secondsSinceReferenceDate + 0.25;
    std::vector<int16_t> expected;
    const uint32_t chunks = 5;
    for (uint32_t k = 0; k < chunks; ++k) {
        auto frames = toneFrames(4096, k * 4096);
        conn->sendAudio(frames.data(), 4096, t0 + k * 4096 / 44100.0, format);
        std::vector<int16_t> mono(2048);
        for (uint32_t i = 0; i < 2048; ++i) mono[i] = frames[4 * i];
        std::vector<uint8_t> block(1027);
        ADPCMCodec::encode(2048, mono.data(), block.data());
        std::vector<int16_t> back(2048);
        ADPCMCodec::decode(1027, block.data(), back.data());
        expected.insert(expected.end(), back.begin(), back.end());
    }
    ASSERT_TRUE(qvtest::runMainUntil([&] { return conn->queueEmpty(); }));
    RunLoop::current().runFor(0.1);
    conn->close();
    EXPECT_EQ(rec.completed, 1);
    EXPECT_TRUE(rec.closes.empty());
    EXPECT_FALSE(conn->isOpen());

    auto lines = fake.lines();
    ASSERT_EQ(fake.rc, 0);
    std::vector<std::string> audio, status, other;
    int syncs = 0;
    for (auto& l : lines) {
        std::istringstream ls(l);
        std::string kind;
        ls >> kind;
        if (kind == "sync") {
            int echoOk;
            double mixerTime;
            ls >> echoOk >> mixerTime;
            EXPECT_EQ(echoOk, 1);
            EXPECT_NEAR(mixerTime, Date::now().secondsSinceReferenceDate, 30.0);
            ++syncs;
        } else if (kind == "audio") {
            double t;
            int n, length, packet;
            ls >> n >> t >> length >> packet;
            EXPECT_EQ(n, int(audio.size()) + 1);
            EXPECT_NEAR(t, t0 + double(audio.size()) * 4096 / 44100.0, 1e-5);
            EXPECT_EQ(length, 1027);
            EXPECT_EQ(packet, 1043);
            audio.push_back(l);
        } else if (kind == "status") {
            status.push_back(l);
        } else if (kind != "connected" && kind != "end") {
            other.push_back(l);
        }
    }
    EXPECT_EQ(syncs, 1);
    EXPECT_EQ(audio.size(), chunks);
    EXPECT_EQ(status, (std::vector<std::string>{"status 2", "status 1"}));
    EXPECT_TRUE(other.empty());
    std::ifstream raw(fake.out + ".raw", std::ios::binary);
    std::vector<int16_t> got(expected.size());
    raw.read((char*)got.data(), long(got.size() * 2));
    EXPECT_EQ(raw.gcount(), long(got.size() * 2));
    EXPECT_EQ(got, expected);
}

TEST(EarphoneOutputConnection, HeadphoneStatusOneIsAClosingByTheUser) {
    FakeDevice fake(true);
    auto service = fake.find();
    ASSERT_TRUE(service);
    Recorder rec;
    auto conn = EarphoneOutputConnection::connectionWithNetService(*service, &rec);
    ASSERT_TRUE(conn);
    Headphones::StreamFormat format;
    for (uint32_t k = 0; k < 3; ++k) {
        auto frames = toneFrames(4096, k * 4096);
        conn->sendAudio(frames.data(), 4096, 100.0 + k, format);
    }
    ASSERT_TRUE(qvtest::runMainUntil([&] { return !rec.closes.empty(); }, 10));
    EXPECT_TRUE(rec.closes[0].byUser);
    ASSERT_TRUE(rec.closes[0].error);
    EXPECT_EQ(rec.closes[0].error->domain, "kelvora");
    EXPECT_EQ(rec.closes[0].error->code, 100);
    EXPECT_EQ(rec.closes[0].error->description, "Got headphone connection status: closed by the user");
    EXPECT_EQ(rec.closes[0].event, kStreamEventHasBytesAvailable);
    conn->close();
    fake.lines();
    RunLoop::current().runFor(0.1);
    EXPECT_EQ(rec.closes.size(), 1u) << "the end of the link is told once";
}

namespace {

// A connection to an in-process listener whose accepted side the test drives by hand.
struct LocalPeer {
    TcpListener listener;
    int peer = -1;
    Recorder rec;
    std::shared_ptr<EarphoneOutputConnection> conn;
    StreamPair pair;
    // sendBuffer: a small socket send buffer for the connection (0: the system's).
    explicit LocalPeer(int sendBuffer = 0) {
        listener.start("127.0.0.1", 0, [this](int fd) { peer = fd; });
        pair = makeStreamPairToHost("127.0.0.1", listener.port());
        conn = EarphoneOutputConnection::initWithInputStream(pair.input, pair.output, &rec);
        if (sendBuffer) ::setsockopt(pair.output->nativeSocket(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        qvtest::runMainUntil([&] { return peer >= 0; });
        RunLoop::current().runFor(0.05);
    }
    ~LocalPeer() {
        conn.reset();
        if (peer >= 0) ::close(peer);
    }
    // Reads until nothing has come for idleRounds x 20 ms.
    std::vector<uint8_t> readAll(int idleRounds = 5) {
        std::vector<uint8_t> all;
        uint8_t buf[65536];
        for (int idle = 0; idle < idleRounds;) {
            RunLoop::current().runFor(0.02);
            ssize_t n = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                all.insert(all.end(), buf, buf + n);
                idle = 0;
            } else {
                ++idle;
            }
        }
        return all;
    }
};

// The audio start times of a byte stream of packets; fails on anything that is not a whole packet.
std::vector<double> audioTimes(const std::vector<uint8_t>& bytes) {
    std::vector<double> times;
    size_t at = 0;
    while (at + 4 <= bytes.size()) {
        uint32_t type = typeOfWord(&bytes[at]);
        at += 4;
        if (type == kAudio) {
            EXPECT_LE(at + 12, bytes.size());
            double t = getLEDouble(&bytes[at]);
            uint32_t length = getBE32(&bytes[at + 8]);
            EXPECT_LE(at + 12 + length, bytes.size()) << "half a packet";
            at += 12 + length;
            times.push_back(t);
        } else if (type == kMixerStatus || type == kSyncResponse) {
            at += type == kMixerStatus ? 4 : 16;
        } else {
            ADD_FAILURE() << "unexpected type " << type;
            break;
        }
    }
    EXPECT_EQ(at, bytes.size());
    return times;
}

}  // namespace

TEST(EarphoneOutputConnection, AFullRingLosesOnlyItsOldestChunk) {
    LocalPeer p;
    ASSERT_TRUE(p.conn);
    Headphones::StreamFormat format;
    auto frames = toneFrames(4096, 0);
    // Seventeen chunks while the connection thread is busy: the ring keeps the last fifteen.
    for (int k = 1; k <= 17; ++k) p.conn->sendAudio(frames.data(), 4096, double(k), format);
    EXPECT_EQ(p.conn->queueSize(), 15u);
    auto times = audioTimes(p.readAll());
    std::vector<double> want;
    for (int k = 3; k <= 17; ++k) want.push_back(k);
    EXPECT_EQ(times, want);
}

TEST(EarphoneOutputConnection, ASlowReaderGetsWholePacketsOnly) {
    LocalPeer p(4096);
    ASSERT_TRUE(p.conn);
    Headphones::StreamFormat format;
    auto frames = toneFrames(4096, 0);
    // Far more than the socket and the output buffer hold while nobody reads.
    for (int k = 0; k < 400; ++k) {
        p.conn->sendAudio(frames.data(), 4096, double(k), format);
        if (k % 4 == 0) p.conn->sendResetAudioQueue();
        RunLoop::current().runOnce(0);
    }
    auto times = audioTimes(p.readAll(25));
    ASSERT_FALSE(times.empty());
    EXPECT_LT(times.size(), 400u);
    for (size_t i = 1; i < times.size(); ++i) EXPECT_LT(times[i - 1], times[i]);
    EXPECT_EQ(times.back(), 399.0) << times.size() << " packets, queue " << p.conn->queueSize() << " dropped " << p.conn->droppedPackets();
}

TEST(EarphoneOutputConnection, ChunkSizesAndRates) {
    LocalPeer p;
    ASSERT_TRUE(p.conn);
    struct Case {
        double rate;
        uint32_t frames;
        int expectLength;  // -1: ignored
    } cases[] = {
        {44100, 4096, 1027},  {44100, 4097, 1027}, {44100, 4095, 1026}, {22050, 4096, 2051}, {22050, 4097, -1},
        {88200, 4096, 515},   {48000, 4096, -1},   {11025, 4096, -1},   {44100, 4, -1},     {44100, 6, 4},
    };
    for (auto c : cases) {
        Headphones::StreamFormat format;
        format.sampleRate = c.rate;
        auto frames = toneFrames(c.frames, 0);
        p.conn->sendAudio(frames.data(), c.frames, 1.0, format);
        auto bytes = p.readAll();
        if (c.expectLength < 0) {
            EXPECT_TRUE(bytes.empty()) << c.rate << " " << c.frames;
        } else {
            ASSERT_EQ(bytes.size(), size_t(16 + c.expectLength)) << c.rate << " " << c.frames;
            EXPECT_EQ(getBE32(&bytes[12]), uint32_t(c.expectLength));
        }
    }
}

TEST(EarphoneOutputConnection, TheFarEndGoingAwayIsReportedOnce) {
    LocalPeer p;
    ASSERT_TRUE(p.conn);
    ::close(p.peer);
    p.peer = -1;
    ASSERT_TRUE(qvtest::runMainUntil([&] { return !p.rec.closes.empty(); }));
    EXPECT_FALSE(p.rec.closes[0].byUser);
    EXPECT_FALSE(p.rec.closes[0].error);
    RunLoop::current().runFor(0.1);
    EXPECT_EQ(p.rec.closes.size(), 1u);
    p.conn->close();
    EXPECT_EQ(p.rec.completed, 1);
    // After closing, audio is ignored.
    Headphones::StreamFormat format;
    auto frames = toneFrames(4096, 0);
    p.conn->sendAudio(frames.data(), 4096, 1.0, format);
    EXPECT_TRUE(p.conn->queueEmpty());
}

// A close right after connecting, before the connection's loop has seen the connect finish, still
// tells the headphones that the mixer closed on purpose (reset, then closed by the user).
TEST(EarphoneOutputConnection, AClosingBeforeTheConnectIsSeenStillSendsItsStatuses) {
    TcpListener listener;
    int peer = -1;
    listener.start("127.0.0.1", 0, [&](int fd) { peer = fd; });
    auto pair = makeStreamPairToHost("127.0.0.1", listener.port());
    Recorder rec;
    auto conn = EarphoneOutputConnection::initWithInputStream(pair.input, pair.output, &rec);
    ASSERT_EQ(pair.output->status(), StreamStatus::Opening);
    conn->close();
    EXPECT_EQ(rec.completed, 1);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return peer >= 0; }));
    std::vector<uint8_t> got;
    uint8_t buf[64];
    for (ssize_t n; (n = ::recv(peer, buf, sizeof buf, 0)) > 0;) got.insert(got.end(), buf, buf + n);
    ::close(peer);
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(typeOfWord(&got[0]), kMixerStatus);
    EXPECT_EQ(getBE32(&got[4]), kStatusResetAudioQueue);
    EXPECT_EQ(typeOfWord(&got[8]), kMixerStatus);
    EXPECT_EQ(getBE32(&got[12]), kStatusClosedByUser);
}

// The headphones say "closed by the user" and reset the link; the mixer's next write fails before
// its loop has read that status. The status is still what ends the link: the user closed it, so
// the mixer does not try to mend it.
TEST(EarphoneOutputConnection, TheHeadphonesLastStatusCountsEvenWhenAWriteFailsFirst) {
    LocalPeer p;
    ASSERT_TRUE(p.conn);
    uint8_t status[8];
    putTypeWord(status, kHeadphoneStatus);
    putLE32(status + 4, kStatusClosedByUser);
    ASSERT_EQ(::send(p.peer, status, sizeof status, 0), ssize_t(sizeof status));
    linger reset{1, 0};
    ::setsockopt(p.peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(p.peer);
    p.peer = -1;
    // Waits for the reset to arrive (its status is readable long before).
    pollfd reached{p.pair.output->nativeSocket(), 0, 0};
    for (int i = 0; i < 500 && !(reached.revents & (POLLERR | POLLHUP)); ++i) ::poll(&reached, 1, 10);
    ASSERT_TRUE(reached.revents & (POLLERR | POLLHUP));
    // The write, made on the connection's thread before its loop turns again.
    Headphones::StreamFormat format;
    auto frames = toneFrames(4096, 0);
    p.conn->sendAudio(frames.data(), 4096, 1.0, format);
    p.conn->streamHandleEvent(*p.pair.output, kStreamEventHasSpaceAvailable);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return !p.rec.closes.empty(); }));
    EXPECT_TRUE(p.rec.closes[0].byUser);
    RunLoop::current().runFor(0.05);
    EXPECT_EQ(p.rec.closes.size(), 1u);
}

// The closing waits (up to half a second) for a socket the far end does not read; the cue
// thread's audio meanwhile finds the connection closed at once instead of waiting for that.
TEST(EarphoneOutputConnection, AudioSentWhileTheClosingWaitsForTheSocketNeverWaitsForIt) {
    LocalPeer p(4096);
    ASSERT_TRUE(p.conn);
    Headphones::StreamFormat format;
    auto frames = toneFrames(4096, 0);
    // The socket and the output buffer full: nobody reads.
    int small = 4096;
    ::setsockopt(p.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    for (int k = 0; k < 2000; ++k) {
        p.conn->sendAudio(frames.data(), 4096, double(k), format);
        RunLoop::current().runOnce(0);
    }
    std::atomic<bool> closing{false}, closed{false}, sentBeforeTheClosingEnded{false};
    std::thread cue([&] {
        while (!closing.load()) std::this_thread::yield();
        // Ordering only: the closing is in its wait by now (it waits for half a second).
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        p.conn->sendAudio(frames.data(), 4096, 1000.0, format);
        sentBeforeTheClosingEnded = !closed.load();
    });
    closing = true;
    p.conn->close();
    closed = true;
    cue.join();
    EXPECT_TRUE(sentBeforeTheClosingEnded.load()) << "the cue thread waited for the closing's socket";
    EXPECT_EQ(p.rec.completed, 1);
}

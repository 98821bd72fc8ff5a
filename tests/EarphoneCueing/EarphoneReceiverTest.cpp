// The cue receiver: a python3 fake mixer talking to the published server, and the clock
// measurement, scheduling and error texts driven by hand on a virtual clock.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "EarphoneCueing/ADPCMCodec.h"
#include "EarphoneCueing/EarphoneConnectionServer.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"
#include "tests/support/TestSupport.h"

using namespace platform;
using namespace headphones_protocol;

namespace {

struct Watcher : EarphoneConnectionServerDelegate, EarphoneInputConnectionDelegate {
    std::shared_ptr<EarphoneInputConnection> connection;
    int opened = 0, published = 0, active = 0;
    std::vector<NetError> troubles;
    std::vector<std::optional<NetError>> closes;
    std::optional<NetError> closedByMixer;
    std::vector<double> scheduledSampleTimes, predictedSampleTimes;
    double offset = 0;  // local clock minus the mixer's, as the test knows it

    void earphoneConnectionServer(EarphoneConnectionServer*, std::shared_ptr<EarphoneInputConnection> c) override {
        ++opened;
        connection = c;
        c->setDelegate(this);
    }
    void earphoneConnectionServer(EarphoneConnectionServer*, const ServiceRecord&) override { ++published; }
    void earphoneInputConnectionClosedByMixer(EarphoneInputConnection*, const NetError* e) override {
        closedByMixer = e ? *e : NetError{};
    }
    void earphoneInputConnectionConnectionTrouble(EarphoneInputConnection*, const NetError* e) override {
        troubles.push_back(e ? *e : NetError{});
    }
    void earphoneInputConnectionDidClose(EarphoneInputConnection*, const NetError* e) override {
        closes.push_back(e ? std::optional<NetError>(*e) : std::nullopt);
    }
    void earphoneInputConnectionActive(EarphoneInputConnection*) override {
        ++active;
        auto& player = EarphoneInputConnection::sharedPlayer();
        scheduledSampleTimes.push_back(player.lastScheduledSampleTime());
    }
};

std::vector<int16_t> tone(size_t n, double freq) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = int16_t(std::lround(9000 * std::sin(2 * M_PI * freq * double(i) / 22050.0)));
    return v;
}

}  // namespace

TEST(EarphoneReceiver, AFakeMixerSynchronisesAndItsBlocksAreScheduledWhenDue) {
    qvtest::TempDir dir;
    std::string registry = dir.path() + "/registry";
    ::mkdir(registry.c_str(), 0700);
    ::setenv(ServiceDirectory::kRegistryEnvironmentVariable, registry.c_str(), 1);
    AQPlayer::setDefaultOutput(AudioQueue::Output::Null);
    EarphoneInputConnection::terminate();

    // Four blocks of 2048 samples.
    std::ofstream blocks(dir.file("blocks.bin"), std::ios::binary);
    auto t = tone(2048 * 4, 440);
    for (int k = 0; k < 4; ++k) {
        std::vector<uint8_t> b(1027);
        ADPCMCodec::encode(2048, t.data() + 2048 * k, b.data());
        uint32_t n = 1027;
        blocks.write((const char*)&n, 4);
        blocks.write((const char*)b.data(), 1027);
    }
    blocks.close();

    Watcher w;
    EarphoneConnectionServer server;
    server.setDelegate(&w);
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(server.serviceRunning());
    ASSERT_TRUE(qvtest::runMainUntil([&] { return w.published == 1; }));

    int rc = -1;
    std::thread mixer([&] {
        rc = qvtest::runCommand("python3 " QV_SOURCE_DIR "/tests/EarphoneCueing/fake_mixer.py " + registry + " " +
                                dir.file("out.txt") + " " + dir.file("blocks.bin"));
    });
    bool answered = false;
    ASSERT_TRUE(qvtest::runMainUntil([&] {
        if (w.closedByMixer && !answered) {
            // The screen's answer to the mixer closing: close, which sends headphone status 1.
            answered = true;
            w.connection->close();
        }
        return answered;
    }, 30));
    mixer.join();
    ASSERT_EQ(rc, 0);

    std::ifstream in(dir.file("out.txt"));
    std::vector<double> sent;
    int calls = -1;
    std::vector<int> statuses;
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string kind;
        ls >> kind;
        if (kind == "calls") ls >> calls;
        if (kind == "audio") {
            double v;
            ls >> v;
            sent.push_back(v);
        }
        if (kind == "status") {
            int s;
            ls >> s;
            statuses.push_back(s);
        }
    }
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(statuses, std::vector<int>{1});
    EXPECT_EQ(w.opened, 1);
    ASSERT_TRUE(w.connection);
    EXPECT_TRUE(w.connection->syncDone());
    EXPECT_NEAR(w.connection->clockDiff(), 1000.0, 0.05);
    // The block before synchronisation was dropped; the four after it were scheduled, including
    // the split one; the junk word and the oversized length were stepped over.
    EXPECT_EQ(w.active, 4);
    ASSERT_EQ(w.scheduledSampleTimes.size(), 4u);
    for (size_t k = 1; k < 4; ++k) {
        // Consecutive blocks 2048 samples apart, to the 50-sample grid.
        EXPECT_NEAR(w.scheduledSampleTimes[k] - w.scheduledSampleTimes[k - 1], 2048, 50) << k;
        EXPECT_EQ(std::fmod(w.scheduledSampleTimes[k], 50.0), 0.0);
    }
    ASSERT_TRUE(w.closedByMixer);
    EXPECT_EQ(w.closedByMixer->code, 100);
    EXPECT_EQ(w.closedByMixer->description, "Got mixer connection status: closed by the user");
    for (auto& e : w.troubles) ADD_FAILURE() << "trouble " << e.code << " " << e.description;
    server.stop();
    EXPECT_FALSE(server.serviceRunning());
    w.connection.reset();
    EarphoneInputConnection::terminate();  // the player's thread stops before the process ends
    ::unsetenv(ServiceDirectory::kRegistryEnvironmentVariable);
}

namespace {

// An in-process mixing device on a virtual clock: the test writes its packets by hand.
class HandMixer : public ::testing::Test {
protected:
    void SetUp() override {
        clock_ = std::make_shared<VirtualClock>();
        Clock::setShared(clock_);
        AQPlayer::setDefaultOutput(AudioQueue::Output::Null);
        EarphoneInputConnection::terminate();  // the next player starts on this clock
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        mixer_ = fds[0];
        auto pair = makeStreamPairWithSocket(fds[1]);
        connection_ = EarphoneInputConnection::connectionWithInputStream(pair.input, pair.output);
        connection_->setDelegate(&w_);
        spin(0.05);
    }
    void TearDown() override {
        connection_.reset();
        if (mixer_ >= 0) ::close(mixer_);
        EarphoneInputConnection::terminate();
        Clock::setShared(nullptr);
    }
    // Serves the run loop for a while of real time without waiting on the virtual clock.
    void spin(double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            RunLoop::current().runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::vector<uint8_t> readFromConnection() {
        std::vector<uint8_t> v(4096);
        ssize_t n = ::recv(mixer_, v.data(), v.size(), MSG_DONTWAIT);
        v.resize(size_t(std::max<ssize_t>(n, 0)));
        return v;
    }
    void send(const std::vector<uint8_t>& bytes) { ASSERT_EQ(::send(mixer_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
    static std::vector<uint8_t> syncResponse(const uint8_t* callBody, double mixerTime) {
        std::vector<uint8_t> p(20);
        putTypeWord(p.data(), kSyncResponse);
        std::memcpy(p.data() + 4, callBody, 8);
        putLEDouble(p.data() + 12, mixerTime);
        return p;
    }
    static std::vector<uint8_t> audioPacket(double start, uint32_t samples) {
        auto t = tone(samples, 1000);
        std::vector<uint8_t> p(16 + ADPCMCodec::blockBytes(samples));
        putTypeWord(p.data(), kAudio);
        putLEDouble(p.data() + 4, start);
        putBE32(p.data() + 12, ADPCMCodec::blockBytes(samples));
        ADPCMCodec::encode(samples, t.data(), p.data() + 16);
        return p;
    }
    // Answers the six sync calls so that the samples after the first are `samples`.
    void synchronise(const std::vector<double>& samples) {
        for (size_t k = 0; k < 6; ++k) {
            std::vector<uint8_t> call;
            for (int i = 0; i < 200 && call.size() < 12; ++i) {
                spin(0.005);
                auto more = readFromConnection();
                call.insert(call.end(), more.begin(), more.end());
            }
            ASSERT_EQ(call.size(), 12u) << "sync call " << k;
            ASSERT_EQ(typeOfWord(call.data()), kSyncCall);
            // The clock stands still: now equals the call's time, so the sample is the call's
            // time minus the mixer's.
            double tCall = getLEDouble(call.data() + 4);
            double sample = k == 0 ? 7.0 : samples[k - 1];
            send(syncResponse(call.data() + 4, tCall - sample));
        }
        spin(0.05);
        EXPECT_TRUE(readFromConnection().empty()) << "no seventh call";
    }

    std::shared_ptr<VirtualClock> clock_;
    int mixer_ = -1;
    Watcher w_;
    std::shared_ptr<EarphoneInputConnection> connection_;
};

}  // namespace

TEST_F(HandMixer, TheClockOffsetIsTheMeanOfTheFiveSamplesAfterTheFirst) {
    EXPECT_EQ(connection_->syncCount(), 0 - 1);
    synchronise({0.10, 0.12, 0.08, 0.10, 0.10});
    EXPECT_TRUE(connection_->syncDone());
    EXPECT_NEAR(connection_->clockDiff(), 0.10, 1e-6);  // dates near 8e8 s carry about 1e-7 s
}

TEST_F(HandMixer, BlocksAreScheduledOnTheFiftySampleGridOrReportedLate) {
    synchronise({0.0, 0.0, 0.0, 0.0, 0.0});
    // Move the queue to sample time 1000.
    clock_->advanceNs(uint64_t(std::llround(1000 / 22050.0 * 1e9)));
    double now = Date::now().secondsSinceReferenceDate;
    send(audioPacket(now + 0.25, 2048));
    spin(0.05);
    ASSERT_EQ(w_.active, 1);
    EXPECT_EQ(w_.scheduledSampleTimes[0], 6500.0);

    send(audioPacket(now - 0.3, 2048));
    spin(0.05);
    ASSERT_EQ(w_.troubles.size(), 1u);
    EXPECT_EQ(w_.troubles[0].domain, "kelvora");
    EXPECT_EQ(w_.troubles[0].code, -1);
    EXPECT_EQ(w_.troubles[0].description, "Timestamp is 0.300000 seconds overdue");

    // Far in the future, not finite, too short: none is scheduled.
    send(audioPacket(now + 60, 2048));
    auto nan = audioPacket(std::nan(""), 2048);
    send(nan);
    std::vector<uint8_t> tiny(16 + 2);
    putTypeWord(tiny.data(), kAudio);
    putLEDouble(tiny.data() + 4, now + 0.25);
    putBE32(tiny.data() + 12, 2);
    send(tiny);
    send(audioPacket(now + 0.5, 2048));
    spin(0.05);
    EXPECT_EQ(w_.active, 2) << "only the last block plays";
    ASSERT_EQ(w_.troubles.size(), 2u);
    EXPECT_EQ(w_.troubles[1].code, -5);
}

TEST_F(HandMixer, WordsThatAreNotPacketsAreSkippedAndStatusesReported) {
    synchronise({0.0, 0.0, 0.0, 0.0, 0.0});
    double now = Date::now().secondsSinceReferenceDate;
    std::vector<uint8_t> bytes = {0x00, 0x00, 0x01, 0x00,   // 256: skipped
                                  0x00, 0x00, 0xE0, 0x09};  // a type of no kind: ignored
    auto audio = audioPacket(now + 0.25, 100);
    audio[2] = 0x00;  // 00 00 00 03 is type 3 as well
    audio[3] = 0x03;
    bytes.insert(bytes.end(), audio.begin(), audio.end());
    // A length over 8192: the header is read, the block is not; scanning goes on after it.
    std::vector<uint8_t> big(16);
    putTypeWord(big.data(), kAudio);
    putLEDouble(big.data() + 4, now + 0.25);
    putBE32(big.data() + 12, 9000);
    bytes.insert(bytes.end(), big.begin(), big.end());
    std::vector<uint8_t> reset(8), unknown(8), closed(8);
    putTypeWord(reset.data(), kMixerStatus);
    putBE32(reset.data() + 4, 2);
    putTypeWord(unknown.data(), kMixerStatus);
    putBE32(unknown.data() + 4, 7);
    putTypeWord(closed.data(), kMixerStatus);
    putBE32(closed.data() + 4, 1);
    for (auto* p : {&reset, &unknown, &closed}) bytes.insert(bytes.end(), p->begin(), p->end());
    // Sent a byte at a time: every packet arrives in pieces.
    for (uint8_t b : bytes) send({b});
    spin(0.1);
    EXPECT_EQ(w_.active, 1);
    ASSERT_EQ(w_.troubles.size(), 1u);
    EXPECT_EQ(w_.troubles[0].description, "Got mixer connection status: unknonwn");
    ASSERT_TRUE(w_.closedByMixer);
    EXPECT_EQ(w_.closedByMixer->description, "Got mixer connection status: closed by the user");
}

TEST_F(HandMixer, AudioBeforeSynchronisationIsConsumedWhole) {
    double now = Date::now().secondsSinceReferenceDate;
    send(audioPacket(now + 0.25, 2048));
    spin(0.05);
    EXPECT_EQ(w_.active, 0);
    synchronise({0.0, 0.0, 0.0, 0.0, 0.0});
    send(audioPacket(now + 0.25, 2048));
    spin(0.05);
    EXPECT_EQ(w_.active, 1);
    EXPECT_TRUE(w_.troubles.empty());
}

// The mixer answers a sync call, says "closed by the user" after more bytes than one reading
// takes, and goes away. Answering the sync call fails first (the mixer is gone); the status still
// ends the link as the mixer's own close, not as a broken one.
TEST_F(HandMixer, TheMixersLastStatusCountsEvenWhenAWriteFailsFirst) {
    std::vector<uint8_t> call;
    for (int i = 0; i < 200 && call.size() < 12; ++i) {
        spin(0.005);
        auto more = readFromConnection();
        call.insert(call.end(), more.begin(), more.end());
    }
    ASSERT_EQ(call.size(), 12u);
    std::vector<uint8_t> bytes = syncResponse(call.data() + 4, 0.0);
    bytes.resize(bytes.size() + 70000, 0);  // words of no kind, skipped
    std::vector<uint8_t> closed(8);
    putTypeWord(closed.data(), kMixerStatus);
    putBE32(closed.data() + 4, kStatusClosedByUser);
    bytes.insert(bytes.end(), closed.begin(), closed.end());
    send(bytes);
    ::close(mixer_);
    mixer_ = -1;
    spin(0.1);
    EXPECT_TRUE(w_.closedByMixer);
    EXPECT_TRUE(w_.closes.empty()) << (w_.closes.empty() || !w_.closes[0] ? "" : w_.closes[0]->description);
}

TEST_F(HandMixer, TheEndOfTheStreamClosesWithoutError) {
    ::shutdown(mixer_, SHUT_WR);
    spin(0.05);
    ASSERT_EQ(w_.closes.size(), 1u);
    EXPECT_FALSE(w_.closes[0]);
}

TEST_F(HandMixer, APacketSentAByteAtATimeWithPausesIsGivenUpAndTheNextOnePlays) {
    synchronise({0.0, 0.0, 0.0, 0.0, 0.0});
    // A whole audio packet, one byte every 1.1 s: fragments of one to three bytes of a type word
    // outlive the partial-packet time again and again.
    auto slow = audioPacket(Date::now().secondsSinceReferenceDate + 0.25, 100);
    for (uint8_t b : slow) {
        send({b});
        spin(0.003);
        clock_->advance(1.1);
    }
    spin(0.02);
    EXPECT_TRUE(connection_->isOpen());
    EXPECT_EQ(w_.active, 0);
    ASSERT_FALSE(w_.troubles.empty());
    for (const auto& e : w_.troubles) EXPECT_EQ(e.code, -3) << e.description;
    // After a pause the mixer sends whole packets again: the next one is found and played.
    clock_->advance(3.0);
    send(audioPacket(Date::now().secondsSinceReferenceDate + 0.25, 2048));
    spin(0.05);
    EXPECT_EQ(w_.active, 1);
    EXPECT_TRUE(connection_->isOpen());
}

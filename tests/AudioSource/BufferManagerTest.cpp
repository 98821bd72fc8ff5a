#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "AudioUtils/ExtendedAudioFileProvider.h"
#include "AudioUtils/ReadingBufferManager.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/RenderThread.h"
#include "tests/AudioSource/FakeProvider.h"
#include "tests/audio/AudioTestUtil.h"
#include "tests/audio/RenderAllocationHook.h"

namespace {

constexpr int64_t F = 16384;

// A deck stand-in whose answers the test sets.
struct FakeDeck : BufferManagerDelegate {
    bool loopOn = false;
    std::function<bool(AudioFrameBuffer*)> allow = [](AudioFrameBuffer*) { return true; };
    bool onLoop() override { return loopOn; }
    bool inLoop() override { return loopOn; }
    bool canOverwriteBuffer(AudioFrameBuffer* b) override { return allow(b); }
};

int indexOf(BufferManager& m, AudioFrameBuffer* b) {
    for (uint32_t i = 0; i < m.bufferCount(); ++i)
        if (m.getBufferAt(i) == b) return int(i);
    return -1;
}

bool holds(const int16_t* f, int64_t i) { return f[0] == FakeProvider::left(i) && f[1] == FakeProvider::right(i); }

std::vector<int> indexes(BufferManager& m, const std::vector<AudioFrameBuffer*>& v) {
    std::vector<int> out;
    for (auto* b : v) out.push_back(indexOf(m, b));
    return out;
}

TEST(BufferManager, PoolSizes) {
    struct {
        double seconds;
        uint32_t buffers;
    } table[] = {{45, 123}, {15, 42}, {16384.0 / 44100.0, 2}, {0.001, 2}, {60, 163}};
    for (auto& row : table) EXPECT_EQ(BufferManager::buffersNecessaryForAudioDuration(row.seconds), row.buffers) << row.seconds;
    auto m = ReadingBufferManager::initWithTotalDuration(15, nullptr, nullptr, "Raw audio");
    EXPECT_EQ(m->bufferCount(), 42u);
    EXPECT_EQ(m->name(), "Raw audio");
    EXPECT_EQ(BufferManager::byteCostOfSingleBuffer, 65576u);
    EXPECT_EQ(BufferManager::audioByteCostOfSingleBuffer, sizeof(SoundTouchSampleBuffer::samples));
    FakeProvider p(44100 * 100);
    double single = 0;
    EXPECT_DOUBLE_EQ(m->capacityForTrackFromProvider(&p, &single), 42.0 * F / (44100.0 * 100));
    EXPECT_DOUBLE_EQ(single, double(F) / (44100.0 * 100));
}

TEST(BufferManager, FillsLinkRunsAndSkipWhatIsBuffered) {
    FakeDeck deck;
    ReadingBufferManager m(8, nullptr, &deck, "Raw audio");
    FakeProvider p(10 * F);
    double pos = 0;
    ASSERT_EQ(m.fill(3, pos, 1.0, &p), 0);
    EXPECT_DOUBLE_EQ(pos, 0.3);
    EXPECT_EQ(p.reads, 3);
    EXPECT_EQ(indexes(m, m.writtenQueue()), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(m.getBufferAt(0)->next(), m.getBufferAt(1));
    EXPECT_EQ(m.getBufferAt(2)->previous(), m.getBufferAt(1));
    EXPECT_TRUE(m.linksAreConsistent());

    // Filling inside the buffered run reads nothing and moves to the run's end.
    pos = 0.05;
    ASSERT_EQ(m.fillBufferAtPosition(pos, &p), 0);
    EXPECT_DOUBLE_EQ(pos, 0.3);
    EXPECT_EQ(p.reads, 3);
    EXPECT_EQ(m.lastFilledBuffer(), m.getBufferAt(2));

    double reached = 0;
    EXPECT_TRUE(m.isRangeCoveredFrom(0.0, 0.3, false, &reached));
    EXPECT_DOUBLE_EQ(reached, 0.3);
    EXPECT_FALSE(m.isRangeCoveredFrom(0.1, 0.31, false));
    EXPECT_FALSE(m.isRangeCoveredFrom(0.5, 0.6, false));

    // A fill elsewhere starts a new run; reverse fills are not made.
    pos = 0.6;
    ASSERT_EQ(m.fillBufferAtPosition(pos, &p), 0);
    EXPECT_EQ(m.getBufferAt(3)->previous(), nullptr);
    EXPECT_EQ(m.fillBufferAtPosition(pos, &p, true), platform::kAudioErrParam);
    EXPECT_EQ(m.bufferMap().size(), 4u);
    EXPECT_TRUE(m.linksAreConsistent());

    m.reset();
    EXPECT_TRUE(m.bufferMap().empty());
    EXPECT_TRUE(m.writtenQueue().empty());
    EXPECT_EQ(m.lastFilledBuffer(), nullptr);
    int16_t out[4];
    pos = 0.1;
    EXPECT_EQ(m.getFramesAtPosition(pos, out, 2, false), 0u);
}

TEST(BufferManager, ReuseOrder) {
    FakeDeck deck;
    ReadingBufferManager m(4, nullptr, &deck, "Raw audio");
    // Never-used elements come first, in order.
    std::vector<int> fresh;
    for (int i = 0; i < 4; ++i) fresh.push_back(indexOf(m, m.nextAvailableBuffer()));
    EXPECT_EQ(fresh, (std::vector<int>{0, 1, 2, 3}));
    // Nothing written or used yet: every buffer is free and they come in order again.
    EXPECT_EQ(indexOf(m, m.nextAvailableBuffer()), 0);
    EXPECT_EQ(indexOf(m, m.nextAvailableBuffer()), 1);
    m.reset();

    FakeProvider p(40 * F);
    double pos = 0;
    ASSERT_EQ(m.fill(4, pos, 1.0, &p), 0);  // elements 0..3 hold frames 0 .. 4F
    // Play through 0, 1 and 2: they are used up in that order.
    std::vector<int16_t> out(2 * 1024);
    double play = 0;
    while (play < p.positionOfFrame(2 * F + 10)) m.getFramesAtPosition(play, out.data(), 1024, false);
    EXPECT_EQ(indexes(m, m.readQueue()), (std::vector<int>{0, 1}));
    EXPECT_EQ(m.lastReadBuffer(), m.getBufferAt(2));

    // The oldest used-up buffer the deck allows is refilled first.
    deck.allow = [&](AudioFrameBuffer* b) { return b != m.getBufferAt(0); };
    EXPECT_EQ(indexOf(m, m.nextAvailableBuffer()), 1);
    deck.allow = [](AudioFrameBuffer*) { return true; };
    EXPECT_EQ(indexOf(m, m.nextAvailableBuffer()), 0);
    // With a loop on, the last filled buffer is taken at once when it is used up.
    m.registerBufferRead(m.getBufferAt(3));  // 2 is used up; 3 is being read
    deck.loopOn = true;
    deck.allow = [](AudioFrameBuffer*) { return false; };
    EXPECT_EQ(indexes(m, m.readQueue()), (std::vector<int>{0, 1, 2}));
    // The last filled buffer (3) is being read, the deck refuses the used-up ones: the written
    // queue then gives its oldest buffer outside the run being read.
    EXPECT_EQ(indexOf(m, m.nextAvailableBuffer()), 0);
    deck.loopOn = false;

    // Read queue exhausted: the written queue, oldest first, outside the run being read;
    // a buffer of that run only when the deck allows it, and never the one being read.
    ReadingBufferManager w(4, nullptr, &deck, "stretched audio 1");
    pos = 0;
    ASSERT_EQ(w.fill(4, pos, 1.0, &p), 0);
    w.registerBufferRead(w.getBufferAt(1));  // reading 1 -> 2 -> 3; 0 is outside the run
    deck.allow = [](AudioFrameBuffer*) { return false; };
    EXPECT_EQ(indexOf(w, w.nextAvailableBuffer()), 0);
    w.cleanupBuffer(w.getBufferAt(0), w.getBufferAt(0)->startPosition());
    EXPECT_EQ(w.nextAvailableBuffer(), nullptr);
    deck.allow = [](AudioFrameBuffer*) { return true; };
    EXPECT_EQ(indexOf(w, w.nextAvailableBuffer()), 2);
}

TEST(BufferManager, RenderReadsAcrossBordersEqualTheProviderStream) {
    qvtest::TempDir dir;
    std::string path = qvtest::makeWithSox(dir, "music.wav", "-r 44100 -c 2 -b 16",
                                           "synth 3 sine 440 whitenoise vol 0.5");
    std::vector<int16_t> stream = qvtest::ffmpegReference(path, dir.path());
    ExtendedAudioFileProvider provider;
    ASSERT_EQ(provider.openFile(path), 0);
    ASSERT_EQ(provider.totalFrameCount(), int64_t(stream.size() / 2));
    FakeDeck deck;
    ReadingBufferManager m(12, nullptr, &deck, "Raw audio");
    double readPos = 0;
    for (uint32_t size : {1024u, 1000u, 4096u}) {
        SCOPED_TRACE(size);
        m.reset();
        readPos = 0;
        provider.seekToRelativePosition(0);
        ASSERT_EQ(m.fill(12, readPos, 1.0, &provider), 0);
        ASSERT_EQ(readPos, 1.0);  // 9 buffers hold the track; the last is padded to the exact end
        ASSERT_TRUE(m.linksAreConsistent());
        std::vector<int16_t> got;
        std::vector<int16_t> out(size_t(size) * 2);
        double play = 0;
        qvtest::RenderAllocationCounter allocations;
        for (int guard = 0; play < 1.0 && guard < 1000; ++guard) {
            uint32_t n;
            {
                platform::RenderThreadScope render;
                n = m.getFramesAtPosition(play, out.data(), size, false);
            }
            ASSERT_TRUE(n == size || play >= 1.0 - 1e-12) << "short read at " << play;
            got.insert(got.end(), out.begin(), out.begin() + ptrdiff_t(n) * 2);
        }
        EXPECT_EQ(allocations.allocations(), 0u);
        ASSERT_EQ(got.size(), stream.size());
        EXPECT_TRUE(got == stream);
    }
}

TEST(BufferManager, GapsAndPartialReadsGiveSilence) {
    FakeDeck deck;
    ReadingBufferManager m(8, nullptr, &deck, "Raw audio");
    FakeProvider p(10 * F);
    double pos = 0.2;
    ASSERT_EQ(m.fillBufferAtPosition(pos, &p), 0);  // frames 2F .. 3F
    std::vector<int16_t> out(2 * 1024, 99);
    double at = 0.1;  // before it: a gap
    EXPECT_EQ(m.getFramesAtPosition(at, out.data(), 1024, false), 0u);
    EXPECT_EQ(at, 0.1);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));

    // A read running off the end of the run keeps what it found and zeroes the rest.
    std::fill(out.begin(), out.end(), int16_t(99));
    at = p.positionOfFrame(3 * F - 100);
    EXPECT_EQ(m.getFramesAtPosition(at, out.data(), 1024, false), 100u);
    EXPECT_TRUE(holds(out.data(), 3 * F - 100));
    EXPECT_TRUE(std::all_of(out.begin() + 200, out.end(), [](int16_t s) { return s == 0; }));
}

TEST(BufferManager, RenderSideNeverWaitsForTheLock) {
    FakeDeck deck;
    ReadingBufferManager m(8, nullptr, &deck, "Raw audio");
    FakeProvider p(10 * F);
    double pos = 0;
    ASSERT_EQ(m.fill(2, pos, 1.0, &p), 0);
    std::atomic<int> stage{0};
    std::thread holder([&] {
        m.lock();
        stage = 1;
        while (stage.load() != 2) std::this_thread::yield();
        m.unlock();
    });
    while (stage.load() != 1) std::this_thread::yield();
    std::vector<int16_t> out(2 * 512, 5);
    double at = 0.05;
    EXPECT_EQ(m.getFramesAtPosition(at, out.data(), 512, false), 0u);  // busy: missing audio
    EXPECT_EQ(out[0], 0);
    stage = 2;
    holder.join();
    EXPECT_EQ(m.getFramesAtPosition(at, out.data(), 512, false), 512u);
}

TEST(BufferManager, FillsDecodeOutsideTheLock) {
    FakeDeck deck;
    ReadingBufferManager m(8, nullptr, &deck, "Raw audio");
    FakeProvider p(10 * F);
    bool lockWasFree = false;
    p.duringRead = [&] {
        std::thread other([&] {
            std::unique_lock<BufferManager> l(m, std::try_to_lock);
            lockWasFree = l.owns_lock();
        });
        other.join();
    };
    double pos = 0;
    ASSERT_EQ(m.fillBufferAtPosition(pos, &p), 0);
    EXPECT_TRUE(lockWasFree);

    // A failed read leaves no buffer indexed, and the buffer is offered again first.
    p.duringRead = nullptr;
    p.failNextRead = true;
    EXPECT_EQ(m.fillBufferAtPosition(pos, &p), -39);
    EXPECT_EQ(m.bufferMap().size(), 1u);
    EXPECT_EQ(indexes(m, m.readQueue()), (std::vector<int>{1}));
    ASSERT_EQ(m.fillBufferAtPosition(pos, &p), 0);
    EXPECT_EQ(m.getBufferAt(0)->next(), m.lastFilledBuffer());
    EXPECT_TRUE(m.linksAreConsistent());
}

TEST(BufferManager, LinkInvariantHoldsThroughRandomWork) {
    FakeDeck deck;
    ReadingBufferManager m(6, nullptr, &deck, "Raw audio");
    FakeProvider p(40 * F);
    std::mt19937 rng(7);
    std::vector<int16_t> out(2 * 2048);
    double play = 0;
    for (int step = 0; step < 300; ++step) {
        int what = std::uniform_int_distribution<int>(0, 3)(rng);
        if (what == 0) {
            double pos = std::uniform_int_distribution<int>(0, 39)(rng) / 40.0;
            m.fillBufferAtPosition(pos, &p);
        } else if (what == 1) {
            double pos = play;
            m.fill(2, pos, 1.0, &p);
        } else if (what == 2) {
            m.getFramesAtPosition(play, out.data(), 2048, false);
            if (play >= 1.0) play = 0;
        } else {
            play = std::uniform_real_distribution<double>(0, 1)(rng);
        }
        ASSERT_TRUE(m.linksAreConsistent()) << "after step " << step << " (" << what << ")";
        // Every indexed buffer holds the frames its start position says.
        for (auto& [key, b] : m.bufferMap()) {
            ASSERT_EQ(key, b->startPosition());
            auto* sb = static_cast<SoundTouchSampleBuffer*>(b);
            ASSERT_TRUE(holds(sb->samples, b->startFrame()));
        }
    }
}

}  // namespace

namespace {

// The read thread fills ahead while the render thread plays through: every frame the render
// side gets is either the right one or silence from a miss, never a torn or reused buffer.
// Run under ThreadSanitizer this also shows the shared state is free of data races.
TEST(BufferManager, ReadThreadAndRenderThreadTogether) {
    FakeDeck deck;
    ReadingBufferManager m(10, nullptr, &deck, "Raw audio");
    FakeProvider p(400 * F);  // long enough that the pool is reused many times
    std::atomic<double> playPos{0};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        double readPos = 0;
        while (!done.load()) {
            // Keep about six buffers ready ahead of playback, like a deck's read thread.
            double ahead = readPos - playPos.load();
            if (ahead < 6.0 / 400.0 && readPos < 1.0) {
                if (m.fillBufferAtPosition(readPos, &p) != 0) std::this_thread::yield();
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    });
    std::vector<int16_t> out(2 * 1000);
    double play = 0;
    int64_t checked = 0, missing = 0, wrong = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (play < 0.95 && std::chrono::steady_clock::now() < deadline) {
        const int64_t first = std::llround(play * double(p.totalFrameCount()));  // reads stay on frame boundaries
        uint32_t n;
        {
            platform::RenderThreadScope render;
            n = m.getFramesAtPosition(play, out.data(), 1000, false);
        }
        if (n == 0) {
            ++missing;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        for (uint32_t k = 0; k < n; ++k)
            if (!holds(out.data() + 2 * k, first + k)) ++wrong;
        checked += n;
        playPos = play;
    }
    done = true;
    reader.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(checked, 20 * F);
    EXPECT_TRUE(m.linksAreConsistent());
}

}  // namespace

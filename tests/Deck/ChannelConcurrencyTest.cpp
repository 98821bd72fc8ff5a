// The deck under concurrent use: loads and unloads against rendering (run it under
// ThreadSanitizer with -DQV_TSAN=ON), and no heap allocation on the render thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "AudioUtils/BufferManager.h"
#include "AudioUtils/ReadingBufferManager.h"
#include "platform/audio/RenderThread.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Deck/DeckTestSupport.h"
#include "tests/audio/RenderAllocationHook.h"

using namespace decktest;

TEST(ChannelConcurrency, LoadAndUnloadWhileRendering) {
    installProviderFactory();
    Channel::setTimeStretchDisabled(false);
    FakeMixer mixer;
    ChannelOptions o;
    o.bufferSeconds = 6;
    auto deck = Channel::initWithChannelNumber(0, &mixer, true, o);
    mixer.channels[0] = deck.get();
    ASSERT_TRUE(deck->readThreadRunning());
    auto a = syntheticItem(8 * kSecond, "a");
    auto b = syntheticItem(5 * kSecond, "b");

    std::atomic<bool> done{false};
    std::atomic<uint64_t> cycles{0};
    // The render thread: cycles of 512 frames, as the graph's bus callback makes them.
    std::thread render([&] {
        std::vector<short> out(512 * 2);
        uint64_t host = platform::hostTime();
        while (!done.load()) {
            platform::AudioTimeStamp ts{0.0, host, 3};
            {
                platform::RenderThreadScope scope;
                if (deck->isAudible()) deck->getCanonicalPackets(out.data(), 512, &ts);
            }
            host += 11'609'977;
            cycles.fetch_add(1);
            std::this_thread::yield();
        }
    });
    // The mixer's work thread: render requests and read wake-ups.
    std::thread work([&] {
        while (!done.load()) {
            deck->serviceRenderRequests();
            deck->signalFileRead();
            mixer.runQueued();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The main thread: loads, plays, seeks, changes tempo, loops and unloads.
    for (int i = 0; i < 12; ++i) {
        deck->loadMediaItem(i % 2 ? b : a);
        deck->play(true);
        deck->setPlaybackPositionPercent(0.1 * (i % 7));
        deck->changeTempo(i % 3 == 0 ? 6.0f : -3.0f);
        if (i % 4 == 1) deck->createLoopFromPosition(0.2, 0.25);
        uint64_t until = cycles.load() + 8;
        while (cycles.load() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (i % 3 == 2) deck->loadMediaItem(nullptr);
        platform::RunLoop::main().runUntilIdle();
    }
    done.store(true);
    render.join();
    work.join();
    deck->loadMediaItem(nullptr);
    mixer.runQueued();
    deck.reset();
    platform::RunLoop::main().runUntilIdle();
    Channel::setTimeStretchDisabled(true);
    EXPECT_GT(cycles.load(), 0u);
}

// A tempo change right after a load, while the load's reading pass runs on the read thread: the
// deck ends up playing the stretched stream of the new tempo every time (a change that came
// during the pass was once cleared with the stream of the tempo before it).
TEST(ChannelConcurrency, ATempoChangeRightAfterALoadIsNeverLost) {
    installProviderFactory();
    Channel::setTimeStretchDisabled(false);
    FakeMixer mixer;
    ChannelOptions o;
    o.bufferSeconds = 6;
    auto deck = Channel::initWithChannelNumber(0, &mixer, true, o);
    mixer.channels[0] = deck.get();
    ASSERT_TRUE(deck->readThreadRunning());
    auto a = syntheticItem(30 * kSecond, "a");
    auto b = syntheticItem(20 * kSecond, "b");
    int lost = 0;
    for (int i = 0; i < 150; ++i) {
        deck->loadMediaItem(i % 2 ? b : a);
        // The change lands at a different moment of the load's pass each time.
        std::this_thread::sleep_for(std::chrono::microseconds(40 * (i % 25)));
        ASSERT_TRUE(deck->changeTempo(3.0f));
        // The read thread serves both requests; the stream it then plays is the stretched one.
        bool stretched = false;
        for (int k = 0; k < 400 && !stretched; ++k) {
            BufferManager* set = deck->bufferManagerForPacketFetching();
            stretched = !deck->swapStretchBuffersRequested() && set != &deck->rawAudioBufferManager() &&
                        std::fabs(set->processedAudioSpeedFactor() - 1.03) < 1e-6;
            if (!stretched) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!stretched) ++lost;
        mixer.runQueued();
        platform::RunLoop::main().runUntilIdle();
    }
    EXPECT_EQ(lost, 0) << "tempo changes lost out of 150";
    deck->loadMediaItem(nullptr);
    mixer.runQueued();
    deck.reset();
    platform::RunLoop::main().runUntilIdle();
    Channel::setTimeStretchDisabled(true);
}

// The application stopping lets the decks go while a read thread's pass tells the mixer of a stream
// change, holding an owner of its deck for a moment: here that owner is the last one, and the deck
// ends without its read thread waiting for itself (which threw from the destructor and aborted
// the process as it stopped).
namespace {
// Whether a thread of this process bears the name.
bool threadNamed(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string n;
        if (std::getline(comm, n) && n == name) return true;
    }
    return false;
}
}  // namespace

TEST(ChannelConcurrency, ADeckLetGoLastOnItsReadThreadEnds) {
    installProviderFactory();
    Channel::setTimeStretchDisabled(false);
    // The deck's last pass goes on, and its end comes, after its last owner is gone: the mixer it
    // tells and the hook's state stay until its read thread has ended.
    FakeMixer mixer;
    struct Handover {
        std::mutex m;
        ChannelPtr handed;  // the owner the read thread takes and drops
        std::weak_ptr<Channel> weak;
        std::atomic<bool> droppedLastOnReadThread{false};
    };
    auto h = std::make_shared<Handover>();
    ChannelOptions o;
    o.bufferSeconds = 6;
    ChannelPtr deck = Channel::initWithChannelNumber(0, &mixer, true, o);
    ASSERT_TRUE(deck->readThreadRunning());
    deck->loadMediaItem(syntheticItem(10 * kSecond, "a"));
    for (int k = 0; k < 5000 && deck->loadInProgress(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    h->weak = deck;
    h->handed = deck;
    mixer.eventHook = [h](Channel* c, int) {
        if (!c->onReadThread()) return;
        ChannelPtr last;
        {
            std::lock_guard<std::mutex> l(h->m);
            last = std::move(h->handed);
        }
        if (!last) return;
        // Once the test has let go of its own, this one is the last.
        for (int k = 0; k < 60000 && h->weak.use_count() > 1; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        h->droppedLastOnReadThread.store(h->weak.use_count() == 1);
    };
    // The stream change of the new tempo is made by the read thread's next pass.
    ASSERT_TRUE(deck->changeTempo(4.0f));
    deck.reset();
    // What the main thread was handed (a load's news) holds the deck until it runs.
    for (int k = 0; k < 60000 && !h->weak.expired(); ++k) {
        platform::RunLoop::main().runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(h->weak.expired()) << "the deck ended";
    EXPECT_TRUE(h->droppedLastOnReadThread.load());
    // Its read thread ends, then the thread it was ended on (named before the read thread can end).
    for (const char* name : {"read A", "deck end"}) {
        for (int k = 0; k < 60000 && threadNamed(name); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(threadNamed(name)) << name;
    }
    platform::RunLoop::main().runUntilIdle();
    Channel::setTimeStretchDisabled(true);
}

TEST(ChannelRenderAllocations, NoneThroughPlaySeekTempoLoopAndScratch) {
    ASSERT_TRUE(qvtest::renderAllocationHookInstalled());
    installProviderFactory();
    Channel::setTimeStretchDisabled(false);
    FakeMixer mixer;
    auto deck = Channel::initWithChannelNumber(0, &mixer, true, inlineOptions(10));
    mixer.channels[0] = deck.get();
    const int64_t N = 20 * kSecond;
    deck->loadMediaItem(syntheticItem(N));
    OfflineRenderer r(*deck, platform::hostTime());
    qvtest::RenderAllocationCounter counter;
    deck->play(true);
    r.render(8192, 512);
    deck->setPlaybackPositionPercent(0.4);
    r.render(8192, 1000);
    ASSERT_TRUE(deck->changeTempo(6.0f));  // stretched stream and crossfade
    ASSERT_TRUE(deck->inCrossFade());
    r.render(16384, 1024);
    ASSERT_TRUE(deck->createLoopFromPosition(deck->currentPacketFetchPosition(),
                                             deck->currentPacketFetchPosition() + 0.01));
    r.render(32768, 1024);  // wraps at the loop end
    deck->removeLoop();
    deck->equalizer().setEQ({1.2, 0.8, 1.0});
    deck->setScratchSpeed(0.5);  // resampling
    r.render(8192, 512);
    deck->setScratchSpeed(-1.5);
    r.render(8192, 512);
    deck->setScratchSpeed(1.0);
    deck->changeTempo(-6.0f);
    r.render(8192, 4096);
    EXPECT_EQ(counter.allocations(), 0u);
    deck->loadMediaItem(nullptr);
    mixer.runQueued();
    platform::RunLoop::main().runUntilIdle();
    Channel::setTimeStretchDisabled(true);
}

// A loud effect on the sample player over a loud playing deck, rendered offline through the
// mixer's own graph: the output is not clipped flat, while the effect alone and the deck alone come
// out at the same peaks as the sources times their gains (1.0 for the player, 0.7 for a deck).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "AudioUtils/AppServices.h"
#include "AudioUtils/Channel.h"
#include "AudioUtils/MusicMixer.h"
#include "AudioUtils/SimpleSample.h"
#include "Library/MediaItem.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/OfflineAudioBackend.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Deck/DeckTestSupport.h"
#include "tests/Deck/fakes/FakeAppServices.h"
#include "tests/Mixer/OfflineMixerOptions.h"
#include "tests/audio/AudioTestUtil.h"
#include "tests/audio/RenderAllocationHook.h"
#include "tests/support/TestSupport.h"

namespace {

int peakOf(const std::vector<short>& s) {
    int peak = 0;
    for (short v : s) peak = std::max(peak, std::abs(int(v)));
    return peak;
}

class SampleOverDeckTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox missing";
        decktest::installProviderFactory();
        clock_ = std::make_shared<platform::VirtualClock>();
        platform::Clock::setShared(clock_);
        platform::AudioSession::shared().resetForTesting();
        // A deck's music at 0.9 of full scale and a horn (a sawtooth, as the built-in horns are)
        // at 0.95: together they reach about 1.6 times full scale.
        track_ = decktest::fileItem("loud_music");
        ASSERT_TRUE(decktest::soxMake(track_->filePath(), "8 sine 220 vol 0.9"));
        horn_ = decktest::fileItem("loud_horn");
        ASSERT_TRUE(decktest::soxMake(horn_->filePath(), "1 sawtooth 520 vol 0.95"));
        mixer_ = MusicMixer::create(decktest::offlineMixerOptions(backend_, decktest::inlineOptions()));
        AppServices::setAppDelegate(std::make_shared<FakeAppServices>(mixer_.get()));
        mixer_->initializeAudio();
        ASSERT_TRUE(mixer_->initialized());
        mixer_->setFaderPosition(0.0f);  // deck A at its own volume, 0.7
        mixer_->getChannel(0)->loadMediaItem(track_);
    }
    void TearDown() override {
        if (mixer_) mixer_->stopMixer();
        platform::RunLoop::main().runUntilIdle();
        AppServices::setAppDelegate(nullptr);
        mixer_.reset();
        platform::Clock::setShared(nullptr);
    }
    std::vector<short> render(double seconds) {
        const uint32_t cycle = 1024;
        std::vector<short> out;
        for (int i = 0; i < int(seconds * 44100 / cycle); ++i) {
            std::vector<short> part(cycle * 2);
            EXPECT_EQ(backend_->pull(cycle, cycle, part.data()), cycle);
            out.insert(out.end(), part.begin(), part.end());
            decktest::settleMixerThreads(*mixer_);
        }
        return out;
    }

    std::shared_ptr<platform::VirtualClock> clock_;
    std::shared_ptr<platform::OfflineAudioBackend> backend_;
    MusicMixerPtr mixer_;
    MediaItemPtr track_, horn_;
};

TEST_F(SampleOverDeckTest, TheHornOverADeckIsNotClippedAndEachAloneKeepsItsLevel) {
    const int trackPeak = peakOf(decktest::decodeAll(track_->filePath()));
    const int hornPeak = peakOf(decktest::decodeAll(horn_->filePath()));
    ASSERT_GT(trackPeak, 29000);
    ASSERT_GT(hornPeak, 31000);
    struct Case {
        const char* what;
        bool deck, horn;
        int peak;  // the output's peak; 0: turned down below full scale
    };
    const Case cases[] = {
        {"the horn alone", false, true, hornPeak},
        {"the deck alone", true, false, int(std::lround(trackPeak * double(0.7f)))},
        {"the horn over the deck", true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Channel* deck = mixer_->getChannel(0);
        deck->setPlaybackPositionPercent(0.0);
        deck->play(c.deck);
        render(0.5);
        auto horn = SimpleSample::init(horn_, "Party horn");
        if (c.horn) horn->start();
        qvtest::RenderAllocationCounter allocations;
        std::vector<short> out = render(1.5);
        EXPECT_EQ(allocations.allocations(), 0u);
        if (c.horn) {
            EXPECT_TRUE(mixer_->getChannel(2)->mediaItem() == horn_);
        }
        EXPECT_LE(qvtest::longestRunAtTheRails(out), 1);
        if (c.peak) {
            EXPECT_EQ(peakOf(out), c.peak);
        } else {
            // Turned down, but not far: the horn stays loud.
            EXPECT_GT(peakOf(out), 30000);
        }
        deck->play(false);
        render(3.5);  // the horn ends and the mix recovers
    }
}

}  // namespace

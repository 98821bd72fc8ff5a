// Auto-mix on the offline backend and the virtual clock: the mixer's own decks (without threads)
// play synthetic tracks; the test renders audio and lets the mixer's threads do their work.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "AudioUtils/AutoMix.h"
#include "AudioUtils/Channel.h"
#include "AudioUtils/MusicMixer.h"
#include "Library/MediaItem.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/OfflineAudioBackend.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Deck/DeckTestSupport.h"

namespace {

class AutoMixTest : public ::testing::Test {
protected:
    void SetUp() override {
        decktest::installProviderFactory();
        clock_ = std::make_shared<platform::VirtualClock>();
        platform::Clock::setShared(clock_);
        platform::AudioSession::shared().resetForTesting();
        MusicMixer::Options o;
        o.useSettings = false;
        o.channelOptions = decktest::inlineOptions();
        o.backendFactory = [this]() -> std::shared_ptr<platform::AudioBackend> {
            backend_ = std::make_shared<platform::OfflineAudioBackend>();
            return backend_;
        };
        mixer_ = MusicMixer::create(std::move(o));
        for (int i = 0; i < 3; ++i) tracks_.push_back(decktest::syntheticItem(int64_t(20.0 * 44100), "Track " + std::to_string(i + 1)));
        AutoMix::Options a;
        a.autoMixOn = [this] { return on_; };
        a.autoMixDuration = [this] { return durationSec_; };
        a.loadNextTrack = [this](int channel) {
            refills_.push_back(channel);
            mixer_->getChannel(channel)->loadMediaItem(tracks_[2]);
        };
        autoMix_ = AutoMix::create(mixer_, a);
        mixer_->initializeAudio();
        ASSERT_TRUE(mixer_->initialized());
    }
    void TearDown() override {
        autoMix_.reset();
        if (mixer_) mixer_->stopMixer();
        mixer_.reset();
        platform::RunLoop::main().runUntilIdle();
        platform::Clock::setShared(nullptr);
    }
    void settle() {
        for (int i = 0; i < 2; ++i) {
            mixer_->uiTimersThread().perform([] {}, true);
            mixer_->audioTimersThread().perform([] {}, true);
        }
        platform::RunLoop::main().runUntilIdle();
    }
    double now() const { return double(clock_->hostTime()) / 1e9; }

    std::shared_ptr<platform::VirtualClock> clock_;
    std::shared_ptr<platform::OfflineAudioBackend> backend_;
    MusicMixerPtr mixer_;
    std::shared_ptr<AutoMix> autoMix_;
    std::vector<MediaItemPtr> tracks_;
    std::vector<int> refills_;
    bool on_ = true;
    double durationSec_ = 7.0;
};

TEST_F(AutoMixTest, FadesFromAToBNearTheEndAndRefillsA) {
    Channel* a = mixer_->getChannel(0);
    Channel* b = mixer_->getChannel(1);
    a->loadMediaItem(tracks_[0]);
    b->loadMediaItem(tracks_[1]);
    mixer_->setFaderPosition(0.0f);
    a->setPlaybackPositionPercent(0.55);
    a->play(true);

    double startPosition = -1, startTime = -1, endTime = -1;
    float last = 0;
    bool moved = false;
    // 2048-frame cycles, for at most 14 s of audio.
    for (int i = 0; i < 300 && autoMix_->completedMixes() == 0; ++i) {
        double before = a->getPlaybackPositionPercent();
        ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
        settle();
        if (startTime < 0 && autoMix_->autoMixInProgress()) {
            startPosition = before;
            startTime = now();
        }
        float x = mixer_->crossFaderPosition();
        if (startTime >= 0 && x > 0.0f && x < 1.0f) moved = true;
        EXPECT_GE(x, last);
        last = x;
    }
    endTime = now();
    ASSERT_EQ(autoMix_->completedMixes(), 1);
    // Triggered at 1 - 7/20 = 0.65 (within a cycle or two of rendering).
    EXPECT_NEAR(startPosition, 0.65, 0.01);
    // The fade takes what is left of the source when that is less than the setting: the test runs
    // once per interface tick, so it starts a little after the trigger.
    EXPECT_NEAR(autoMix_->autoMixDuration(), (1.0 - startPosition) * 20.0, 0.25);
    EXPECT_LE(autoMix_->autoMixDuration(), 7.0);
    EXPECT_NEAR(endTime - startTime, autoMix_->autoMixDuration(), 0.4);
    EXPECT_TRUE(moved);
    EXPECT_EQ(mixer_->crossFaderPosition(), 1.0f);
    EXPECT_TRUE(b->playing());
    EXPECT_FALSE(a->playing());
    EXPECT_EQ(refills_, std::vector<int>{0});
    EXPECT_EQ(a->mediaItem(), tracks_[2]);
    EXPECT_EQ(autoMix_->autoMixTargetTrack(), AutoMix::kNoTarget);
}

TEST_F(AutoMixTest, FadeNeverOutlastsTheSourceAndAZeroDurationJumps) {
    Channel* a = mixer_->getChannel(0);
    Channel* b = mixer_->getChannel(1);
    a->loadMediaItem(tracks_[0]);
    b->loadMediaItem(tracks_[1]);
    mixer_->setFaderPosition(0.0f);
    // 5 s left of a 20 s track with a 7 s setting: forced now, the fade takes 5 s.
    a->setPlaybackPositionPercent(0.75);
    a->play(true);
    backend_->pull(2048, 2048);
    settle();
    on_ = false;
    std::promise<bool> done;
    mixer_->audioTimersThread().perform([&] { done.set_value(autoMix_->tryAutoMixFrom(a, true)); }, true);
    ASSERT_TRUE(done.get_future().get());
    EXPECT_NEAR(autoMix_->autoMixDuration(), 5.0, 0.1);
    mixer_->audioTimersThread().perform([&] { autoMix_->stopAutoMixingOps(); }, true);

    durationSec_ = 0.0;
    mixer_->setFaderPosition(0.0f);
    mixer_->audioTimersThread().perform([&] { autoMix_->tryAutoMixFrom(a, true); }, true);
    EXPECT_EQ(mixer_->crossFaderPosition(), 1.0f);
    EXPECT_FALSE(autoMix_->autoMixInProgress());
    EXPECT_EQ(refills_.size(), 1u);
}

}  // namespace

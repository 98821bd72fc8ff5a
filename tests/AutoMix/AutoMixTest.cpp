// Auto-mix on the offline backend and the virtual clock: the mixer's own decks (without threads)
// play synthetic tracks; the test renders audio and lets the mixer's threads do their work.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "AudioUtils/AppServices.h"
#include "AudioUtils/AutoMix.h"
#include "AudioUtils/Channel.h"
#include "AudioUtils/Headphones.h"
#include "AudioUtils/MixSample.h"
#include "AudioUtils/MusicMixer.h"
#include "Library/MediaItem.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/OfflineAudioBackend.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Deck/DeckTestSupport.h"
#include "tests/Mixer/OfflineMixerOptions.h"
#include "tests/Deck/fakes/FakeAppServices.h"

namespace {

class AutoMixTest : public ::testing::Test {
protected:
    void SetUp() override {
        decktest::installProviderFactory();
        clock_ = std::make_shared<platform::VirtualClock>();
        platform::Clock::setShared(clock_);
        platform::AudioSession::shared().resetForTesting();
        MusicMixer::Options o = decktest::offlineMixerOptions(backend_, decktest::inlineOptions());
        // The mixer's next track (what a mix sample loads when it is done): track 3.
        o.skipMediaItem = [this](int channel, int) {
            sampleRefills_.push_back(channel);
            mixer_->getChannel(channel)->loadMediaItem(tracks_[2]);
        };
        mixer_ = MusicMixer::create(std::move(o));
        AppServices::setAppDelegate(std::make_shared<FakeAppServices>(mixer_.get()));
        for (int i = 0; i < 3; ++i) tracks_.push_back(decktest::syntheticItem(int64_t(20.0 * 44100), "Track " + std::to_string(i + 1)));
        AutoMix::Options a;
        a.autoMixOn = [this] { return on_; };
        a.autoMixDuration = [this] { return durationSec_; };
        a.useAutomixSamples = [this] { return useSamples_; };
        a.randomMixSample = [this] { return mixSample_; };
        a.loadNextTrack = [this](int channel) {
            refills_.push_back(channel);
            mixer_->getChannel(channel)->loadMediaItem(tracks_[2]);
        };
        autoMix_ = AutoMix::create(mixer_, a);
        platform::NotificationCenter::defaultCenter().addObserver(this, "sampleMixStarter", nullptr,
                                                                  [this](const platform::Notification&) { ++sampleMixStarts_; });
        mixer_->initializeAudio();
        ASSERT_TRUE(mixer_->initialized());
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        autoMix_.reset();
        if (mixer_) mixer_->stopMixer();
        platform::RunLoop::main().runUntilIdle();
        AppServices::setAppDelegate(nullptr);
        mixer_.reset();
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
    std::vector<int> sampleRefills_;
    bool on_ = true;
    double durationSec_ = 7.0;
    bool useSamples_ = false;
    std::shared_ptr<MixSample> mixSample_;
    int sampleMixStarts_ = 0;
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

// A duration of 0 (a settings file without one) still mixes: the jump comes before the source ends
// and stops, not at its very end where the periodic test would never see it playing.
TEST_F(AutoMixTest, AZeroDurationStillMixesBeforeTheSourceEnds) {
    Channel* a = mixer_->getChannel(0);
    Channel* b = mixer_->getChannel(1);
    a->loadMediaItem(tracks_[0]);
    b->loadMediaItem(tracks_[1]);
    mixer_->setFaderPosition(0.0f);
    durationSec_ = 0.0;
    a->setPlaybackPositionPercent(0.95);  // 1 s left
    a->play(true);
    double mixedAt = -1;  // A's position before the cycle in which the mix happened
    for (int i = 0; i < 40 && autoMix_->completedMixes() == 0; ++i) {
        double before = a->getPlaybackPositionPercent();
        ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
        settle();
        if (autoMix_->completedMixes() > 0) mixedAt = before;
    }
    ASSERT_EQ(autoMix_->completedMixes(), 1);
    // With a few interface ticks of A still to play (0.2 s of this 20 s track is 0.01).
    EXPECT_LT(mixedAt, 0.99);
    EXPECT_EQ(mixer_->crossFaderPosition(), 1.0f);
    EXPECT_TRUE(b->playing());
    EXPECT_EQ(refills_, std::vector<int>{0});
}

// Decks that cannot be tempo-matched (no BPM) make the transition through a mix sample: it stops
// deck A, plays, throws the crossfader, starts deck B and refills deck A.
TEST_F(AutoMixTest, UntempoMatchableDecksMixThroughASample) {
    useSamples_ = true;
    mixSample_ = MixSample::init(decktest::syntheticItem(22050, "Effect"), "Drum roll mix");
    Channel* a = mixer_->getChannel(0);
    Channel* b = mixer_->getChannel(1);
    a->loadMediaItem(tracks_[0]);
    b->loadMediaItem(tracks_[1]);
    mixer_->setFaderPosition(0.0f);
    a->setPlaybackPositionPercent(0.6);
    a->play(true);

    bool sawInProgress = false;
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
        settle();
        if (mixer_->mixSampleInProgress()) sawInProgress = true;
        if (sawInProgress && !mixer_->mixSampleInProgress()) break;
    }
    ASSERT_TRUE(sawInProgress);
    EXPECT_FALSE(mixer_->mixSampleInProgress());
    EXPECT_EQ(sampleMixStarts_, 1);
    EXPECT_EQ(mixSample_->sourceChannelNumber(), 0);
    EXPECT_EQ(mixer_->crossFaderPosition(), 1.0f);
    EXPECT_TRUE(b->playing());
    EXPECT_FALSE(a->playing());
    EXPECT_EQ(a->mediaItem(), tracks_[2]);
    EXPECT_EQ(sampleRefills_, std::vector<int>{0});
    // No crossfader animation ran: the sample made the transition.
    EXPECT_EQ(autoMix_->completedMixes(), 0);
    EXPECT_TRUE(refills_.empty());
}

// Auto-mix never dies: with no transition sample, or one whose effect cannot be opened, it makes a
// plain crossfade and leaves no mix sample in progress.
TEST_F(AutoMixTest, WithoutAPlayableSampleItFallsBackToACrossfade) {
    auto missing = MediaItem::init();
    missing->setFileName(std::string("no_such_effect"));
    missing->setFileType(std::string("m4a"));
    const std::shared_ptr<MixSample> cases[] = {nullptr, MixSample::init(missing, "Drum roll mix")};
    useSamples_ = true;
    durationSec_ = 1.0;
    Channel* a = mixer_->getChannel(0);
    Channel* b = mixer_->getChannel(1);
    for (const auto& sample : cases) {
        SCOPED_TRACE(sample ? "failing sample" : "no sample");
        mixSample_ = sample;
        refills_.clear();
        a->loadMediaItem(tracks_[0]);
        b->loadMediaItem(tracks_[1]);
        b->play(false);
        mixer_->setFaderPosition(0.0f);
        a->setPlaybackPositionPercent(0.5);
        a->play(true);
        int before = autoMix_->completedMixes();
        std::promise<bool> started;
        mixer_->audioTimersThread().perform([&] { started.set_value(autoMix_->tryAutoMixFrom(a, true)); }, true);
        ASSERT_TRUE(started.get_future().get());
        EXPECT_FALSE(mixer_->mixSampleInProgress());
        EXPECT_TRUE(autoMix_->autoMixInProgress());
        EXPECT_TRUE(b->playing());
        for (int i = 0; i < 60 && autoMix_->completedMixes() == before; ++i) {
            ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
            settle();
        }
        EXPECT_EQ(autoMix_->completedMixes(), before + 1);
        EXPECT_EQ(mixer_->crossFaderPosition(), 1.0f);
        EXPECT_EQ(refills_, std::vector<int>{0});
        EXPECT_EQ(sampleMixStarts_, 0);
    }
}

// Decks that can be tempo-matched are: the target takes the source's tempo and no sample is used.
TEST_F(AutoMixTest, TempoMatchableDecksAreMatchedWithoutASample) {
    useSamples_ = true;
    mixSample_ = MixSample::init(decktest::syntheticItem(22050, "Effect"), "Drum roll mix");
    tracks_[0]->setBpm(120.0f);
    tracks_[1]->setBpm(124.0f);
    Channel* a = mixer_->getChannel(0);
    Channel* b = mixer_->getChannel(1);
    a->loadMediaItem(tracks_[0]);
    b->loadMediaItem(tracks_[1]);
    mixer_->setFaderPosition(0.0f);
    a->setPlaybackPositionPercent(0.5);
    a->play(true);
    std::promise<bool> started;
    mixer_->audioTimersThread().perform([&] { started.set_value(autoMix_->tryAutoMixFrom(a, true)); }, true);
    ASSERT_TRUE(started.get_future().get());
    EXPECT_NEAR(b->getCurrentBPM(), 120.0f, 0.01f);
    EXPECT_TRUE(b->playing());
    EXPECT_TRUE(autoMix_->autoMixInProgress());
    EXPECT_FALSE(mixer_->mixSampleInProgress());
    settle();
    EXPECT_EQ(sampleMixStarts_, 0);
}

void postFromUser(double value, bool animate) {
    platform::NotificationCenter::defaultCenter().post(
        "crossFaderPositionChangedFromUser", nullptr,
        platform::Value(platform::Value::Dict{{"value", platform::Value(value)}, {"animate", platform::Value(animate)}}));
}

// An animated move from the interface slides over the auto-mix setting on the mixer thread and
// loads nothing at its end.
TEST_F(AutoMixTest, AnAnimatedMoveFromTheInterfaceSlidesWithoutARefill) {
    on_ = false;
    durationSec_ = 1.5;
    mixer_->setFaderPosition(0.0f);
    postFromUser(1.0, true);
    EXPECT_EQ(autoMix_->autoMixDuration(), 1.5);
    bool between = false;
    for (int i = 0; i < 60 && (i < 2 || autoMix_->autoMixInProgress()); ++i) {
        ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
        settle();
        float x = mixer_->crossFaderPosition();
        if (x > 0.0f && x < 1.0f) between = true;
    }
    EXPECT_TRUE(between);
    EXPECT_FALSE(autoMix_->autoMixInProgress());
    EXPECT_EQ(mixer_->crossFaderPosition(), 1.0f);
    EXPECT_TRUE(refills_.empty());
    EXPECT_EQ(autoMix_->completedMixes(), 0);

    // Without "animate" the fader moves at once.
    postFromUser(0.25, false);
    EXPECT_EQ(mixer_->crossFaderPosition(), 0.25f);
}

// A manual crossfader move stops a running animation: no later step moves the fader again.
TEST_F(AutoMixTest, AManualMoveStopsTheAnimation) {
    on_ = false;
    durationSec_ = 3.0;
    mixer_->setFaderPosition(0.0f);
    postFromUser(1.0, true);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
        settle();
    }
    ASSERT_TRUE(autoMix_->autoMixInProgress());
    ASSERT_GT(mixer_->crossFaderPosition(), 0.0f);
    mixer_->setFaderPosition(0.3f);
    EXPECT_FALSE(autoMix_->autoMixInProgress());
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
        settle();
    }
    EXPECT_EQ(mixer_->crossFaderPosition(), 0.3f);
}

}  // namespace

// The screens' Mix button: an auto-mix at once, whatever the position, away from the deck the
// crossfader favours (below 0.5 deck A, from 0.5 on deck B), towards the other deck.
TEST_F(AutoMixTest, MixByFaderPositionStartsAtOnceFromTheFavouredDeck) {
    struct Case {
        float fader;
        int source;
    };
    for (Case c : {Case{0.0f, 0}, Case{0.49f, 0}, Case{0.5f, 1}, Case{1.0f, 1}}) {
        SCOPED_TRACE(c.fader);
        Channel* decks[2] = {mixer_->getChannel(0), mixer_->getChannel(1)};
        decks[0]->loadMediaItem(tracks_[0]);
        decks[1]->loadMediaItem(tracks_[1]);
        for (Channel* d : decks) d->setPlaybackPositionPercent(0.1);  // far from any trigger
        mixer_->setFaderPosition(c.fader);
        decks[c.source]->play(true);
        ASSERT_TRUE(mixer_->initAutoMixByFaderPosition());
        settle();
        EXPECT_TRUE(autoMix_->autoMixInProgress());
        EXPECT_EQ(autoMix_->autoMixTargetTrack(), 1 - c.source);
        EXPECT_TRUE(decks[1 - c.source]->playing());
        autoMix_->stopAutoMixingOps();
        for (Channel* d : decks) d->play(false);
        settle();
    }
}

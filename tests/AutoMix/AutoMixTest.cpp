// Auto-mix on the offline backend and the virtual clock: the mixer's own decks (without threads)
// play synthetic tracks; the test renders audio and lets the mixer's threads do their work.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "AudioUtils/AppServices.h"
#include "AudioUtils/AutoMix.h"
#include "AudioUtils/Channel.h"
#include "AudioUtils/Headphones.h"
#include "AudioUtils/MixSample.h"
#include "AudioUtils/MusicMixer.h"
#include "AudioUtils/Samples.h"
#include "AudioUtils/SamplesSection.h"
#include "Library/MediaItem.h"
#include "Library/Playlist.h"
#include "Library/PlaylistItem.h"
#include "Library/Playlists.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/TestSupport.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/OfflineAudioBackend.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Deck/DeckTestSupport.h"
#include "tests/Mixer/OfflineMixerOptions.h"
#include "tests/Mixer/ToneProvider.h"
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
        // The playlist's next entry with a track other than the playing one: track 2.
        a.loadDifferentTrack = [this](int channel, const MediaItemPtr&) {
            otherTrackRefills_.push_back(channel);
            if (!haveAnotherTrack_) return false;
            mixer_->getChannel(channel)->loadMediaItem(tracks_[1]);
            return true;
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
    // Deck A plays into an auto-mix to deck B (track 3), which the DJ takes over a fifth of the
    // way by putting the crossfader at x.
    void takeOverAMixFromAToBAt(float x);
    // Lets the mixer's threads and the main thread finish what the last cycles started.
    void settle() { decktest::settleMixerThreads(*mixer_); }
    double now() const { return double(clock_->hostTime()) / 1e9; }
    // The application's library, empty, in the documents folder `docs`.
    static std::shared_ptr<Playlists> appLibraryIn(const qvtest::TempDir& docs) {
        platform::paths::setDocumentsFolder(docs.path());
        auto library = Playlists::init();
        library->load();
        Playlists::setAppPlaylists(library);
        return library;
    }
    // Auto-mix with 2 s crossfades and no transition samples, whose pass-over of an unplayable
    // track is passOverTrack: deck A plays its last fifth into deck B, which holds `intoB`, until a
    // mix has completed (or 300 cycles).
    void mixIntoDeckB(const MediaItemPtr& intoB, std::function<void(int)> passOverTrack) {
        AutoMix::Options o;
        o.autoMixOn = [] { return true; };
        o.autoMixDuration = [] { return 2.0; };
        o.useAutomixSamples = [] { return false; };
        o.loadNextTrack = [this](int channel) {
            refills_.push_back(channel);
            mixer_->getChannel(channel)->loadMediaItem(tracks_[2]);
        };
        o.passOverTrack = std::move(passOverTrack);
        autoMix_ = AutoMix::create(mixer_, o);
        Channel* a = mixer_->getChannel(0);
        a->loadMediaItem(tracks_[0]);
        mixer_->getChannel(1)->loadMediaItem(intoB);
        mixer_->setFaderPosition(0.0f);
        a->setPlaybackPositionPercent(0.8);
        a->play(true);
        for (int i = 0; i < 300 && autoMix_->completedMixes() == 0; ++i) {
            ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
            settle();
        }
    }

    std::shared_ptr<platform::VirtualClock> clock_;
    std::shared_ptr<platform::OfflineAudioBackend> backend_;
    MusicMixerPtr mixer_;
    std::shared_ptr<AutoMix> autoMix_;
    std::vector<MediaItemPtr> tracks_;
    std::vector<int> refills_;
    std::vector<int> sampleRefills_;
    std::vector<int> otherTrackRefills_;
    bool haveAnotherTrack_ = true;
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

// A screen holds the library's lock for long (a save or a sort of a large library) while a mix is
// due: the mix goes on and ends, and the mixer thread goes on serving its work (its timers, the
// decks' reading) instead of waiting for the lock; the faded-out deck takes the playlist's next
// track once the library is free. The refill takes the library's lock, as the library's own does.
TEST_F(AutoMixTest, AMixDueWhileAScreenHoldsTheLibraryEndsAndRefillsOnceItIsFree) {
    AutoMix::Options o;
    o.autoMixOn = [] { return true; };
    o.autoMixDuration = [] { return 2.0; };
    o.useAutomixSamples = [] { return false; };
    o.loadNextTrack = [this](int channel) {
        std::lock_guard<std::recursive_mutex> library(Playlist::libraryLock());
        refills_.push_back(channel);
        mixer_->getChannel(channel)->loadMediaItem(tracks_[2]);
    };
    autoMix_ = AutoMix::create(mixer_, o);
    Channel* a = mixer_->getChannel(0);
    Channel* b = mixer_->getChannel(1);
    a->loadMediaItem(tracks_[0]);
    b->loadMediaItem(tracks_[1]);
    mixer_->setFaderPosition(0.0f);
    a->setPlaybackPositionPercent(0.8);
    a->play(true);
    // The screen lets go when told, or after 10 s (a mixer thread held by the lock goes on then,
    // and the checks below tell what it missed).
    std::promise<void> letGo;
    std::promise<void> holding;
    std::thread screen([&, done = letGo.get_future()] {
        std::lock_guard<std::recursive_mutex> library(Playlist::libraryLock());
        holding.set_value();
        done.wait_for(std::chrono::seconds(10));
    });
    holding.get_future().wait();
    for (int i = 0; i < 300 && autoMix_->completedMixes() == 0; ++i) {
        ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
        settle();
    }
    const std::vector<int> refillsWhileHeld = refills_;
    const MediaItemPtr onAWhileHeld = a->mediaItem();
    letGo.set_value();
    screen.join();
    EXPECT_EQ(autoMix_->completedMixes(), 1);
    EXPECT_EQ(mixer_->crossFaderPosition(), 1.0f);
    EXPECT_TRUE(b->playing());
    EXPECT_TRUE(refillsWhileHeld.empty()) << "the refill waited for the library's lock on the mixer thread";
    EXPECT_EQ(onAWhileHeld, tracks_[0]);
    for (int i = 0; i < 10 && refills_.empty(); ++i) {
        ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
        settle();
    }
    EXPECT_EQ(refills_, std::vector<int>{0});
    EXPECT_EQ(a->mediaItem(), tracks_[2]);
    EXPECT_TRUE(b->playing());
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
    // The faded deck is refilled as after a crossfade (auto-mix's refill, not the next-track
    // button's), and no crossfader animation ran: the sample made the transition.
    EXPECT_EQ(refills_, std::vector<int>{0});
    EXPECT_TRUE(sampleRefills_.empty());
    EXPECT_EQ(autoMix_->completedMixes(), 0);
}

// A transition sample's start: the source deck (a steady level, where any cut is a step of its
// whole level) falls silent over a few milliseconds under the effect (a quiet steady level, whose
// start is a step of a few units) instead of being cut; no step from one frame to the next is
// larger than the fade's own.
TEST_F(AutoMixTest, ATransitionSampleFadesTheSourceDeckOut) {
    auto wav = [](const std::string& name, const std::string& sample, int frames) {
        const std::string path = MediaItem::documentsPath() + "/" + name + ".wav";
        return qvtest::runCommand(qvtest::python() + " -c \"import math, wave, struct; w = wave.open('" + path +
                                  "', 'wb'); w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100); "
                                  "w.writeframes(b''.join(struct.pack('<hh', v, v) for v in (" + sample +
                                  " for i in range(" + std::to_string(frames) + ")))); w.close()\"");
    };
    const MediaItemPtr level = decktest::fileItem("level"), effect = decktest::fileItem("effect");
    ASSERT_EQ(wav("level", "10000", 44100 * 10), 0);
    ASSERT_EQ(wav("effect", "40", 44100), 0);
    useSamples_ = true;
    mixSample_ = MixSample::init(effect, "Drum roll mix");
    Channel* a = mixer_->getChannel(0);
    a->loadMediaItem(level);
    mixer_->getChannel(1)->loadMediaItem(tracks_[1]);
    mixer_->setFaderPosition(0.0f);
    a->setPlaybackPositionPercent(0.5);
    a->play(true);
    std::vector<int16_t> out, cycle(512 * 2);
    int level0 = 0;
    // Until 0.2 s after the sample started (its sound lasts 1 s).
    for (int i = 0, after = -1; i < 400 && after < 17; ++i) {
        ASSERT_EQ(backend_->pull(512, 512, cycle.data()), 512u);
        out.insert(out.end(), cycle.begin(), cycle.end());
        settle();
        if (i == 0) level0 = std::abs(int(cycle[0]));
        if (after >= 0 || mixer_->mixSampleInProgress()) ++after;
    }
    ASSERT_TRUE(mixer_->mixSampleInProgress());
    ASSERT_GT(level0, 5000);
    EXPECT_FALSE(a->playing()) << "the source deck stopped once faded";
    int step = 0;
    for (size_t f = 1; f < out.size() / 2; ++f) step = std::max(step, std::abs(out[2 * f] - out[2 * f - 2]));
    EXPECT_LT(step, level0 / 100) << "level " << level0;
    EXPECT_EQ(out[out.size() - 2] != 0, true) << "the effect is heard";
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

void AutoMixTest::takeOverAMixFromAToBAt(float x) {
    Channel* a = mixer_->getChannel(0);
    Channel* b = mixer_->getChannel(1);
    a->loadMediaItem(tracks_[0]);
    b->loadMediaItem(tracks_[2]);
    mixer_->setFaderPosition(0.0f);
    a->setPlaybackPositionPercent(0.6);
    a->play(true);
    for (int i = 0; i < 300 && mixer_->crossFaderPosition() < 0.2f; ++i) {
        ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
        settle();
    }
    ASSERT_TRUE(autoMix_->autoMixInProgress());
    ASSERT_TRUE(b->playing());
    postFromUser(x, false);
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

// The DJ takes the crossfader during an automatic mix: the mix is theirs. The incoming deck plays
// on from where it is (it is not cued back to its start by a new mix from the outgoing deck,
// which is still playing), the crossfader stays where they left it, nothing is refilled while
// the outgoing track plays out; auto-mix then goes on from the deck then heard, and refills the
// outgoing deck before it mixes into it.
TEST_F(AutoMixTest, ACrossfaderTouchedDuringAMixHandsTheMixToTheDJ) {
    Channel* a = mixer_->getChannel(0);
    Channel* b = mixer_->getChannel(1);
    ASSERT_NO_FATAL_FAILURE(takeOverAMixFromAToBAt(0.5f));
    EXPECT_FALSE(autoMix_->autoMixInProgress());
    EXPECT_EQ(autoMix_->autoMixTargetTrack(), AutoMix::kNoTarget);
    // Deck A's last 7 s and 2 s beyond: B only moves on.
    double last = b->getPlaybackPositionPercent();
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
        settle();
        const double p = b->getPlaybackPositionPercent();
        ASSERT_GE(p, last) << "deck B jumped back at cycle " << i;
        last = p;
        ASSERT_EQ(mixer_->crossFaderPosition(), 0.5f) << "cycle " << i;
    }
    EXPECT_FALSE(a->playing()) << "deck A played out";
    EXPECT_TRUE(b->playing());
    EXPECT_TRUE(refills_.empty());
    EXPECT_TRUE(otherTrackRefills_.empty());
    // B's own end: mixed into deck A, which takes another track first.
    for (int i = 0; i < 400 && autoMix_->completedMixes() == 0; ++i) {
        ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
        settle();
    }
    ASSERT_EQ(autoMix_->completedMixes(), 1);
    EXPECT_EQ(otherTrackRefills_, std::vector<int>{0});
    EXPECT_EQ(a->mediaItem(), tracks_[1]);
    EXPECT_TRUE(a->playing());
    EXPECT_EQ(mixer_->crossFaderPosition(), 0.0f);
    EXPECT_EQ(refills_, std::vector<int>{1});
}

// Auto-mix taking up again after the DJ took a mix over: the DJ left the crossfader at 0.47 while
// A played out; B's own end then mixes into A from there. Cycle by cycle the crossfader only
// slides (no move of more than a tenth between two cycles); it once jumped to B's side first (0.47
// to 1.0 in one cycle), a step in the level of the deck being heard.
TEST_F(AutoMixTest, AMixAfterATakeOverStartsFromWhereTheDJLeftTheCrossfader) {
    Channel* a = mixer_->getChannel(0);
    ASSERT_NO_FATAL_FAILURE(takeOverAMixFromAToBAt(0.47f));
    ASSERT_FALSE(autoMix_->autoMixInProgress());
    float last = mixer_->crossFaderPosition();
    EXPECT_FLOAT_EQ(last, 0.47f);
    float largest = 0.0f;
    for (int i = 0; i < 700 && autoMix_->completedMixes() == 0; ++i) {
        ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
        settle();
        const float x = mixer_->crossFaderPosition();
        largest = std::max(largest, std::fabs(x - last));
        last = x;
    }
    ASSERT_EQ(autoMix_->completedMixes(), 1);
    EXPECT_TRUE(a->playing());
    EXPECT_EQ(mixer_->crossFaderPosition(), 0.0f);
    EXPECT_LT(largest, 0.1f);
}

namespace {
// The level of music with a beat of half a second: loud (12000), and soft (3000) for the last tenth
// of a second of each beat, joined by 3 ms raised-cosine ramps. Loud most of the time, so that a
// step in a deck's gain steps far above the music's own.
double beatLevel(int64_t frame) { return tonetest::pulsedLevel(frame, 22050, 22050 - 4410, 12000.0, 3000.0); }
}  // namespace

// Every track a tone of that level: the DJ took a mix from A to B over and left the crossfader at
// 0.3 (deck B heard at 0.77 of its level) while A played out. Where B's end then mixes into A, no
// step between two neighbouring samples of the output is above 1.5 times the largest of the
// music's own in the second before. The crossfader once jumped to B's side as the mix began: a
// step in B's level.
TEST_F(AutoMixTest, AMixAfterATakeOverBeginsWithoutAStepInWhatIsHeard) {
    MediaItem::setAudioProviderFactory([](const std::string& path, std::shared_ptr<ChannelAudioProvider>& out) -> int32_t {
        const auto pos = path.find("synthetic-");
        if (pos == std::string::npos) return -1;
        out = std::make_shared<tonetest::ToneProvider>(std::atoll(path.c_str() + pos + 10), 311.1, 2, beatLevel);
        return 0;
    });
    ASSERT_NO_FATAL_FAILURE(takeOverAMixFromAToBAt(0.3f));
    ASSERT_FALSE(autoMix_->autoMixInProgress());
    std::vector<int16_t> left, cycle(2 * 2048);
    size_t mixStart = 0;
    for (int i = 0; i < 700 && autoMix_->completedMixes() == 0; ++i) {
        ASSERT_EQ(backend_->pull(2048, 2048, cycle.data()), 2048u);
        for (size_t f = 0; f < 2048; ++f) left.push_back(cycle[2 * f]);
        settle();
        if (mixStart == 0 && autoMix_->autoMixInProgress()) mixStart = left.size();
    }
    ASSERT_EQ(autoMix_->completedMixes(), 1);
    ASSERT_GT(mixStart, size_t(3 * 44100));
    auto largestStep = [&](size_t from, size_t to) {
        int step = 0;
        for (size_t i = from + 1; i < std::min(to, left.size()); ++i) step = std::max(step, std::abs(left[i] - left[i - 1]));
        return step;
    };
    // From the cycle before the one after which the mix showed (its first change may be heard there).
    const size_t from = mixStart - 2 * 2048;
    const int own = largestStep(from - 44100, from);
    ASSERT_GT(own, 150) << "deck B is heard before the mix";
    EXPECT_LT(largestStep(from - 1, mixStart + 22050), own * 3 / 2) << "own " << own;
}

// Mix with the crossfader left toward a deck that was loaded but never started (0.85, toward B)
// while A plays: the mix goes from A, which plays and is heard, into B, which starts with its
// track; B's track stays (only the freed deck A is refilled). It once "mixed" from the stopped B
// into A and then replaced B's unplayed track with the next one.
TEST_F(AutoMixTest, MixWithTheCrossfaderTowardAStoppedDeckMixesFromThePlayingOne) {
    Channel* a = mixer_->getChannel(0);
    Channel* b = mixer_->getChannel(1);
    a->loadMediaItem(tracks_[0]);
    b->loadMediaItem(tracks_[1]);
    a->setPlaybackPositionPercent(0.1);
    mixer_->setFaderPosition(0.85f);
    a->play(true);
    settle();
    ASSERT_TRUE(mixer_->initAutoMixByFaderPosition());
    settle();
    EXPECT_EQ(autoMix_->autoMixTargetTrack(), 1);
    EXPECT_TRUE(b->playing());
    for (int i = 0; i < 400 && autoMix_->completedMixes() == 0; ++i) {
        ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
        settle();
    }
    ASSERT_EQ(autoMix_->completedMixes(), 1);
    EXPECT_EQ(mixer_->crossFaderPosition(), 1.0f);
    EXPECT_TRUE(b->playing());
    EXPECT_EQ(b->mediaItem(), tracks_[1]) << "B's track was played, not skipped";
    EXPECT_EQ(refills_, std::vector<int>{0});
}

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

}  // namespace

namespace {

// Three auto-mixes in a row through the library's own refill, one of each kind: tempo-matched
// (120 and 123 BPM), through a transition sample (123 and 90 BPM cannot be matched), and a plain
// crossfade (90 and 118 BPM with transition samples off). After each, the freed deck holds the
// playlist's entry after the one the playing deck plays, never that one, and the deck positions
// saved in "playlists.bin" say the same.
TEST_F(AutoMixTest, ThreeMixesInARowRefillTheFreedDeckWithTheEntryAfterThePlayingOne) {
    qvtest::TempDir docs;
    auto library = appLibraryIn(docs);
    const float bpms[] = {120.0f, 123.0f, 90.0f, 118.0f, 121.0f};
    std::vector<MediaItemPtr> items;
    for (int i = 0; i < 5; ++i) {
        items.push_back(decktest::syntheticItem(int64_t(12.0 * 44100), "Entry " + std::to_string(i)));
        items.back()->setBpm(bpms[i]);
        ASSERT_TRUE(library->addMediaItem(items.back()));
    }
    PlaylistPtr list = library->currentPlaylist();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->items().size(), 5u);

    AutoMix::Options o;
    o.autoMixOn = [] { return true; };
    o.autoMixDuration = [] { return 2.0; };
    o.useAutomixSamples = [this] { return useSamples_; };
    o.randomMixSample = [] { return MixSample::init(decktest::syntheticItem(22050, "Effect"), "Drum roll mix"); };
    autoMix_ = AutoMix::create(mixer_, o);  // the library's refill

    library->loadMediaItemToChannel(0, list->getItemAtIndex(0), list, true, false, false);
    library->loadMediaItemToChannel(1, list->getItemAtIndex(1), list, true, false, false);
    settle();
    Channel* decks[2] = {mixer_->getChannel(0), mixer_->getChannel(1)};
    ASSERT_EQ(decks[0]->mediaItem(), items[0]);
    ASSERT_EQ(decks[1]->mediaItem(), items[1]);
    mixer_->setFaderPosition(0.0f);
    decks[0]->setPlaybackPositionPercent(0.5);
    decks[0]->play(true);

    auto savedPositions = [&docs, &library] {
        library->flushRequestedSaves();  // loads ask the library's save thread; wait for its write
        std::string error;
        auto root = platform::plist::readFile(docs.file("playlists.bin"), &error);
        EXPECT_TRUE(root) << error;
        std::pair<int64_t, int64_t> found{-9, -9};
        if (!root) return found;
        const platform::Value* name = root->get("currPlistName");
        const platform::Value* lists = root->get("items");
        if (!name || !lists || !lists->isArray()) return found;
        for (const platform::Value& l : *lists->asArray()) {
            const platform::Value* n = l.get("name");
            if (!n || n->stringOr("") != name->stringOr("")) continue;
            found = {l.get("channel1TrackIdx")->intOr(-9), l.get("channel2TrackIdx")->intOr(-9)};
        }
        return found;
    };

    // Deck positions (A, B) after each mix; the playing deck alternates B, A, B.
    const std::pair<int, int> expected[] = {{2, 1}, {2, 3}, {4, 3}};
    int mixes = 0;
    int heard = 0;  // the deck playing out
    for (int cycle = 0; cycle < 4000 && mixes < 3; ++cycle) {
        useSamples_ = mixes == 1;
        ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
        settle();
        Channel* playing = decks[1 - heard];
        bool done = !autoMix_->autoMixInProgress() && !mixer_->mixSampleInProgress() && playing->playing() &&
                    !decks[heard]->playing() && mixer_->crossFaderPosition() == float(1 - heard);
        if (!done) continue;
        SCOPED_TRACE("mix " + std::to_string(mixes + 1));
        settle();
        auto [a, b] = expected[mixes];
        EXPECT_EQ(list->channel1ItemIdx(), a);
        EXPECT_EQ(list->channel2ItemIdx(), b);
        EXPECT_EQ(decks[0]->mediaItem(), items[size_t(a)]);
        EXPECT_EQ(decks[1]->mediaItem(), items[size_t(b)]);
        EXPECT_NE(decks[0]->mediaItem(), decks[1]->mediaItem());
        EXPECT_EQ(savedPositions(), (std::pair<int64_t, int64_t>{a, b}));
        ++mixes;
        heard = 1 - heard;
    }
    EXPECT_EQ(mixes, 3);
    EXPECT_EQ(autoMix_->completedMixes(), 2) << "two crossfades and one transition sample";
    autoMix_.reset();
    Playlists::setAppPlaylists(nullptr);
}


// Deck A played its track to its end unheard while deck B plays; the next mix from B, by the Auto
// Mix button or by itself near B's end, first refills deck A through the library: with the
// entry after B's that is neither B's track nor the one A just played, whichever of the two
// decks' entries comes first in the playlist.
TEST_F(AutoMixTest, ADeckWhoseTrackEndedNeverTakesItBackFromTheLibrary) {
    qvtest::TempDir docs;
    auto library = appLibraryIn(docs);
    std::vector<MediaItemPtr> items;
    for (int i = 0; i < 4; ++i) {
        items.push_back(decktest::syntheticItem(int64_t(12.0 * 44100), "Entry " + std::to_string(i)));
        ASSERT_TRUE(library->addMediaItem(items.back()));
    }
    PlaylistPtr list = library->currentPlaylist();
    ASSERT_TRUE(list);
    AutoMix::Options o;
    o.autoMixOn = [] { return true; };
    o.autoMixDuration = [] { return 2.0; };
    o.useAutomixSamples = [] { return false; };
    autoMix_ = AutoMix::create(mixer_, o);  // the library's refills
    Channel* a = mixer_->getChannel(0);
    Channel* b = mixer_->getChannel(1);
    struct Case {
        const char* what;
        int aEntry, bEntry;
        bool button;
        int refill;
    } cases[] = {{"B's entry first, Auto Mix", 1, 0, true, 2},
                 {"A's entry first, Auto Mix", 0, 1, true, 2},
                 {"B's entry first, mixed near B's end", 1, 0, false, 2},
                 {"A's entry first, mixed near B's end", 0, 1, false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        library->loadMediaItemToChannel(0, list->getItemAtIndex(c.aEntry), list, true, false, false);
        library->loadMediaItemToChannel(1, list->getItemAtIndex(c.bEntry), list, true, false, false);
        settle();
        ASSERT_EQ(a->mediaItem(), items[size_t(c.aEntry)]);
        mixer_->setFaderPosition(1.0f);
        a->setPlaybackPositionPercent(0.9);
        b->setPlaybackPositionPercent(c.button ? 0.1 : 0.5);
        a->play(true);
        b->play(true);
        for (int i = 0; i < 100 && !a->playedToEndSinceLoad(); ++i) {
            ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
            settle();
        }
        ASSERT_TRUE(a->playedToEndSinceLoad());
        const int before = autoMix_->completedMixes();
        if (c.button) { ASSERT_TRUE(mixer_->initAutoMixByFaderPosition()); }
        for (int i = 0; i < 400 && autoMix_->completedMixes() == before; ++i) {
            ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
            settle();
        }
        ASSERT_EQ(autoMix_->completedMixes(), before + 1);
        EXPECT_EQ(list->channel1ItemIdx(), c.refill);
        EXPECT_EQ(a->mediaItem(), items[size_t(c.refill)]) << "deck A was mixed into " << (a->mediaItem() ? a->mediaItem()->title() : "nothing");
        EXPECT_TRUE(a->playing());
        a->play(false);
        b->play(false);
        settle();
    }
    autoMix_.reset();
    Playlists::setAppPlaylists(nullptr);
}

// A forced mix (the Auto Mix button) while both decks hold the same track, as after a next-track
// on deck A lands on deck B's entry: the incoming deck is refilled first with the playlist's next
// entry holding another track (duplicates of the playing track are stepped over), and the mix
// then crossfades into it. A playlist whose entries all hold the playing track says so on screen
// and starts nothing.
TEST_F(AutoMixTest, AForcedMixIntoTheSameTrackRefillsTheIncomingDeckFirst) {
    struct Case {
        const char* name;
        std::vector<int> entries;  // the playlist: indexes into the library's tracks
        int expected;              // the track deck B holds when the mix starts; -1: none
    };
    const Case cases[] = {{"three tracks", {0, 1, 2}, 1},
                          {"the playing track twice before another", {0, 0, 2}, 2},
                          {"one track", {0}, -1},
                          {"one track twice", {0, 0}, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir docs;
        auto library = appLibraryIn(docs);
        std::vector<MediaItemPtr> items;
        for (int i = 0; i < 3; ++i) {
            items.push_back(decktest::syntheticItem(int64_t(12.0 * 44100), "Forced " + std::to_string(i)));
            ASSERT_TRUE(library->addMediaItem(items.back()));
        }
        settle();
        auto list = Playlist::init("Forced " + std::string(c.name));
        for (int e : c.entries) list->addMediaItem(items[size_t(e)]);
        ASSERT_TRUE(library->addPlaylist(list, false));
        std::vector<std::pair<std::string, std::string>> told;
        AutoMix::Options o;
        o.autoMixOn = [] { return false; };  // the button mixes whatever the setting says
        o.autoMixDuration = [] { return 2.0; };
        o.useAutomixSamples = [] { return false; };
        o.tellUser = [&told](const std::string& title, const std::string& message) { told.emplace_back(title, message); };
        autoMix_ = AutoMix::create(mixer_, o);
        // Both decks on the playlist's first entry.
        library->loadMediaItemToChannel(0, list->getItemAtIndex(0), list, true, false, false);
        library->loadMediaItemToChannel(1, list->getItemAtIndex(0), list, true, false, false);
        settle();
        Channel* decks[2] = {mixer_->getChannel(0), mixer_->getChannel(1)};
        ASSERT_EQ(decks[0]->mediaItem(), items[0]);
        ASSERT_EQ(decks[1]->mediaItem(), items[0]);
        mixer_->setFaderPosition(0.0f);
        decks[0]->setPlaybackPositionPercent(0.2);
        decks[0]->play(true);
        ASSERT_TRUE(mixer_->initAutoMixByFaderPosition());
        bool started = false;
        for (int i = 0; i < 200 && !started; ++i) {
            ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
            settle();
            started = autoMix_->autoMixInProgress() || autoMix_->completedMixes() > 0;
        }
        if (c.expected < 0) {
            EXPECT_FALSE(started);
            EXPECT_EQ(told, (std::vector<std::pair<std::string, std::string>>{
                                {AutoMix::kNothingToMixTitle, AutoMix::kNothingToMixMessage}}));
            EXPECT_EQ(decks[1]->mediaItem(), items[0]) << "nothing else was loaded";
            EXPECT_EQ(mixer_->crossFaderPosition(), 0.0f);
        } else {
            ASSERT_TRUE(started) << "the forced mix never started";
            EXPECT_TRUE(told.empty());
            EXPECT_EQ(decks[1]->mediaItem(), items[size_t(c.expected)]);
            EXPECT_TRUE(decks[1]->playing());
            EXPECT_EQ(autoMix_->autoMixTargetTrack(), 1);
        }
        autoMix_->stopAutoMixingOps();
        for (Channel* d : decks) d->play(false);
        settle();
        autoMix_.reset();
        Playlists::setAppPlaylists(nullptr);
    }
}

// Tracks added to an empty library go straight onto the empty decks (not through the playlist);
// the first mix must still refill the freed deck with the entry after the playing one, not with
// the track it just played or the one playing on the other deck.
TEST_F(AutoMixTest, DecksFilledByNewTracksAreRefilledWithTheNextEntry) {
    qvtest::TempDir docs;
    auto library = appLibraryIn(docs);
    std::vector<MediaItemPtr> items;
    for (int i = 0; i < 3; ++i) {
        items.push_back(decktest::syntheticItem(int64_t(12.0 * 44100), "New " + std::to_string(i)));
        ASSERT_TRUE(library->addMediaItem(items.back()));
    }
    settle();
    Channel* decks[2] = {mixer_->getChannel(0), mixer_->getChannel(1)};
    ASSERT_EQ(decks[0]->mediaItem(), items[0]);
    ASSERT_EQ(decks[1]->mediaItem(), items[1]);

    AutoMix::Options o;
    o.autoMixOn = [] { return true; };
    o.autoMixDuration = [] { return 2.0; };
    o.useAutomixSamples = [] { return false; };
    autoMix_ = AutoMix::create(mixer_, o);  // the library's refill
    mixer_->setFaderPosition(0.0f);
    decks[0]->setPlaybackPositionPercent(0.5);
    decks[0]->play(true);
    for (int i = 0; i < 4000 && autoMix_->completedMixes() == 0; ++i) {
        ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
        settle();
    }
    ASSERT_EQ(autoMix_->completedMixes(), 1);
    settle();
    ASSERT_TRUE(decks[0]->mediaItem() && decks[1]->mediaItem());
    EXPECT_EQ(decks[1]->mediaItem()->title(), "New 1");
    EXPECT_EQ(decks[0]->mediaItem()->title(), "New 2");
    autoMix_.reset();
    Playlists::setAppPlaylists(nullptr);
}

}  // namespace

namespace {

// The music never stops: a deck whose track cannot be opened, or whose audio ends long before the
// length its file reports, is left for the other deck within about a second (the cut-off one as
// soon as its real end is near), and the faded deck is refilled.
TEST_F(AutoMixTest, ADeckThatCannotPlayOnIsLeftForTheOtherDeck) {
    struct Case {
        const char* name;
        std::string fileName;  // deck A's track
        double withinSec;      // B is heard, and the mix is over, within this much audio
    } cases[] = {
        {"missing file", "no-such-track", 1.0},
        {"cut off at 2 of 20 s", "synthetic-882000-cut88200", 2.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        refills_.clear();
        Channel* a = mixer_->getChannel(0);
        Channel* b = mixer_->getChannel(1);
        auto broken = decktest::syntheticItem(882000, "Broken");
        broken->setFileName(c.fileName);
        a->loadMediaItem(broken);
        b->loadMediaItem(tracks_[1]);
        mixer_->setFaderPosition(0.0f);
        a->setPlaybackPositionPercent(0.0);
        a->play(true);
        std::vector<int16_t> out(2 * 2048);
        double heardAt = -1, start = now();
        for (int i = 0; i < 100 && heardAt < 0; ++i) {
            ASSERT_EQ(backend_->pull(2048, 2048, out.data()), 2048u);
            settle();
            bool sound = false;
            for (int16_t v : out) sound = sound || v != 0;
            if (sound && b->playing() && mixer_->crossFaderPosition() == 1.0f) heardAt = now() - start;
        }
        ASSERT_GE(heardAt, 0.0) << "deck B was never heard";
        EXPECT_LE(heardAt, c.withinSec);
        EXPECT_FALSE(a->playing());
        EXPECT_EQ(refills_, std::vector<int>{0});
        EXPECT_EQ(a->mediaItem(), tracks_[2]);
        b->play(false);
        settle();
    }
}

// The deck to mix into holds a track that cannot be opened: it is refilled with the playlist's
// next entry first, and the mix goes to that one.
TEST_F(AutoMixTest, ATargetThatCannotPlayIsRefilledBeforeTheMix) {
    Channel* a = mixer_->getChannel(0);
    Channel* b = mixer_->getChannel(1);
    auto broken = decktest::syntheticItem(882000, "Broken");
    broken->setFileName("no-such-track");
    a->loadMediaItem(tracks_[0]);
    b->loadMediaItem(broken);
    mixer_->setFaderPosition(0.0f);
    a->setPlaybackPositionPercent(0.6);
    a->play(true);
    for (int i = 0; i < 300 && autoMix_->completedMixes() == 0; ++i) {
        ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
        settle();
    }
    ASSERT_EQ(autoMix_->completedMixes(), 1);
    // B was refilled (once) before the mix, A after it.
    EXPECT_EQ(refills_, (std::vector<int>{1, 0}));
    EXPECT_EQ(b->mediaItem(), tracks_[2]);
    EXPECT_TRUE(b->playing());
    EXPECT_EQ(mixer_->crossFaderPosition(), 1.0f);
}

// A playlist that comes round to the same unplayable track again: each load of it is passed over,
// not only the first (the same track object returning must not look like a refill still pending).
TEST_F(AutoMixTest, AnUnplayableTrackIsPassedOverEachTimeItComesRound) {
    Channel* b = mixer_->getChannel(1);
    auto broken = decktest::syntheticItem(882000, "Broken");
    broken->setFileName("no-such-track");
    // The first pass-over lands on the same broken entry again (a short playlist wrapping round).
    int passOvers = 0;
    ASSERT_NO_FATAL_FAILURE(mixIntoDeckB(broken, [&, broken](int channel) {
        refills_.push_back(channel);
        mixer_->getChannel(channel)->loadMediaItem(++passOvers == 1 ? broken : tracks_[2]);
    }));
    ASSERT_EQ(autoMix_->completedMixes(), 1) << "the second load of the broken track was never passed over";
    EXPECT_EQ(passOvers, 2);
    EXPECT_EQ(refills_, (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(b->mediaItem(), tracks_[2]);
    EXPECT_TRUE(b->playing());
}

// The replacement for an unplayable track reaches the deck on the main thread, as the library's
// load does ("channelTrackLoaded"), and auto-mix tests the decks on its own thread meanwhile: a deck
// in the middle of that load is not mixed into (the load's restored play state would stop it again,
// leaving both decks silent), and the mix goes to it once the load is over.
TEST_F(AutoMixTest, ADeckBeingLoadedIsNotMixedIntoUntilItsLoadIsOver) {
    Channel* b = mixer_->getChannel(1);
    auto broken = decktest::syntheticItem(882000, "Broken");
    broken->setFileName("no-such-track");
    auto replacement = decktest::syntheticItem(882000, "Replacement");
    replacement->setFileName("synthetic-882000-slowopen");
    // While the replacement opens on the main thread, auto-mix runs its test on its own thread. A
    // test that tries to mix into the deck waits for the deck's lock, which the load holds: that
    // test cannot return while the load lasts, however long it lasts, so the load waits for it
    // for far longer than a busy machine can keep the auto-mix thread from running.
    bool tested = false;
    auto returned = std::make_shared<std::atomic<bool>>(false);
    bool returnedDuringLoad = false;
    MediaItem::setAudioProviderFactory([&](const std::string& path, std::shared_ptr<ChannelAudioProvider>& out) -> int32_t {
        if (path.find("slowopen") != std::string::npos && !tested) {
            tested = true;
            std::weak_ptr<AutoMix> weak = autoMix_;
            mixer_->audioTimersThread().perform(
                [weak, returned] {
                    if (auto m = weak.lock()) m->testForAutoMix();
                    returned->store(true);
                },
                false);
            for (int i = 0; i < 3000 && !returned->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            returnedDuringLoad = returned->load();
        }
        out = std::make_shared<SyntheticProvider>(882000);
        return path.find("no-such-track") != std::string::npos ? -43 : 0;
    });
    // The replacement is given from the main thread (as a screen gives a track), so that its
    // load runs there beside the auto-mix thread; one auto-mix asks for itself is made on the
    // auto-mix thread and cannot meet its test at all.
    mixIntoDeckB(broken, [&](int channel) {
        platform::Value info = platform::Value::dict();
        info.set("channel", channel);
        info.set("copyState", 0);
        info.set("item", platform::Value(std::static_pointer_cast<platform::Object>(replacement)));
        auto mixer = mixer_;
        platform::performOnMainThread([mixer, info] { Utils::sendNotification("channelTrackLoaded", mixer, info); }, false);
    });
    decktest::installProviderFactory();
    ASSERT_TRUE(tested);
    EXPECT_TRUE(returnedDuringLoad) << "auto-mix tried to mix into the deck being loaded";
    ASSERT_EQ(autoMix_->completedMixes(), 1);
    EXPECT_EQ(b->mediaItem(), replacement);
    EXPECT_TRUE(b->playing()) << "the deck mixed into was stopped by its own load";
    EXPECT_EQ(mixer_->crossFaderPosition(), 1.0f);
}

// A cue point outside the track (a damaged library) is no cue point: the mix comes at the usual
// time, once, instead of the decks trading places at once for ever.
TEST_F(AutoMixTest, AnOutCuePointOutsideTheTrackIsIgnored) {
    for (float cue : {-5.0f, 25.0f}) {
        SCOPED_TRACE(cue);
        refills_.clear();
        Channel* a = mixer_->getChannel(0);
        Channel* b = mixer_->getChannel(1);
        auto source = decktest::syntheticItem(int64_t(20.0 * 44100), "Cued");
        source->setOutCuePoint(cue);
        a->loadMediaItem(source);
        b->loadMediaItem(tracks_[1]);
        mixer_->setFaderPosition(0.0f);
        a->setPlaybackPositionPercent(0.5);
        a->play(true);
        double mixedAt = -1;
        for (int i = 0; i < 100 && !autoMix_->autoMixInProgress(); ++i) {
            mixedAt = a->getPlaybackPositionPercent();
            ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
            settle();
        }
        ASSERT_TRUE(autoMix_->autoMixInProgress());
        EXPECT_NEAR(mixedAt, 0.65, 0.01) << "7 s before the end of the 20 s track";
        mixer_->audioTimersThread().perform([&] { autoMix_->stopAutoMixingOps(); }, true);
        a->play(false);
        b->play(false);
        settle();
    }
}

// A transition sample whose file ends in silence: the next track is heard when the sample's
// audible part ends, not after the silence.
TEST_F(AutoMixTest, ATransitionSamplesSilentTailIsNotWaitedFor) {
    useSamples_ = true;
    // 1.5 s, of which the last second is silence.
    auto effect = decktest::syntheticItem(66150, "Effect");
    effect->setFileName("synthetic-66150-quiet22050");
    mixSample_ = MixSample::init(effect, "Drum roll mix");
    Channel* a = mixer_->getChannel(0);
    Channel* b = mixer_->getChannel(1);
    a->loadMediaItem(tracks_[0]);
    b->loadMediaItem(tracks_[1]);
    mixer_->setFaderPosition(0.0f);
    a->setPlaybackPositionPercent(0.6);
    a->play(true);

    std::vector<int16_t> out(2 * 1024);
    double sampleStart = -1, silentSec = 0, longestSilence = 0;
    bool bHeard = false;
    for (int i = 0; i < 600 && !bHeard; ++i) {
        ASSERT_EQ(backend_->pull(1024, 1024, out.data()), 1024u);
        settle();
        if (sampleStart < 0 && mixer_->mixSampleInProgress()) sampleStart = now();
        if (sampleStart < 0) continue;
        bool sound = false;
        for (int16_t v : out) sound = sound || v != 0;
        silentSec = sound ? 0 : silentSec + 1024 / 44100.0;
        longestSilence = std::max(longestSilence, silentSec);
        bHeard = sound && b->playing() && mixer_->crossFaderPosition() == 1.0f;
    }
    ASSERT_GE(sampleStart, 0.0) << "no transition sample";
    ASSERT_TRUE(bHeard);
    EXPECT_NEAR(mixSample_->audibleEndPosition(), 1.0 / 3.0, 0.001);
    // The incoming deck starts a little before the effect's sound ends: not one silent block
    // between the two.
    EXPECT_EQ(longestSilence, 0.0);
    EXPECT_EQ(refills_, std::vector<int>{0});
}

}  // namespace

// Deck B empty (its track was unloaded) while deck A nears its end: auto-mix fills deck B with the
// playlist's next track first and mixes into it, instead of finding "nothing else to play" and
// playing deck A again; deck A is refilled after the mix as usual.
TEST_F(AutoMixTest, AnEmptyTargetDeckIsFilledFromThePlaylistBeforeTheMix) {
    Channel* a = mixer_->getChannel(0);
    Channel* b = mixer_->getChannel(1);
    a->loadMediaItem(tracks_[0]);
    ASSERT_FALSE(b->mediaItem());
    mixer_->setFaderPosition(0.0f);
    a->setPlaybackPositionPercent(0.6);
    a->play(true);
    for (int i = 0; i < 300 && autoMix_->completedMixes() == 0; ++i) {
        ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
        settle();
    }
    ASSERT_EQ(autoMix_->completedMixes(), 1);
    EXPECT_EQ(refills_, (std::vector<int>{1, 0}));
    EXPECT_EQ(b->mediaItem(), tracks_[2]);
    EXPECT_TRUE(b->playing());
    EXPECT_EQ(mixer_->crossFaderPosition(), 1.0f);
}

namespace {

// Deck B holds the very track deck A plays (a playlist that lists it twice in a row, or a DJ's
// load): as A nears its end, B takes the playlist's next entry with another track and the mix goes
// into that one, instead of A playing again for ever. Only a playlist with no other track lets A
// play again, and that is asked once per pass of A, not at every interface tick.
TEST_F(AutoMixTest, AnAutomaticMixIntoTheSourcesOwnTrackRefillsTheIncomingDeckFirst) {
    Channel* a = mixer_->getChannel(0);
    Channel* b = mixer_->getChannel(1);
    for (bool another : {true, false}) {
        SCOPED_TRACE(another ? "another track in the playlist" : "no other track");
        haveAnotherTrack_ = another;
        otherTrackRefills_.clear();
        refills_.clear();
        a->loadMediaItem(tracks_[0]);
        b->loadMediaItem(tracks_[0]);
        mixer_->setFaderPosition(0.0f);
        a->setPlaybackPositionPercent(0.6);
        a->play(true);
        const int before = autoMix_->completedMixes();
        double last = 0.6;
        int wraps = 0;
        // At most 12 s of audio: the mix, or A's end and a second of its next pass.
        for (int i = 0; i < 260 && autoMix_->completedMixes() == before; ++i) {
            ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
            settle();
            if (!a->playing()) continue;  // stopped and refilled after the mix
            double p = a->getPlaybackPositionPercent();
            if (p < last) ++wraps;
            last = p;
        }
        if (another) {
            ASSERT_EQ(autoMix_->completedMixes(), before + 1) << "deck A played again instead";
            EXPECT_EQ(otherTrackRefills_, std::vector<int>{1});
            EXPECT_EQ(b->mediaItem(), tracks_[1]);
            EXPECT_TRUE(b->playing());
            EXPECT_EQ(mixer_->crossFaderPosition(), 1.0f);
            EXPECT_EQ(refills_, std::vector<int>{0});
            EXPECT_EQ(wraps, 0);
        } else {
            EXPECT_EQ(autoMix_->completedMixes(), before);
            EXPECT_EQ(wraps, 1);
            EXPECT_TRUE(a->playing());
            EXPECT_EQ(b->mediaItem(), tracks_[0]);
            EXPECT_EQ(otherTrackRefills_, std::vector<int>{1}) << "asked once for the pass";
        }
        a->play(false);
        b->play(false);
        settle();
    }
}

// The DJ crossfaded to deck B by hand while deck A played on unheard to its end: A's track has
// been had. Near B's end auto-mix refills A with the playlist's next other entry and mixes into
// that, instead of bringing A's track back from its start; a deck whose track has not ended is
// mixed into as it is.
TEST_F(AutoMixTest, ADeckThatPlayedToItsEndUnheardIsRefilledBeforeTheMix) {
    Channel* a = mixer_->getChannel(0);
    Channel* b = mixer_->getChannel(1);
    struct Case {
        const char* what;
        double aFrom;  // where deck A plays from, unheard
        bool refilled;
    } cases[] = {{"A played to its end", 0.9, true}, {"A still playing", 0.1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        otherTrackRefills_.clear();
        refills_.clear();
        a->loadMediaItem(tracks_[0]);
        b->loadMediaItem(tracks_[2]);
        mixer_->setFaderPosition(1.0f);
        a->setPlaybackPositionPercent(c.aFrom);
        b->setPlaybackPositionPercent(0.3);
        a->play(true);
        b->play(true);
        const int before = autoMix_->completedMixes();
        // At most 18 s of audio: A's end after 2 s, the 7 s mix from 7 s on.
        for (int i = 0; i < 400 && autoMix_->completedMixes() == before; ++i) {
            ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
            settle();
        }
        ASSERT_EQ(autoMix_->completedMixes(), before + 1);
        EXPECT_EQ(otherTrackRefills_, c.refilled ? std::vector<int>{0} : std::vector<int>{});
        EXPECT_EQ(a->mediaItem(), c.refilled ? tracks_[1] : tracks_[0]);
        EXPECT_TRUE(a->playing());
        EXPECT_EQ(mixer_->crossFaderPosition(), 0.0f);
        EXPECT_EQ(refills_, std::vector<int>{1});
        a->play(false);
        b->play(false);
        settle();
    }
}

// Every transition sample of the catalogue (their files end in up to 1.2 s of silence), by every
// way into one: auto-mix near the end of deck A's track, the same after deck B (holding A's own
// track) was refilled, the screens' Mix, and Mix after such a refill. Deck B comes in where the
// sample's sound ends: between the sample's last sound and B's first there are at most 50 ms of
// silence, even with the main thread busy from the sample's start until B is heard.
TEST_F(AutoMixTest, EveryTransitionSampleHandsOverWhereItsSoundEnds) {
    struct Way {
        const char* name;
        bool forced;
        bool sameTrack;  // deck B holds A's track: it is refilled first
    };
    const Way ways[] = {{"at the end of the track", false, false},
                        {"at the end of the track, after a refill", false, true},
                        {"Mix", true, false},
                        {"Mix after a refill", true, true}};
    SamplesSectionPtr pool = Samples::getSamples()->mixSamples();
    ASSERT_TRUE(pool);
    ASSERT_EQ(pool->count(), 7u);
    useSamples_ = true;
    Channel* a = mixer_->getChannel(0);
    Channel* b = mixer_->getChannel(1);
    const size_t limit = size_t(0.05 * 44100);
    for (size_t i = 0; i < pool->count(); ++i) {
        for (const Way& way : ways) {
            mixSample_ = std::dynamic_pointer_cast<MixSample>(pool->objectAtIndex(i));
            ASSERT_TRUE(mixSample_);
            SCOPED_TRACE(mixSample_->name() + ", " + way.name);
            refills_.clear();
            otherTrackRefills_.clear();
            a->loadMediaItem(tracks_[0]);
            b->loadMediaItem(way.sameTrack ? tracks_[0] : tracks_[1]);
            mixer_->setFaderPosition(0.0f);
            // 20 s tracks and 7 s fades: the automatic mix comes at 0.65.
            a->setPlaybackPositionPercent(way.forced ? 0.3 : 0.64);
            a->play(true);
            if (way.forced) {
                ASSERT_TRUE(mixer_->initAutoMixByFaderPosition());
            }
            // What is heard from the sample's start; where deck B came in (frames).
            std::vector<int16_t> heard, out(2 * 1024);
            size_t bFrom = SIZE_MAX;
            bool started = false;
            for (int k = 0; k < 300; ++k) {
                ASSERT_EQ(backend_->pull(1024, 1024, out.data()), 1024u);
                if (started) heard.insert(heard.end(), out.begin(), out.end());
                // The main thread is busy (serves nothing) from the sample's start until B comes in.
                decktest::settleMixerThreads(*mixer_, !started || bFrom != SIZE_MAX);
                started = started || mixer_->mixSampleInProgress();
                if (started && bFrom == SIZE_MAX && b->playing() && mixer_->crossFaderPosition() == 1.0f)
                    bFrom = heard.size() / 2;
                if (bFrom != SIZE_MAX && heard.size() / 2 > bFrom + 8192) break;
            }
            ASSERT_TRUE(started) << "no transition sample";
            ASSERT_NE(bFrom, SIZE_MAX) << "deck B never came in";
            // B's first sound, and the silence right before it.
            size_t first = bFrom;
            auto silent = [&heard](size_t f) { return heard[2 * f] == 0 && heard[2 * f + 1] == 0; };
            while (first < heard.size() / 2 && silent(first)) ++first;
            ASSERT_LT(first, heard.size() / 2) << "deck B is silent";
            size_t gap = 0;
            while (gap < first && silent(first - 1 - gap)) ++gap;
            EXPECT_LE(gap, limit) << gap * 1000 / 44100 << " ms of silence before deck B";
            EXPECT_EQ(b->mediaItem(), tracks_[1]);
            EXPECT_EQ(otherTrackRefills_, way.sameTrack ? std::vector<int>{1} : std::vector<int>{});
            // The transition ends in order once the main thread has its turn.
            for (int k = 0; k < 100 && mixer_->mixSampleInProgress(); ++k) {
                ASSERT_EQ(backend_->pull(1024, 1024), 1024u);
                settle();
            }
            EXPECT_FALSE(mixer_->mixSampleInProgress());
            EXPECT_EQ(refills_, std::vector<int>{0});
            EXPECT_EQ(a->mediaItem(), tracks_[2]);
            b->play(false);
            settle();
        }
    }
}

// Mix tapped again while the transition sample plays: the mix is under way, so the effect is not
// started over nor followed by another one, and deck B comes in once, at the effect's end.
TEST_F(AutoMixTest, MixDuringATransitionSampleChangesNothing) {
    useSamples_ = true;
    mixSample_ = MixSample::init(decktest::syntheticItem(44100, "Effect"), "Drum roll mix");
    Channel* a = mixer_->getChannel(0);
    Channel* b = mixer_->getChannel(1);
    a->loadMediaItem(tracks_[0]);
    b->loadMediaItem(tracks_[1]);
    mixer_->setFaderPosition(0.0f);
    a->setPlaybackPositionPercent(0.3);
    a->play(true);
    ASSERT_TRUE(mixer_->initAutoMixByFaderPosition());
    settle();
    ASSERT_TRUE(mixer_->mixSampleInProgress());
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
        settle();
    }
    const double playedBefore = mixer_->getChannel(2)->getPlaybackPositionPercent();
    ASSERT_GT(playedBefore, 0.1);
    ASSERT_TRUE(mixer_->initAutoMixByFaderPosition());
    settle();
    EXPECT_EQ(sampleMixStarts_, 1);
    EXPECT_GE(mixer_->getChannel(2)->getPlaybackPositionPercent(), playedBefore) << "the effect started over";
    for (int i = 0; i < 40 && mixer_->mixSampleInProgress(); ++i) {
        ASSERT_EQ(backend_->pull(2048, 2048), 2048u);
        settle();
    }
    EXPECT_FALSE(mixer_->mixSampleInProgress());
    EXPECT_TRUE(b->playing());
    EXPECT_EQ(mixer_->crossFaderPosition(), 1.0f);
    EXPECT_EQ(refills_, std::vector<int>{0});
}

}  // namespace

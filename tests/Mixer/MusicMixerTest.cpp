#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioUtils/ExtendedAudioFileProvider.h"
#include "AudioUtils/MixerRunLoopThread.h"
#include "AudioUtils/MusicMixer.h"
#include "AudioUtils/OSStatusError.h"
#include "Library/MediaItem.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/OfflineAudioBackend.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Deck/DeckTestSupport.h"
#include "tests/Deck/fakes/RecordingHeadphones.h"
#include "tests/support/TestSupport.h"
#include "tests/Mixer/OfflineMixerOptions.h"
#include "tests/audio/RenderAllocationHook.h"

namespace {

using platform::Value;

// A backend whose open fails, to see the set-up report it.
class FailingBackend : public platform::AudioBackend {
public:
    platform::OSStatus open(platform::AudioGraph*) override { return platform::kAudioErrDevice; }
    platform::OSStatus start() override { return platform::kAudioNoErr; }
    platform::OSStatus stop() override { return platform::kAudioNoErr; }
    void close() override {}
    const char* name() const override { return "failing"; }
};

// The mixer on the offline backend and the virtual clock; channels without threads. Deck A
// sounds only on the left side, deck B only on the right, so the crossfader's gains can be read
// off the rendered frames.
class MusicMixerTest : public ::testing::Test {
protected:
    static constexpr int16_t kLevel = 10000;

    void SetUp() override {
        clock_ = std::make_shared<platform::VirtualClock>();
        platform::Clock::setShared(clock_);
        platform::AudioSession::shared().resetForTesting();
        platform::NotificationCenter::defaultCenter().addObserver(
            this, "updateMixerUI", nullptr, [this](const platform::Notification&) { ++uiUpdates_; });
    }
    void TearDown() override {
        mixer_.reset();
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        platform::RunLoop::main().runUntilIdle();
        platform::Clock::setShared(nullptr);
    }

    void makeMixer(bool failing = false) {
        MusicMixer::Options o;
        o.useSettings = false;
        o.channelOptions.startThreads = readThreads_;
        o.skipMediaItem = skip_;
        o.backendFactory = [this, failing]() -> std::shared_ptr<platform::AudioBackend> {
            if (failing || failNext_) return std::make_shared<FailingBackend>();
            backend_ = std::make_shared<platform::OfflineAudioBackend>();
            return backend_;
        };
        if (useChannels_) {
            mixer_ = MusicMixer::create(std::move(o));
            return;
        }
        o.testBusSource = [](uint32_t bus, uint32_t frames, int16_t* out) {
            for (uint32_t i = 0; i < frames; ++i) {
                out[2 * i] = bus == 0 ? kLevel : 0;
                out[2 * i + 1] = bus == 1 ? kLevel : 0;
            }
        };
        mixer_ = MusicMixer::create(std::move(o));
    }

    // Renders one cycle; answers its last frame (a volume changed before it glides in over its
    // first frames).
    std::pair<int, int> renderCycle(uint32_t frames) {
        std::vector<int16_t> out(size_t(frames) * 2, -1);
        EXPECT_EQ(backend_->pull(frames, frames, out.data()), frames);
        return {out[2 * (frames - 1)], out[2 * (frames - 1) + 1]};
    }

    // Lets the mixer's threads and the main thread finish what the last cycles started.
    // The files "level" (a steady level) and "sine" (a slow sine) made, the mixer started with
    // deck A playing `level` from 10 % and heard: deck A, or null when any of it failed.
    Channel* playLevelOnDeckA(const MediaItemPtr& level) {
        if (makeWav("level", "10000") != 0 || makeWav("sine", "int(6000 * math.sin(2 * math.pi * 5 * i / 44100))") != 0)
            return nullptr;
        useChannels_ = true;
        readThreads_ = true;
        makeMixer();
        mixer_->initializeAudio();
        Channel* a = mixer_->getChannel(0);
        a->loadMediaItem(level);
        if (!a->isAudioFileValid()) return nullptr;
        a->setPlaybackPositionPercent(0.1);
        a->play(true);
        int peak = 0;
        for (int i = 0; i < 200 && peak < 5000; ++i) peak = peakOver(1);
        return peak > 5000 ? a : nullptr;
    }
    void settle() { decktest::settleMixerThreads(*mixer_); }

    // A 10 s stereo WAV "name.wav" in the documents folder whose frame i holds `sample` (a
    // Python expression of i) on both sides.
    static int makeWav(const std::string& name, const std::string& sample) {
        const std::string path = MediaItem::documentsPath() + "/" + name + ".wav";
        return qvtest::runCommand(qvtest::python() + " -c \"import math, wave, struct; w = wave.open('" + path +
                                  "', 'wb'); w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100); "
                                  "w.writeframes(b''.join(struct.pack('<hh', v, v) for v in (" + sample +
                                  " for i in range(44100 * 10)))); w.close()\"");
    }
    static void postLoad(int channel, const MediaItemPtr& item) {
        Value info = Value::dict();
        info.set("channel", channel);
        info.set("copyState", 0);
        if (item) info.set("item", platform::Value(std::static_pointer_cast<platform::Object>(item)));
        platform::NotificationCenter::defaultCenter().post(platform::Notification{"channelTrackLoaded", nullptr, info});
    }
    // Renders `cycles` cycles of 512 frames with the threads' work between them; answers the
    // largest level of deck A's side in them.
    int peakOver(int cycles) {
        int peak = 0;
        std::vector<int16_t> out(512 * 2);
        for (int i = 0; i < cycles; ++i) {
            EXPECT_EQ(backend_->pull(512, 512, out.data()), 512u);
            settle();
            for (size_t f = 0; f < 512; ++f) peak = std::max(peak, std::abs(int(out[2 * f])));
        }
        return peak;
    }

    std::shared_ptr<platform::VirtualClock> clock_;
    std::shared_ptr<platform::OfflineAudioBackend> backend_;
    MusicMixerPtr mixer_;
    int uiUpdates_ = 0;
    bool failNext_ = false;
    bool useChannels_ = false;  // the decks render themselves instead of the test signal
    bool readThreads_ = false;  // the decks read on threads of their own (else on the caller's)
    std::function<void(int, int)> skip_;  // the library's next/previous track
};

TEST_F(MusicMixerTest, CrossfaderLawIsHeardInTheRenderedOutput) {
    makeMixer();
    mixer_->initializeAudio();
    const float vA = 0.7f, vB = 0.7f;
    struct Case { float position; double gainA, gainB; };
    const Case cases[] = {
        {0.0f, vA, 0.0}, {0.25f, vA, vB * std::sqrt(0.5)}, {0.5f, vA, vB}, {0.75f, 0.75 * vA, vB}, {1.0f, 0.0, vB},
    };
    for (const auto& c : cases) {
        mixer_->faderFunction(c.position);
        auto [left, right] = renderCycle(512);
        EXPECT_NEAR(left, kLevel * c.gainA, 1.0) << "position " << c.position;
        EXPECT_NEAR(right, kLevel * c.gainB, 1.0) << "position " << c.position;
    }
}

// A download preview plays at the output after the mix (the test signal of deck A, faded to the
// crossfader's deck A side), frame by frame from its start, while the mix a recorder takes holds
// only the decks; it ends with its frames, a stale number does not stop a later preview, and
// stopping it silences it at once.
TEST_F(MusicMixerTest, APreviewIsHeardAfterTheMixAndNeverInIt) {
    makeMixer();
    mixer_->initializeAudio();
    mixer_->faderFunction(0.0f);
    std::vector<int16_t> recorded;
    recorded.reserve(8192);
    mixer_->graph()->stop();
    mixer_->graph()->addMixerRenderNotify([&](platform::RenderPhase phase, const platform::AudioTimeStamp&, uint32_t, uint32_t n,
                                              const int16_t* data) {
        if (phase == platform::RenderPhase::PostRender && recorded.size() + 2 * n <= recorded.capacity())
            recorded.insert(recorded.end(), data, data + 2 * n);
    });
    mixer_->graph()->start();
    const int16_t deckA = int16_t(std::lround(kLevel * 0.7));
    auto frames = std::make_shared<std::vector<int16_t>>();
    for (int i = 0; i < 700; ++i) frames->insert(frames->end(), {int16_t(i), int16_t(-i)});
    uint64_t first = mixer_->startPreview(frames);
    EXPECT_NE(first, 0u);
    std::vector<int16_t> out(512 * 2);
    ASSERT_EQ(backend_->pull(512, 512, out.data()), 512u);
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(out[2 * i], deckA + i) << i;
        ASSERT_EQ(out[2 * i + 1], -i) << i;
    }
    EXPECT_EQ(mixer_->previewFramesPlayed(first), 512u);
    ASSERT_EQ(backend_->pull(512, 512, out.data()), 512u);
    EXPECT_EQ(out[2 * 187], deckA + 699);
    EXPECT_EQ(out[2 * 188], deckA) << "the preview's frames have ended";
    EXPECT_EQ(mixer_->previewFramesPlayed(first), 700u);
    for (size_t i = 0; i < recorded.size(); i += 2) ASSERT_EQ(recorded[i], deckA) << "the mix holds the preview at " << i;
    EXPECT_EQ(recorded.size(), 2048u);

    uint64_t second = mixer_->startPreview(frames);
    mixer_->stopPreview(first);  // stale: the later preview goes on
    ASSERT_EQ(backend_->pull(256, 256, out.data()), 256u);
    EXPECT_EQ(out[2 * 100], deckA + 100);
    EXPECT_EQ(mixer_->previewFramesPlayed(first), 0u);
    mixer_->stopPreview(second);
    ASSERT_EQ(backend_->pull(256, 256, out.data()), 256u);
    EXPECT_EQ(out[2 * 100], deckA);
}

TEST_F(MusicMixerTest, AudibilityFollowsTheCrossfaderEnds) {
    makeMixer();
    Channel* a = mixer_->getChannel(0);
    Channel* b = mixer_->getChannel(1);
    a->setPlaying(true);
    b->setPlaying(true);
    struct Case { float position; bool audibleA, audibleB; };
    const Case cases[] = {{0.0f, true, false}, {0.001f, true, true}, {0.999f, true, true}, {1.0f, false, true}};
    for (const auto& c : cases) {
        mixer_->faderFunction(c.position);
        EXPECT_EQ(mixer_->isChannelAudible(0), c.audibleA) << c.position;
        EXPECT_EQ(mixer_->isChannelAudible(1), c.audibleB) << c.position;
    }
    EXPECT_TRUE(mixer_->isChannelAudible(7));
    EXPECT_FALSE(mixer_->isChannelAudible(2));
    a->setPlaying(false);
    b->setPlaying(false);
    EXPECT_FALSE(mixer_->isMixerAudible());
}

TEST_F(MusicMixerTest, UiUpdateEveryFifthCycleAndCueHandOverOf1024FrameCycles) {
    makeMixer();
    mixer_->initializeAudio();
    settle();
    uiUpdates_ = 0;
    std::vector<int> uiCycles, cueCycles;
    std::vector<uint32_t> cueCounts;
    for (int cycle = 1; cycle <= 20; ++cycle) {
        renderCycle(1024);
        settle();
        if (uiUpdates_ > int(uiCycles.size())) uiCycles.push_back(cycle);
        if (uint32_t n = mixer_->takeHeadphoneCueFrames()) {
            cueCycles.push_back(cycle);
            cueCounts.push_back(n);
        }
    }
    // 1024 frames are 23.2 ms: more than 0.1 s has passed at every fifth cycle.
    EXPECT_EQ(uiCycles, (std::vector<int>{1, 6, 11, 16}));
    EXPECT_EQ(cueCycles, (std::vector<int>{4, 8, 12, 16, 20}));
    EXPECT_EQ(cueCounts, std::vector<uint32_t>(5, 4096));
    EXPECT_EQ(mixer_->framesNotYetSentToHeadphones(), 0u);
}

TEST_F(MusicMixerTest, CueHandOverOf1000FrameCyclesCarriesTheRest) {
    makeMixer();
    mixer_->initializeAudio();
    for (int cycle = 1; cycle <= 4; ++cycle) {
        renderCycle(1000);
        EXPECT_EQ(mixer_->takeHeadphoneCueFrames(), 0u) << cycle;
    }
    renderCycle(1000);
    EXPECT_EQ(mixer_->takeHeadphoneCueFrames(), 4000u);
    EXPECT_EQ(mixer_->framesNotYetSentToHeadphones(), 1000u);
    // A new graph starts the count over.
    mixer_->initializeAudio();
    EXPECT_EQ(mixer_->framesNotYetSentToHeadphones(), 0u);
    EXPECT_EQ(mixer_->takeHeadphoneCueFrames(), 0u);
}

TEST_F(MusicMixerTest, StoppedGraphSendsNoInterfaceUpdates) {
    makeMixer();
    mixer_->initializeAudio();
    renderCycle(1024);
    settle();
    EXPECT_EQ(uiUpdates_, 1);
    mixer_->playPauseMixer(false);
    EXPECT_FALSE(mixer_->isMixerRunning());
    std::vector<int16_t> out(1024 * 2);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(backend_->pull(1024, 1024, out.data()), 0u);
        clock_->advance(0.1);
    }
    settle();
    EXPECT_EQ(uiUpdates_, 1);
    mixer_->playPauseMixer(true);
    renderCycle(1024);
    settle();
    EXPECT_EQ(uiUpdates_, 2);
}

TEST_F(MusicMixerTest, FailedSetUpRaisesAndALaterStartRetries) {
    makeMixer(false);
    failNext_ = true;
    try {
        mixer_->initializeAudio();
        FAIL() << "no error raised";
    } catch (const OSStatusError& e) {
        EXPECT_STREQ(OSStatusError::name(), "OSStatus error");
        EXPECT_EQ(std::string(e.what()), "AUGraphInitialize (OSStatus: " + std::to_string(platform::kAudioErrDevice) + " [!dev])");
    }
    EXPECT_FALSE(mixer_->initialized());
    EXPECT_FALSE(mixer_->isMixerRunning());
    EXPECT_FALSE(mixer_->startMixerIfNeeded());
    failNext_ = false;
    EXPECT_TRUE(mixer_->startMixerIfNeeded());
    EXPECT_TRUE(mixer_->initialized());
    EXPECT_TRUE(mixer_->isMixerRunning());
}

TEST_F(MusicMixerTest, MasterVolumeSurvivesAGraphRebuild) {
    makeMixer();
    EXPECT_EQ(mixer_->getMixerMasterVolume(), 0.0f);
    mixer_->setMixerMasterVolume(0.5f);
    mixer_->initializeAudio();
    EXPECT_EQ(mixer_->getMixerMasterVolume(), 0.5f);
    mixer_->faderFunction(0.0f);
    EXPECT_NEAR(renderCycle(256).first, kLevel * 0.7 * 0.5, 1.0);
    mixer_->initializeAudio();
    EXPECT_EQ(mixer_->graph()->outputVolume(), 0.5f);
    EXPECT_EQ(mixer_->audioChannelNumber(), 100);
    EXPECT_EQ(mixer_->audioChannelTitle(), "Music Mixer");
}

TEST_F(MusicMixerTest, ControlNotificationsAreClampedAndBadOnesIgnored) {
    makeMixer();
    mixer_->initializeAudio();
    auto& nc = platform::NotificationCenter::defaultCenter();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    nc.post("crossFaderPositionChangedFromUser", nullptr, Value(Value::Dict{{"value", Value(1.7)}}));
    EXPECT_EQ(mixer_->crossFaderPosition(), 1.0f);
    nc.post("crossFaderPositionChangedFromUser", nullptr, Value(Value::Dict{{"value", Value(nan)}}));
    EXPECT_EQ(mixer_->crossFaderPosition(), 1.0f);
    nc.post("crossFaderPositionChangedFromUser", nullptr, Value(Value::Dict{{"value", Value(0.25)}}));
    EXPECT_EQ(mixer_->crossFaderPosition(), 0.25f);

    // Deck A's volume at position 0.25 re-applies the gains: gB = vB x sqrt(0.5).
    nc.post("volumeControlThumbMoved", nullptr, Value(Value::Dict{{"channel", Value(0)}, {"value", Value(-3.0)}}));
    EXPECT_EQ(mixer_->getChannel(0)->volume(), 0.0f);
    EXPECT_EQ(mixer_->track1PostVolume(), 0.0f);
    EXPECT_NEAR(mixer_->track2PostVolume(), 0.7 * std::sqrt(0.5), 1e-6);
    nc.post("volumeControlThumbMoved", nullptr, Value(Value::Dict{{"channel", Value(100)}, {"value", Value(2.0)}}));
    EXPECT_EQ(mixer_->getMixerMasterVolume(), 1.0f);
    nc.post("volumeControlThumbMoved", nullptr, Value(Value::Dict{{"channel", Value(1)}, {"value", Value(nan)}}));
    EXPECT_EQ(mixer_->getChannel(1)->volume(), 0.7f);
    nc.post("volumeControlThumbMoved", nullptr, Value(Value::Dict{{"channel", Value(7)}, {"value", Value(0.1)}}));
    nc.post("scratchSpeed", nullptr, Value(Value::Dict{{"channel", Value(9)}, {"value", Value(0.5)}}));
    nc.post("scratchSpeed", nullptr, Value(Value::Dict{{"channel", Value(1)}, {"value", Value(7.0)}}));
    EXPECT_EQ(mixer_->getChannel(1)->scratching().speed(), 6.0);
    for (float v : {0.0f, 1.0f, 0.7f}) EXPECT_FALSE(std::isnan(v));
    EXPECT_FALSE(std::isnan(mixer_->track1PostVolume()));
    EXPECT_FALSE(std::isnan(mixer_->track2PostVolume()));
}

TEST_F(MusicMixerTest, ChannelLookupsAndEvents) {
    makeMixer();
    EXPECT_EQ(mixer_->getChannel(5), nullptr);
    EXPECT_EQ(mixer_->getChannel(-1), nullptr);
    EXPECT_EQ(mixer_->getOtherChannel(mixer_->getChannel(2)), nullptr);
    EXPECT_EQ(mixer_->getOtherChannel(mixer_->getChannel(0)), mixer_->getChannel(1));
    EXPECT_EQ(mixer_->targetXFaderPositionForChannel(0), 0.0f);
    EXPECT_EQ(mixer_->targetXFaderPositionForChannel(2), 1.0f);

    mixer_->initializeAudio();
    std::atomic<int> channel{-1}, code{-1};
    std::atomic<bool> onMixerThread{false};
    auto mixerThreadId = std::make_shared<std::thread::id>();
    mixer_->audioTimersThread().perform([mixerThreadId] { *mixerThreadId = std::this_thread::get_id(); }, true);
    platform::NotificationCenter::defaultCenter().addObserver(
        &channel, "notifyOfUpdate", nullptr, [&](const platform::Notification& n) {
            channel = int(n.info("channel")->intOr(-1));
            code = int(n.info("value")->intOr(-1));
            onMixerThread = std::this_thread::get_id() == *mixerThreadId;
        });
    mixer_->onChannelEvent(mixer_->getChannel(1), 6);
    settle();
    platform::NotificationCenter::defaultCenter().removeObserver(&channel);
    EXPECT_EQ(channel, 1);
    EXPECT_EQ(code, 6);
    EXPECT_TRUE(onMixerThread);
}

TEST_F(MusicMixerTest, InterruptionSavesAndRestoresExactlyThePlayStates) {
    makeMixer();
    mixer_->initializeAudio();
    Channel* a = mixer_->getChannel(0);
    Channel* b = mixer_->getChannel(1);
    a->setPlaying(true);
    // Resuming without an interruption changes nothing.
    mixer_->resumeAudioAfterInterruption();
    EXPECT_TRUE(a->playing());
    EXPECT_FALSE(b->playing());

    mixer_->interruptAudio();
    EXPECT_TRUE(mixer_->interrupted());
    EXPECT_FALSE(a->playing());
    EXPECT_FALSE(b->playing());
    EXPECT_FALSE(platform::AudioSession::shared().isActive());
    EXPECT_TRUE(platform::AudioSession::shared().othersNotifiedOnLastDeactivation());
    // The graph keeps running through the interruption.
    EXPECT_TRUE(mixer_->isMixerRunning());

    mixer_->resumeAudioAfterInterruption();
    EXPECT_FALSE(mixer_->interrupted());
    EXPECT_TRUE(a->playing());
    EXPECT_FALSE(b->playing());
    EXPECT_TRUE(platform::AudioSession::shared().isActive());
    EXPECT_EQ(platform::AudioSession::shared().category(), platform::AudioSession::Category::MediaPlayback);
}

TEST_F(MusicMixerTest, RenderPathAllocatesNothing) {
    useChannels_ = true;
    makeMixer();
    mixer_->initializeAudio();
    mixer_->getChannel(0)->setPlaying(true);
    qvtest::RenderAllocationCounter counter;
    for (uint32_t cycle : {1024u, 1000u, 512u, 4096u}) {
        for (int i = 0; i < 20; ++i) {
            renderCycle(cycle);
            mixer_->faderFunction(float(i) / 20.0f);
        }
    }
    settle();
    EXPECT_TRUE(qvtest::renderAllocationHookInstalled());
    EXPECT_EQ(counter.allocations(), 0u);
}

TEST_F(MusicMixerTest, NextAndPreviousTrackGoThroughTheLibraryAndKeepThePlayState) {
    std::vector<std::pair<int, int>> skips;
    skip_ = [&](int channel, int delta) { skips.emplace_back(channel, delta); };
    makeMixer();
    mixer_->transportControl(3, 0);
    mixer_->transportControl(4, 1);
    mixer_->transportControl(3, 2);  // not a deck
    EXPECT_EQ(skips, (std::vector<std::pair<int, int>>{{0, 1}, {1, -1}}));
    EXPECT_FALSE(mixer_->getChannel(0)->playing());
    EXPECT_FALSE(mixer_->getChannel(1)->playing());
}

TEST_F(MusicMixerTest, CueResetsReachTheHeadphonesOnlyWhileConnected) {
    makeMixer();
    RecordingHeadphones link;
    mixer_->setHeadphonesLink([&link] { return &link; });
    mixer_->resetHeadphoneBuffers();
    EXPECT_EQ(link.resetCount(), 0);
    link.connected = true;
    mixer_->resetHeadphoneBuffers();
    EXPECT_EQ(link.resetCount(), 1);

    // A deck that forgets its cue position resets the receiver's queue once.
    Channel* a = mixer_->getChannel(0);
    short frames[64 * 2];
    double date = 0;
    a->getHeadphoneCueingPackets(frames, 64, &date);
    ASSERT_TRUE(a->cueingOnHeadphones());
    a->resetHeadphoneCueingPosition();
    a->resetHeadphoneCueingPosition();
    EXPECT_EQ(link.resetCount(), 2);
    mixer_->setHeadphonesLink({});
}

TEST_F(MusicMixerTest, DecksAnswerWhatTheirVolumeBarsRead) {
    makeMixer();
    for (int n = 0; n < 3; ++n) {
        AudioChannelInfo* info = mixer_->getChannel(n);
        EXPECT_EQ(info->audioChannelNumber(), n);
        EXPECT_EQ(info->audioChannelTitle(), mixer_->getChannel(n)->title());
        EXPECT_FLOAT_EQ(info->audioChannelVolume(), n == 2 ? 1.0f : 0.7f);
        EXPECT_EQ(info->getCurrentLoudness(), 0.0);  // not playing
    }
    AudioChannelInfo* master = mixer_.get();
    EXPECT_EQ(master->audioChannelNumber(), 100);
}

TEST_F(MusicMixerTest, HooksMayBeSwappedWhileTheGraphRenders) {
    makeMixer();
    mixer_->initializeAudio();
    std::atomic<bool> done{false};
    std::thread render([&] {
        for (int i = 0; i < 400; ++i) backend_->pull(512, 512);
        done = true;
    });
    std::atomic<uint64_t> tapped{0};
    int swaps = 0;
    while (!done) {
        mixer_->setRecorderTap([&](const int16_t*, uint32_t n) { tapped += n; });
        mixer_->setAutoMixTest([] {});
        mixer_->setRecorderTap({});
        mixer_->setAutoMixTest({});
        ++swaps;
    }
    render.join();
    EXPECT_GT(swaps, 0);
    // A tap that stays sees every frame.
    tapped = 0;
    mixer_->setRecorderTap([&](const int16_t*, uint32_t n) { tapped += n; });
    for (int i = 0; i < 10; ++i) renderCycle(512);
    EXPECT_EQ(tapped.load(), 5120u);
    mixer_->setRecorderTap({});
}

// A playing deck unloaded (its track deleted from the library: "channelTrackLoaded" without a
// track), or given another track while it plays: the sound it played falls to silence over the
// fade rendered by the render path instead of stepping from its level to nothing, and the load
// is made once the fade is rendered. The track holds one level throughout (a DC of 10000 on both
// sides), so a cut, wherever it falls, is a step of the deck's whole level; the track given in its
// place is a slow sine from nothing, whose largest step between two frames is a few units, and
// which plays on. The handler waits for nothing, so the cycles are rendered here with the
// threads' work done between them: a cycle the reader had not filled yet (zeros) is never taken
// for a cut.
TEST_F(MusicMixerTest, APlayingDeckUnloadedOrGivenAnotherTrackFadesOutOnTheRenderThread) {
    decktest::installProviderFactory();
    const MediaItemPtr level = decktest::fileItem("level"), sine = decktest::fileItem("sine");
    ASSERT_EQ(makeWav("level", "10000"), 0);
    ASSERT_EQ(makeWav("sine", "int(6000 * math.sin(2 * math.pi * 5 * i / 44100))"), 0);
    useChannels_ = true;
    makeMixer();
    mixer_->initializeAudio();
    constexpr size_t kFrames = 512;
    for (bool another : {false, true}) {
        SCOPED_TRACE(another ? "another track given" : "unloaded");
        const MediaItemPtr next = another ? sine : nullptr;
        Channel* a = mixer_->getChannel(0);
        a->loadMediaItem(level);
        ASSERT_TRUE(a->isAudioFileValid());
        a->setPlaybackPositionPercent(0.1);
        a->play(true);
        std::vector<int16_t> out;
        std::vector<int16_t> cycle(kFrames * 2);
        auto renderHere = [&] {
            ASSERT_EQ(backend_->pull(kFrames, kFrames, cycle.data()), kFrames);
            out.insert(out.end(), cycle.begin(), cycle.end());
            settle();
        };
        for (int i = 0; i < 10; ++i) renderHere();
        const int before = std::abs(int(out.back()));
        ASSERT_GT(before, 5000);

        postLoad(0, next);
        EXPECT_EQ(a->mediaItem(), level) << "the load waits for the fade, the main thread does not";
        for (int i = 0; i < 100 && a->mediaItem() != next; ++i) renderHere();
        ASSERT_EQ(a->mediaItem(), next);
        const size_t handledEnd = out.size() / 2;

        // The fade: from the deck's level down to nothing, falling frame by frame (a raised cosine:
        // rounded, two frames may hold the same value).
        size_t f = 10 * kFrames - 1;
        while (f + 1 < handledEnd && out[2 * (f + 1)] == out[2 * f]) ++f;
        const size_t fadeStart = f;
        while (f + 1 < handledEnd && out[2 * (f + 1)] <= out[2 * f] && out[2 * (f + 1)] > 0) ++f;
        ASSERT_LT(f + 1, handledEnd) << "the sound never fell";
        EXPECT_EQ(out[2 * (f + 1)], 0) << "frame " << f + 1;
        EXPECT_GE(f + 1 - fadeStart, size_t(Channel::kStopFadeFrames) * 9 / 10) << "fell over " << f + 1 - fadeStart << " frames";
        int step = 0;
        for (size_t g = 1; g < handledEnd; ++g) step = std::max(step, std::abs(out[2 * g] - out[2 * g - 2]));
        EXPECT_LT(step, before / 100) << "level " << before;

        if (another) {
            // Rendered here until the new track is heard, and 0.1 s (of 0.1 s of a 5 Hz sine) on.
            int heardAt = -1;
            for (int i = 0; i < 400 && heardAt < 0; ++i) {
                renderHere();
                for (size_t k = 0; k < kFrames && heardAt < 0; ++k)
                    if (cycle[2 * k] != 0) heardAt = i;
            }
            ASSERT_GE(heardAt, 0) << "the track given is never heard";
            EXPECT_TRUE(a->playing()) << "a deck given another track plays on";
            for (int i = 0; i < 9; ++i) renderHere();
            int lastMax = 0, lastMin = 0;
            for (size_t g = out.size() / 2 - 4410; g < out.size() / 2; ++g) {
                lastMax = std::max(lastMax, int(out[2 * g]));
                lastMin = std::min(lastMin, int(out[2 * g]));
            }
            EXPECT_GT(lastMax - lastMin, 100) << "the track given is heard";
            for (size_t g = handledEnd; g < out.size() / 2; ++g) step = std::max(step, std::abs(out[2 * g] - out[2 * g - 2]));
            EXPECT_LT(step, before / 100) << "from the fade into the track given";
        } else {
            for (int i = 0; i < 10; ++i) renderHere();
            int loudest = 0;
            for (size_t g = f + 1; g < out.size() / 2; ++g) loudest = std::max(loudest, std::abs(int(out[2 * g])));
            EXPECT_EQ(loudest, 0) << "the deck is silent once unloaded";
        }
        a->play(false);
        settle();
    }
}

// Reads of a file (of the file whose name holds `only`, when given) by any thread but the one
// that made the gate (and the loading thread, when given) wait while the gate is shut.
struct ReadGate {
    explicit ReadGate(std::string onlyFile = "") : only(std::move(onlyFile)) {}
    const std::string only;
    std::mutex m;
    std::condition_variable cv;
    bool shut = false;
    int waiting = 0;
    const std::thread::id owner = std::this_thread::get_id();
    // Set while the deck's reading thread reads: an atomic.
    std::atomic<MixerRunLoopThread*> loader{nullptr};
    void pass(const std::string& path) {
        if (!only.empty() && path.find(only) == std::string::npos) return;
        MixerRunLoopThread* loading = loader.load();
        if (std::this_thread::get_id() == owner || (loading && loading->isCurrentThread())) return;
        std::unique_lock<std::mutex> l(m);
        ++waiting;
        cv.notify_all();
        cv.wait(l, [this] { return !shut; });
        --waiting;
    }
    void set(bool s) {
        {
            std::lock_guard<std::mutex> l(m);
            shut = s;
        }
        cv.notify_all();
    }
};

class GatedFileProvider : public ExtendedAudioFileProvider {
public:
    GatedFileProvider(ReadGate& gate, std::string path) : gate_(gate), path_(std::move(path)) {}
    OSStatus readAudioSampleFrames(uint32_t* ioFrames, int16_t* to16BitBuffer) override {
        gate_.pass(path_);
        return ExtendedAudioFileProvider::readAudioSampleFrames(ioFrames, to16BitBuffer);
    }

private:
    ReadGate& gate_;
    const std::string path_;
};

// Every track's file is read through the gate for as long as the object lives.
struct GatedFiles {
    ReadGate gate;
    explicit GatedFiles(std::string onlyFile = "") : gate(std::move(onlyFile)) {
        MediaItem::setAudioProviderFactory([this](const std::string& path, std::shared_ptr<ChannelAudioProvider>& out) -> int32_t {
            auto p = std::make_shared<GatedFileProvider>(gate, path);
            out = p;
            return p->openFile(path);
        });
    }
    ~GatedFiles() { decktest::installProviderFactory(); }
    GatedFiles(const GatedFiles&) = delete;
    GatedFiles& operator=(const GatedFiles&) = delete;
};

// The main thread's loop keeps turning while a playing deck is given another track: none of its
// turns waits for the render thread's fade nor for the reading thread's seek. The decks read on
// their own threads here. First the render thread is held (no cycle is rendered) while the main
// thread's loop runs until it is idle: the load waits. Then, the fade rendered, the deck's reading
// thread is held inside its read of the new track while the main thread's loop runs until idle:
// the main thread makes the load and leaves the start to the seek's end. Each step that needs
// another thread's part is taken once that thread has done it, the main thread never waiting.
// While the reading thread is held, its pass holds its deck's lock, which the mixer's work thread
// takes too (the loop check of its periodic read wake-up): the test's thread then waits for no
// other thread, as the main thread never does, and only looks at what they did. It once waited
// for the mixer's work thread there (a round of its work), which waited for the deck's lock.
TEST_F(MusicMixerTest, ALoadOntoAPlayingDeckNeverHoldsUpTheMainThread) {
    GatedFiles files("sine");
    ReadGate& gate = files.gate;
    const MediaItemPtr level = decktest::fileItem("level"), sine = decktest::fileItem("sine");
    Channel* a = playLevelOnDeckA(level);
    ASSERT_NE(a, nullptr) << "deck A is heard";
    int peak = 0;

    // The render thread held: the load is asked for and the main thread's loop finds nothing it
    // could do, and does not wait.
    postLoad(0, sine);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(a->stopFadeDone()) << "nothing was rendered";
    EXPECT_EQ(a->mediaItem(), level) << "the load waits for the fade, the main thread does not";

    // The deck's reading thread held in its reads, the fade rendered and said: the mixer's work
    // thread, serving the render thread's request, makes the load itself (nothing of it waits
    // for the main thread) and leaves the start to the seek's end.
    gate.loader = &mixer_->audioTimersThread();
    gate.set(true);
    // (Nothing here may end the test with the gate shut: the reading thread would never leave it.)
    // The fade rendered; the mixer's work thread serves the render thread's request on its own (a
    // busy machine may take a while to run it).
    std::vector<int16_t> cycle(512 * 2);
    for (int i = 0; i < 30000 && a->mediaItem() != sine; ++i) {
        if (!a->stopFadeDone()) {
            EXPECT_EQ(backend_->pull(512, 512, cycle.data()), 512u);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(a->mediaItem(), sine);
    // Half a second more rendered while the new track's first read is held: the mixer's read
    // wake-up comes in it.
    for (int i = 0; i < 44; ++i) EXPECT_EQ(backend_->pull(512, 512, cycle.data()), 512u);
    EXPECT_TRUE(a->seekPending()) << "the new track's first read is not done yet";
    EXPECT_FALSE(a->playing()) << "the deck starts once the seek is done, not before";

    // The reading done: the deck plays the new track. (The mixer's work thread made the load; the
    // gate no longer asks after it, which ends with the mixer.)
    gate.set(false);
    gate.loader = nullptr;
    for (int i = 0; i < 200 && !a->playing(); ++i) settle();
    EXPECT_FALSE(a->seekPending());
    EXPECT_TRUE(a->playing());
    peak = 0;
    for (int i = 0; i < 200 && peak <= 500; ++i) peak = peakOver(1);
    EXPECT_GT(peak, 500) << "the track given is heard";
    a->play(false);
    settle();
    mixer_.reset();
}

// A deck let go while its reading thread is inside the pass that completes a seek (the
// application stopping with a seek under way; the deck's destructor waits for that thread):
// the pass ends quietly. It once asked the deck for a shared owner it no longer had, and the
// thread reported "Deck A read thread: bad_weak_ptr" instead of finishing its pass.
TEST_F(MusicMixerTest, ADeckLetGoWhileItsSeekIsReadEndsThePassQuietly) {
    GatedFiles files;
    ReadGate& gate = files.gate;
    const MediaItemPtr level = decktest::fileItem("level");
    ASSERT_EQ(makeWav("level", "10000"), 0);
    ChannelPtr deck = Channel::initWithChannelNumber(0, nullptr, false);  // with its reading thread
    deck->loadTrack(level);
    for (int i = 0; i < 3000 && deck->seekPending(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(deck->seekPending()) << "the load's own read is done";
    platform::RunLoop::main().runUntilIdle();  // what the load told the screens: nobody else holds the deck

    // The reading thread held inside the seek's read.
    gate.set(true);
    deck->setPlaybackPositionPercent(0.5);
    for (int i = 0; i < 3000; ++i) {
        {
            std::lock_guard<std::mutex> l(gate.m);
            if (gate.waiting > 0) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(deck->seekPending());

    // The last owner lets go (the destructor then waits for the reading thread); once it has,
    // the read goes on and completes the seek.
    ::testing::internal::CaptureStderr();
    const std::weak_ptr<Channel> watch = deck;
    std::thread letGo([&deck] { deck.reset(); });
    for (int i = 0; i < 500 && !watch.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(watch.expired());
    gate.set(false);
    letGo.join();
    platform::RunLoop::main().runUntilIdle();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("read thread"), std::string::npos) << said;
}

// A stopped deck that is heard because it is being scratched, given another track: the old
// track fades out, the fade ends with the load, and scratching the new track is heard.
TEST_F(MusicMixerTest, AScratchOnANewlyLoadedDeckIsHeard) {
    decktest::installProviderFactory();
    const MediaItemPtr level = decktest::fileItem("level"), sine = decktest::fileItem("sine");
    ASSERT_EQ(makeWav("level", "10000"), 0);
    ASSERT_EQ(makeWav("sine", "int(6000 * math.sin(2 * math.pi * 200 * i / 44100))"), 0);
    useChannels_ = true;
    makeMixer();
    mixer_->initializeAudio();
    mixer_->setFaderPosition(0.0f);
    Channel* a = mixer_->getChannel(0);
    a->loadMediaItem(level);
    ASSERT_TRUE(a->isAudioFileValid());
    a->setPlaybackPositionPercent(0.1);
    a->setScratchSpeed(1.0);
    ASSERT_FALSE(a->playing());
    ASSERT_GT(peakOver(20), 5000) << "the scratched deck is heard";
    postLoad(0, sine);
    for (int i = 0; i < 100 && a->mediaItem() != sine; ++i) peakOver(1);  // the fade, then the load
    ASSERT_EQ(a->mediaItem(), sine);
    a->setScratchSpeed(1.0);  // the DJ's hand moves on over the new track
    peakOver(5);              // the new track's first read
    EXPECT_GT(peakOver(20), 3000) << "the scratch on the new track is heard";
    EXPECT_FALSE(a->playing());
}

}  // namespace

// A deck's reading thread asks the mixer's work thread for work while the mixer stops that thread
// (a seek that completes as the application quits): the call finds the thread running, stopped or
// gone, never freed under it.
TEST(MixerRunLoopThreadTest, APerformWhileTheThreadStopsNeverFindsItFreed) {
    for (int round = 0; round < 40; ++round) {
        MixerRunLoopThread thread("perform during stop");
        thread.start();
        std::atomic<bool> asking{true};
        std::atomic<int> asked{0};
        std::thread reader([&] {
            while (asking.load()) {
                thread.perform([] {});
                asked.fetch_add(1);
            }
        });
        while (asked.load() < 5) std::this_thread::yield();
        thread.stop();
        asking.store(false);
        reader.join();
    }
}

namespace {
// A track deleted from the library while a deck's load of it waits for the deck's fade is not
// loaded: the deck is emptied instead (nothing of the deleted track is played).
TEST_F(MusicMixerTest, ATrackDeletedWhileItsLoadWaitsForTheFadeIsNotLoaded) {
    struct Restore {
        ~Restore() { decktest::installProviderFactory(); }
    } restore;
    MediaItem::setAudioProviderFactory([](const std::string& path, std::shared_ptr<ChannelAudioProvider>& out) -> int32_t {
        auto p = std::make_shared<ExtendedAudioFileProvider>();
        out = p;
        return p->openFile(path);
    });
    const MediaItemPtr level = decktest::fileItem("level"), sine = decktest::fileItem("sine");
    Channel* a = playLevelOnDeckA(level);
    ASSERT_NE(a, nullptr) << "deck A is heard";
    postLoad(0, sine);
    platform::RunLoop::main().runUntilIdle();
    ASSERT_EQ(a->mediaItem(), level) << "the load waits for the fade";
    Value info = Value::dict();
    info.set("item", platform::Value(std::static_pointer_cast<platform::Object>(sine)));
    platform::NotificationCenter::defaultCenter().post(platform::Notification{"trackDeleted", nullptr, info});
    std::vector<int16_t> cycle(512 * 2);
    for (int i = 0; i < 20 && a->mediaItem() == level; ++i) {
        ASSERT_EQ(backend_->pull(512, 512, cycle.data()), 512u);
        settle();
    }
    EXPECT_EQ(a->mediaItem(), nullptr) << "the deleted track was loaded";
    mixer_.reset();
}
}  // namespace

// A deck's reading thread asks the mixer's work thread for work while the control thread stops
// that thread, which is still busy with an earlier task: the work is queued for the thread's last
// pass (served before the stop returns), never run on the asking thread beside the busy task.
TEST(MixerRunLoopThreadTest, WorkAskedForDuringTheStopRunsOnTheThreadAfterItsTask) {
    MixerRunLoopThread thread("audio timers");
    thread.start();
    std::mutex m;
    std::condition_variable cv;
    bool release = false, busy = false;
    std::atomic<bool> ranBesideTheTask{false}, ranOnTheThread{false};
    thread.perform([&] {
        std::unique_lock<std::mutex> l(m);
        busy = true;
        cv.notify_all();
        cv.wait(l, [&] { return release; });
        busy = false;
    });
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return busy; });
    }
    std::thread stopper([&] { thread.stop(); });
    // Ordering only: the stop is under way (or about to be) when the reader asks.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::thread reader([&] {
        thread.perform([&] {
            std::lock_guard<std::mutex> l(m);
            if (busy) ranBesideTheTask = true;
            if (thread.isCurrentThread()) ranOnTheThread = true;
        });
    });
    reader.join();
    {
        std::lock_guard<std::mutex> l(m);
        release = true;
    }
    cv.notify_all();
    stopper.join();
    EXPECT_FALSE(ranBesideTheTask.load()) << "mixer-thread work ran on two threads at once";
    EXPECT_TRUE(ranOnTheThread.load());
    EXPECT_FALSE(thread.isRunning());
}

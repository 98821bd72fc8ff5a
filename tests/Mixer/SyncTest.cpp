// Synchronised decks on the offline backend: deck A's click track sounds on the left, deck B's
// on the right, and the beats of each are read off the mixed output, so the tests measure what a
// listener hears rather than the decks' own bookkeeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

#include "AudioUtils/AudioProviderBase.h"
#include "AudioUtils/BufferManager.h"
#include "AudioUtils/MusicMixer.h"
#include "AudioUtils/ProcessingBufferManager.h"
#include "AudioUtils/ReadingBufferManager.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/OfflineAudioBackend.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Mixer/ClickTracks.h"
#include "tests/Mixer/ToneProvider.h"
#include "tests/support/TestSupport.h"
#include "tests/Mixer/OfflineMixerOptions.h"

namespace {

using clicktest::clickItem;
using tonetest::ToneProvider;

constexpr double kToneHz = 437.3;

// Every click track's record (clickItem) opens a ToneProvider of `hz` at `level` on the click
// track's side and of its length instead: the track keeps its beats file.
void installToneProviderFactory(double hz = kToneHz, ToneProvider::Level level = ToneProvider::steady) {
    MediaItem::setAudioProviderFactory([hz, level](const std::string& path, std::shared_ptr<ChannelAudioProvider>& out) -> int32_t {
        const auto pos = path.find("click-");
        if (pos == std::string::npos) return -1;
        char* end = nullptr;
        std::strtoll(path.c_str() + pos + 6, &end, 10);  // the tempo
        const long long side = std::strtoll(end + 1, &end, 10);
        const long long frames = std::strtoll(end + 1, &end, 10);
        out = std::make_shared<ToneProvider>(frames, hz, int(side), level);
        return 0;
    });
}

class SyncTest : public ::testing::Test {
protected:
    static constexpr uint32_t kCycle = 1024;

    void SetUp() override {
        clicktest::installProviderFactory();
        savedStretchDisabled_ = Channel::timeStretchDisabled();
        clock_ = std::make_shared<platform::VirtualClock>(5'000'000'000ull);
        platform::Clock::setShared(clock_);
        platform::AudioSession::shared().resetForTesting();
    }
    void TearDown() override {
        mixer_.reset();
        platform::RunLoop::main().runUntilIdle();
        platform::Clock::setShared(nullptr);
        Channel::setTimeStretchDisabled(savedStretchDisabled_);
    }

    void makeMixer(bool stretching) {
        Channel::setTimeStretchDisabled(!stretching);
        ChannelOptions decks;
        decks.startThreads = false;
        MusicMixer::Options o = decktest::offlineMixerOptions(backend_, decks);
        mixer_ = MusicMixer::create(std::move(o));
        mixer_->initializeAudio();
        mixer_->faderFunction(0.5f);
        a_ = mixer_->getChannel(0);
        b_ = mixer_->getChannel(1);
    }

    // Deck A at 120 BPM and deck B at `bBpm`, its tempo then changed by `bBpmChange`, both playing,
    // B heard on the right; `seconds` of B rendered.
    void playBHeard(bool stretching, double seconds, double bBpm, float bBpmChange = 0.0f) {
        makeMixer(stretching);
        a_->loadTrack(clickItem("a", 60, 120.0, 0));
        b_->loadTrack(clickItem("b", 60, bBpm, 1));
        settle();
        heardB_.clear();
        a_->play(true);
        if (bBpmChange != 0.0f) b_->changeBPM(bBpmChange);
        b_->play(true);
        renderB(seconds);
    }

    // Deck A (120 BPM) and deck B (126 BPM, heard on the right) playing, `seconds` of B rendered.
    void playBOf126Heard(bool stretching, double seconds) { playBHeard(stretching, seconds, 126.0); }

    // Both decks at 120 BPM playing, B (heard on the right) played 6 BPM faster, `seconds` of it
    // rendered. Answers the largest step of B's music in its steady play (after its start).
    int playBFasterHeard(bool stretching, double seconds) {
        playBHeard(stretching, seconds, 120.0, 6.0f);
        return maxStepB(size_t(0.3 * clicktest::kRate), heardB_.size());
    }

    // Lets the mixer's work thread finish the reads the last cycle asked for.
    void settle() { decktest::settleMixerThreads(*mixer_); }

    // Renders whole cycles, feeding both sides to the onset detectors.
    void render(double seconds) {
        std::vector<int16_t> out(size_t(kCycle) * 2);
        int64_t cycles = int64_t(std::ceil(seconds * clicktest::kRate / kCycle));
        for (int64_t i = 0; i < cycles; ++i) {
            ASSERT_EQ(backend_->pull(kCycle, kCycle, out.data()), kCycle);
            left_.feed(out.data(), kCycle);
            right_.feed(out.data(), kCycle);
            frames_ += kCycle;
            settle();
        }
    }

    // Renders whole cycles of `cycle` frames, keeping the right side of the output (deck B's) in
    // heardB_.
    void renderB(double seconds, uint32_t cycle = kCycle) {
        std::vector<int16_t> out(size_t(cycle) * 2);
        for (int64_t i = 0; i < int64_t(std::ceil(seconds * clicktest::kRate / cycle - 1e-9)); ++i) {
            ASSERT_EQ(backend_->pull(cycle, cycle, out.data()), cycle);
            for (uint32_t f = 0; f < cycle; ++f) heardB_.push_back(out[2 * f + 1]);
            settle();
        }
    }
    // The largest step between two neighbouring frames of heardB_ in [begin, end).
    int maxStepB(size_t begin, size_t end) const {
        int step = 0;
        for (size_t i = begin + 1; i < end; ++i) step = std::max(step, std::abs(heardB_[i] - heardB_[i - 1]));
        return step;
    }

    // B's beats against A's from `fromFrame` on, in milliseconds.
    std::vector<double> offsets(int64_t fromFrame) const {
        return clicktest::onsetOffsetsMs(left_.onsets, right_.onsets, fromFrame);
    }
    static size_t countFrom(const std::vector<int64_t>& onsets, int64_t from) {
        return size_t(std::count_if(onsets.begin(), onsets.end(), [&](int64_t x) { return x >= from; }));
    }
    static double maxAbs(const std::vector<double>& v) {
        double m = 0;
        for (double x : v) m = std::max(m, std::fabs(x));
        return m;
    }

    std::shared_ptr<platform::VirtualClock> clock_;
    std::shared_ptr<platform::OfflineAudioBackend> backend_;
    MusicMixerPtr mixer_;
    Channel* a_ = nullptr;
    Channel* b_ = nullptr;
    clicktest::OnsetDetector left_{0}, right_{1};
    std::vector<int16_t> heardB_;
    int64_t frames_ = 0;
    bool savedStretchDisabled_ = true;
};

TEST_F(SyncTest, SyncBarsLocksTheSlaveOnTheMastersBeatsUntilTheMasterStops) {
    makeMixer(true);
    a_->loadTrack(clickItem("a", 300, 120.0, 0));
    b_->loadTrack(clickItem("b", 300, 120.0, 1));
    a_->play(true);
    render(1.3);
    // B somewhere in the middle of a beat of its own.
    b_->setPlaybackPositionPercent(10.2 / b_->mt_totalDuration());
    settle();

    mixer_->syncBars(1);
    EXPECT_TRUE(b_->syncSlave());
    EXPECT_EQ(b_->syncMasterChannel(), a_);
    EXPECT_TRUE(a_->syncOn());
    settle();
    // The seek has completed onto the target: it is the deck's time reference now.
    EXPECT_FALSE(b_->seekPending());
    EXPECT_FALSE(b_->targetTimeReferenceValue().isSet());
    EXPECT_TRUE(b_->syncOn());

    int64_t from = frames_ + int64_t(0.5 * clicktest::kRate);
    render(180.0);
    std::vector<double> d = offsets(from);
    ASSERT_GT(d.size(), 300u);
    EXPECT_LE(maxAbs(d), 3.0) << "first " << d.front() << " ms, last " << d.back() << " ms";
    EXPECT_EQ(countFrom(left_.onsets, from), d.size()) << "every beat of A has one of B beside it";

    // Stopping the master ends the synchronisation of both decks.
    a_->play(false);
    EXPECT_FALSE(a_->syncOn());
    EXPECT_FALSE(b_->syncOn());
    EXPECT_FALSE(b_->syncSlave());
    EXPECT_EQ(b_->syncMasterChannel(), nullptr);
}

// Sync on a heard, playing deck moves its position onto the master's bar: deck B, a steady tone
// on the right side (heard, the crossfader in the middle), synchronised from three places in beats
// of its own, each time onto another point of the tone's wave. The move is crossfaded: no step
// between two of B's frames is much larger than the tone's own (a cut would be a step of up to
// the tone's whole swing).
TEST_F(SyncTest, SyncOfAHeardDeckMakesNoStepAboveTheMusicsOwn) {
    installToneProviderFactory();
    int own = std::numeric_limits<int>::max(), atSync = 0;
    double farthestPhase = 0.0;
    for (double from : {10.37, 20.613, 31.129}) {
        SCOPED_TRACE(from);
        makeMixer(false);
        a_->loadTrack(clickItem("a", 60, 120.0, 0));
        b_->loadTrack(clickItem("b", 60, 120.0, 1));
        a_->play(true);
        b_->play(true);
        std::vector<int16_t>& right = heardB_;
        right.clear();
        renderB(1.3);
        // The tone's own steps: a stretch after B's start and before the seek away from it.
        own = std::min(own, maxStepB(size_t(0.2 * clicktest::kRate), size_t(1.2 * clicktest::kRate)));
        b_->setPlaybackPositionPercent(from / b_->mt_totalDuration());
        settle();
        renderB(0.5);
        const size_t syncedAt = right.size();
        const double before = b_->getPlaybackPositionPercent() * b_->mt_totalDuration();
        mixer_->syncBars(1);
        settle();
        EXPECT_TRUE(b_->syncOn());
        renderB(1.0);
        // How far Sync moved B, in waves of the tone: a whole number would land on the same point.
        const double moved = b_->getPlaybackPositionPercent() * b_->mt_totalDuration() - before -
                             double(right.size() - syncedAt) / clicktest::kRate;
        const double waves = moved * kToneHz;
        farthestPhase = std::max(farthestPhase, std::fabs(waves - std::round(waves)));
        // From the last frame before the Sync on (a jump may fall between two cycles).
        atSync = std::max(atSync, maxStepB(syncedAt - 1, right.size()));
        mixer_.reset();
        platform::RunLoop::main().runUntilIdle();
    }
    EXPECT_GT(farthestPhase, 0.2) << "Sync moved B onto points of the wave where it was";
    ASSERT_GT(own, 100);
    EXPECT_LT(atSync, own * 3 / 2) << "tone " << own;
}

namespace {

// The level of a tone pulsed loud and soft: 50 ms loud (12000), 50 ms soft (1500), joined by
// 3 ms raised-cosine ramps. The music's own steps stay small (the tone's and the ramps'), while a
// cut from one place of it to another (loud to soft) or from silence into it steps far above them.
double pulsedLevel(int64_t frame) { return tonetest::pulsedLevel(frame, 4410, 2205, 12000.0, 1500.0); }

}  // namespace

// What a DJ does to a deck that is heard, on music whose level changes (a tone pulsed loud and
// soft): Sync on a deck of another tempo (its tempo changes and it moves onto the master's bar),
// Play from the middle of the track, and BPM reset of a deck played faster, with time-stretching
// on and off. Deck B is heard on the right, the crossfader in the middle. No step between two of
// B's frames from the command on is much above the largest of the music's own in steady play. Sync
// once stopped and restarted the deck (a cut to silence and back), a start began at full level, and
// a tempo change that came with a move crossfaded from the new place instead of the old one.
TEST_F(SyncTest, CommandsOnAHeardDeckMakeNoStepAboveTheMusicsOwn) {
    installToneProviderFactory(311.1, pulsedLevel);
    enum Command { kSync, kPlay, kResetBPM };
    struct Case {
        const char* what;
        Command command;
        bool stretching;
    } cases[] = {
        {"Sync, stretching off", kSync, false}, {"Sync, stretching on", kSync, true},
        {"Play, stretching off", kPlay, false}, {"Play, stretching on", kPlay, true},
        {"BPM reset, stretching off", kResetBPM, false}, {"BPM reset, stretching on", kResetBPM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeMixer(c.stretching);
        a_->loadTrack(clickItem("a", 60, 120.0, 0));
        b_->loadTrack(clickItem("b", 60, 126.0, 1));
        settle();
        std::vector<int16_t>& right = heardB_;
        right.clear();
        a_->play(true);
        if (c.command == kResetBPM) b_->changeBPM(6.0f);
        b_->play(true);
        renderB(1.5);
        // The music's own steps in steady play (after the start, before the command).
        const int own = maxStepB(size_t(0.3 * clicktest::kRate), right.size());
        if (c.command == kPlay) {
            b_->play(false);
            renderB(0.3);
            b_->setPlaybackPositionPercent(20.0113 / b_->mt_totalDuration());
            settle();
            renderB(0.3);
        }
        const size_t at = right.size();
        switch (c.command) {
            case kSync: mixer_->syncBPM(1); break;
            case kPlay: b_->play(true); break;
            case kResetBPM: mixer_->resetBPMForChannel(1); break;
        }
        settle();
        renderB(1.5);
        if (c.command == kSync) {
            EXPECT_TRUE(b_->syncOn());
            EXPECT_NEAR(b_->getCurrentBPM(), 120.0f, 0.01f);
        }
        if (c.command == kResetBPM) {
            EXPECT_EQ(b_->tempo(), 100.0f);
        }
        EXPECT_TRUE(b_->playing());
        ASSERT_GT(own, 300);
        // From the last frame before the command (a change may fall between two cycles).
        EXPECT_LT(maxStepB(at - 1, right.size()), own * 3 / 2) << "own " << own;
        // The deck is heard after the command: no run of silence.
        EXPECT_GT(maxStepB(right.size() - size_t(0.2 * clicktest::kRate), right.size()), own / 2);
        mixer_.reset();
        platform::RunLoop::main().runUntilIdle();
    }
}

// The level (RMS) of the quietest 5 ms of heardB_ in [begin, end), in steps of 1 ms.
double quietestB(const std::vector<int16_t>& heard, size_t begin, size_t end) {
    double q = std::numeric_limits<double>::max();
    for (size_t i = begin; i + 220 <= end; i += 44) {
        double sum = 0.0;
        for (size_t k = 0; k < 220; ++k) sum += double(heard[i + k]) * double(heard[i + k]);
        q = std::min(q, std::sqrt(sum / 220.0));
    }
    return q;
}

// Sync on a heard deck of another tempo, time-stretching on, from places a little apart in its
// beat (its move onto the master's bar lands on other points of the tone's wave each time): no
// 5 ms of what B plays from the Sync on is less than half as loud as the quietest 5 ms of its
// steady play, and no step is much above the music's own. The tempo change's stream change once
// crossfaded from the old place into the new one over its whole 50 ms, and where the tone stood
// in opposite phase at the two places the two cancelled. (With stretching off the new stream is
// pitched 5 % higher, and the two pitches of a pure tone beat in any crossfade of them: not
// measured here.)
TEST_F(SyncTest, SyncWithStretchingDoesNotCancelTheMusicWhereItMoves) {
    installToneProviderFactory(311.1, pulsedLevel);
    for (double at : {1.5, 1.61, 1.93, 2.33}) {
        SCOPED_TRACE(at);
        playBOf126Heard(true, at);
        const size_t steady = size_t(0.3 * clicktest::kRate);
        const int own = maxStepB(steady, heardB_.size());
        const double soft = quietestB(heardB_, steady, heardB_.size());
        const size_t from = heardB_.size();
        mixer_->syncBPM(1);
        settle();
        renderB(1.0);
        EXPECT_TRUE(b_->syncOn());
        ASSERT_GT(soft, 300.0);
        EXPECT_GT(quietestB(heardB_, from, heardB_.size()), soft / 2) << "own quietest " << soft;
        EXPECT_LT(maxStepB(from - 1, heardB_.size()), own * 3 / 2) << "own " << own;
        mixer_.reset();
        platform::RunLoop::main().runUntilIdle();
    }
}

TEST_F(SyncTest, SlaveRecoversItsBeatAfterAudioWentMissing) {
    makeMixer(true);
    a_->loadTrack(clickItem("a", 300, 120.0, 0));
    b_->loadTrack(clickItem("b", 300, 120.0, 1));
    a_->play(true);
    render(1.3);
    mixer_->syncBars(1);
    settle();
    render(5.0);

    // The slave's buffers are gone and the mixer's work thread (which would read them again)
    // is held up for 200 ms of audio: the slave renders silence and its play position stalls.
    qvtest::HeldThread held([&](auto call) { mixer_->audioTimersThread().perform(std::move(call)); });
    b_->bufferManagerForPacketFetching()->reset();
    std::vector<int16_t> out(size_t(kCycle) * 2);
    for (int i = 0; i < int(0.2 * clicktest::kRate / kCycle); ++i) {
        ASSERT_EQ(backend_->pull(kCycle, kCycle, out.data()), kCycle);
        left_.feed(out.data(), kCycle);
        right_.feed(out.data(), kCycle);
        frames_ += kCycle;
    }
    held.release();
    settle();

    int64_t from = frames_ + int64_t(0.3 * clicktest::kRate);
    render(20.0);
    std::vector<double> d = offsets(from);
    EXPECT_EQ(countFrom(left_.onsets, from), d.size()) << "the slave sounds on every beat again";
    EXPECT_LE(maxAbs(d), 3.0) << "first " << d.front() << " ms, last " << d.back() << " ms";
}

TEST_F(SyncTest, AutoMixCueingWithoutASourceTempoSeeksTheReceiverToTheStart) {
    makeMixer(true);
    auto source = clickItem("a", 60, 120.0, 0);
    source->setBpm(std::nullopt);
    a_->loadTrack(source);
    b_->loadTrack(clickItem("b", 60, 126.0, 1));
    b_->setPlaybackPositionPercent(0.5);
    a_->play(true);
    render(1.0);
    const double sourceTime = a_->currTime();
    EXPECT_DOUBLE_EQ(b_->cueForAutoMixWithChannel(*a_, std::nullopt, true), sourceTime);
    settle();
    EXPECT_EQ(b_->getPlaybackPositionPercent(), 0.0);
    EXPECT_FLOAT_EQ(b_->tempo(), 100.0f);  // nothing to match
    EXPECT_FALSE(b_->syncSlave());
}

// Where in its bar a deck is: 0 on its downbeat, up to 1 just before the next (its beats file
// puts a downbeat at time 0 and one every four beats).
double barPhase(Channel& deck, double bpm) {
    const double bar = 4.0 * 60.0 / bpm;
    const double t = deck.getPlaybackPositionPercent() * deck.ot_totalDuration();
    return std::fmod(t, bar) / bar;
}

class SyncAutoMixCueTest : public SyncTest, public ::testing::WithParamInterface<double> {};

// An auto-mix with tempo match cued at a point of the source's bar (the case's seconds into a
// 120 BPM track: on its downbeat, mid-beat on each of its beats): the receiver (126 BPM) is put
// as far into its bar as the source is into its own, so that its downbeats fall on the source's
// downbeats, and every beat it plays lands on one of the source's.
TEST_P(SyncAutoMixCueTest, AutoMixCueingWithTempoMatchPutsTheReceiversBarOnTheSourcesBar) {
    makeMixer(true);
    a_->loadTrack(clickItem("a", 300, 120.0, 0));
    b_->loadTrack(clickItem("b", 300, 126.0, 1));
    a_->play(true);
    render(GetParam());

    b_->cueForAutoMixWithChannel(*a_, std::nullopt, true);
    EXPECT_FLOAT_EQ(b_->getCurrentBPM(), a_->getCurrentBPM());
    EXPECT_TRUE(b_->syncSlave());
    settle();
    b_->play(true);
    int64_t from = frames_ + int64_t(0.5 * clicktest::kRate);
    render(6.0);
    std::vector<double> d = offsets(from);
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(countFrom(left_.onsets, from), d.size());
    EXPECT_LE(maxAbs(d), 5.0) << "first " << d.front() << " ms, last " << d.back() << " ms";
    // B's very first beat heard already falls on one of A's.
    ASSERT_FALSE(right_.onsets.empty());
    EXPECT_EQ(clicktest::onsetOffsetsMs(left_.onsets, {right_.onsets.front()}, 0, 220).size(), 1u);
    // The bars line up: both decks the same share into their bars (a beat apart would be 0.25).
    double apart = std::fabs(barPhase(*b_, 126.0) - barPhase(*a_, 120.0));
    EXPECT_LT(std::min(apart, 1.0 - apart), 0.02) << "A " << barPhase(*a_, 120.0) << ", B " << barPhase(*b_, 126.0);
}

INSTANTIATE_TEST_SUITE_P(SourceSeconds, SyncAutoMixCueTest, ::testing::Values(2.05, 3.2, 4.3, 4.85, 5.7, 6.9),
                         [](const auto& info) { return "At" + std::to_string(std::lround(info.param * 100)) + "cs"; });

// A library record made before the track's length was measured knows a length a little longer
// than the audio the deck plays (an MP3's container counted its encoder delay and padding). Its
// grid's positions, fractions of that length, fall early by the same fraction; late in the
// source the receiver must still land on the source's beat, placed by the beats' times.
TEST_F(SyncTest, AutoMixCueingLateInTheSourceHoldsWhenTheLibraryKnowsALongerLength) {
    makeMixer(true);
    MediaItemPtr source = clickItem("a", 60, 120.0, 0);
    MediaItemPtr receiver = clickItem("b", 60, 126.0, 1);
    // 0.4 s over a minute: below what a deck's load corrects (a cut-off file), yet 330 ms at 50 s.
    source->setDuration(source->duration() + 0.4);
    receiver->setDuration(receiver->duration() + 0.4);
    a_->loadTrack(source);
    b_->loadTrack(receiver);
    a_->play(true);
    render(50.2);

    b_->cueForAutoMixWithChannel(*a_, std::nullopt, true);
    settle();
    b_->play(true);
    int64_t from = frames_ + int64_t(0.5 * clicktest::kRate);
    render(6.0);
    std::vector<double> d = offsets(from);
    ASSERT_GE(d.size(), 8u);
    EXPECT_EQ(countFrom(left_.onsets, from), d.size());
    EXPECT_LE(maxAbs(d), 5.0) << "first " << d.front() << " ms, last " << d.back() << " ms";
}

struct TempoMatchCase {
    bool stretching;
    double toleranceMs;
};

class SyncTempoMatchTest : public SyncTest, public ::testing::WithParamInterface<TempoMatchCase> {};

TEST_P(SyncTempoMatchTest, TempoMatchedDecksStayOnTheBeat) {
    const TempoMatchCase c = GetParam();
    makeMixer(c.stretching);
    a_->loadTrack(clickItem("a", 300, 120.0, 0));
    b_->loadTrack(clickItem("b", 300, 126.0, 1));
    ASSERT_TRUE(b_->canTempoMatch(*a_));
    a_->play(true);
    render(2.1);

    mixer_->syncBPM(1);
    EXPECT_FLOAT_EQ(b_->getCurrentBPM(), 120.0f);
    EXPECT_TRUE(b_->playing());
    settle();
    EXPECT_TRUE(b_->syncOn());

    int64_t from = frames_ + int64_t(1.0 * clicktest::kRate);
    render(180.0);
    std::vector<double> d = offsets(from);
    ASSERT_GT(d.size(), 300u);
    double mean = std::accumulate(d.begin(), d.end(), 0.0) / double(d.size());
    EXPECT_LE(maxAbs(d), c.toleranceMs) << "mean " << mean << " ms, first " << d.front() << " ms, last " << d.back()
                                        << " ms";
    // No drift: the last minute sits where the first one did.
    size_t third = d.size() / 3;
    double early = std::accumulate(d.begin(), d.begin() + third, 0.0) / double(third);
    double late = std::accumulate(d.end() - third, d.end(), 0.0) / double(third);
    EXPECT_NEAR(late, early, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Stretching, SyncTempoMatchTest,
                         ::testing::Values(TempoMatchCase{false, 3.0}, TempoMatchCase{true, 5.0}),
                         [](const auto& info) { return info.param.stretching ? "StretchingOn" : "StretchingOff"; });

}  // namespace

// Sync while the output runs late (a busy machine held its thread; it renders the cycles it owes
// back to back, each stamped with the time it plays, so the host clock stands ahead of them):
// with stretching on and off, no step in what B plays from the Sync on is much above the music's
// own, and nothing falls silent (a tempo change's crossfade of two streams may dip a pure tone to
// about a third of its quietest: that is no silence). The move and the reading were counted on
// the host clock, ahead of the output: the deck jumped back onto its reference at the output's
// time, before anything the pass had read, and fell silent.
TEST_F(SyncTest, SyncWhileTheOutputRunsLateMakesNoStep) {
    installToneProviderFactory(311.1, pulsedLevel);
    for (bool stretching : {false, true})
        for (double late : {0.03, 0.1, 0.3, 0.8}) {
            SCOPED_TRACE(std::string(stretching ? "stretching on, " : "stretching off, ") + std::to_string(late));
            playBOf126Heard(stretching, 1.5);
            const size_t steady = size_t(0.3 * clicktest::kRate);
            const int own = maxStepB(steady, heardB_.size());
            const double soft = quietestB(heardB_, steady, heardB_.size());
            const size_t from = heardB_.size();
            clock_->advance(late);
            mixer_->syncBPM(1);
            settle();
            renderB(1.5);
            EXPECT_TRUE(b_->syncOn());
            EXPECT_GT(quietestB(heardB_, from, heardB_.size()), soft / 4) << "own quietest " << soft;
            EXPECT_LT(maxStepB(from - 1, heardB_.size()), own * 3 / 2) << "own " << own;
            mixer_.reset();
            platform::RunLoop::main().runUntilIdle();
        }
}

// BPM reset of a deck played faster with time-stretching off, where the reading passes come
// often (a busy read thread catching up, a DJ's other commands): the pass after the reset found
// the deck's pitch (with stretching off, the tempo's own) still raised, made a stream of the
// track at its own speed through the stretcher, and the next pass switched to the plain track
// while the first change still crossfaded, dropping the stream it faded out of at whatever level
// it had reached: a step. No step in what B plays from the reset on is much above the music's own.
TEST_F(SyncTest, BPMResetWithStretchingOffChangesStreamsOnce) {
    installToneProviderFactory(311.1, pulsedLevel);
    int own = std::numeric_limits<int>::max(), atReset = 0;
    // From places a little apart in the tone's beat, so that the two streams stand in other phases
    // where the second change comes.
    for (double at : {1.5, 1.5037, 1.5071, 1.5113, 1.5149}) {
        SCOPED_TRACE(at);
        own = std::min(own, playBFasterHeard(false, at));
        const size_t from = heardB_.size();
        mixer_->resetBPMForChannel(1);
        settle();
        for (int k = 0; k < 40; ++k) {
            renderB(double(kCycle) / clicktest::kRate);
            b_->signalFileRead(true);
            settle();
        }
        EXPECT_EQ(b_->tempo(), 100.0f);
        EXPECT_EQ(b_->bufferManagerForPacketFetching(), static_cast<BufferManager*>(&b_->rawAudioBufferManager()))
            << "the plain track plays";
        atReset = std::max(atReset, maxStepB(from - 1, heardB_.size()));
        mixer_.reset();
        platform::RunLoop::main().runUntilIdle();
    }
    ASSERT_GT(own, 300);
    EXPECT_LT(atReset, own * 3 / 2) << "own " << own;
}

// Sync on a heard deck whose old stream cannot go on through the tempo change's crossfade (on a
// busy machine its set was read less far ahead than the change and the move need; here the set is
// emptied as the change begins), from places a little apart in its beat: no step in what B plays
// from the Sync on is much above the music's own. The crossfade once ended at the first frame the
// old stream lacked, and the mix stepped from the two streams' blend to the new stream alone.
TEST_F(SyncTest, SyncWhoseOldStreamRunsOutMakesNoStep) {
    installToneProviderFactory(311.1, pulsedLevel);
    int own = std::numeric_limits<int>::max(), atSync = 0;
    for (double at : {1.5, 1.61, 1.93, 2.33}) {
        SCOPED_TRACE(at);
        own = std::min(own, playBFasterHeard(true, at));
        BufferManager* old = b_->currentStretchedAudioBufferManager();
        ASSERT_EQ(b_->bufferManagerForPacketFetching(), old);
        const size_t from = heardB_.size();
        mixer_->syncBPM(1);
        settle();
        ASSERT_TRUE(b_->inCrossFade());
        ASSERT_NE(b_->bufferManagerForPacketFetching(), old);
        old->reset();
        renderB(1.0);
        EXPECT_TRUE(b_->syncOn());
        EXPECT_GT(maxStepB(heardB_.size() - size_t(0.2 * clicktest::kRate), heardB_.size()), own / 2) << "B is heard";
        atSync = std::max(atSync, maxStepB(from - 1, heardB_.size()));
        mixer_.reset();
        platform::RunLoop::main().runUntilIdle();
    }
    ASSERT_GT(own, 300);
    EXPECT_LT(atSync, own * 3 / 2) << "own " << own;
}

namespace {

// The longest run of frames of `heard` in [begin, end) that are exactly silent: missing audio
// renders silence, which no part of a sounding tone (even two streams of it crossfaded against
// each other) holds for more than a frame or two.
size_t longestSilentRun(const std::vector<int16_t>& heard, size_t begin, size_t end) {
    size_t longest = 0, run = 0;
    for (size_t i = begin; i < end; ++i) {
        run = heard[i] == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// Tempo changes and seeks on deck B while it is heard, on the tone pulsed loud and soft.
class HeardTempoTest : public SyncTest {
protected:
    void SetUp() override {
        SyncTest::SetUp();
        installToneProviderFactory(311.1, pulsedLevel);
    }
    // Both decks loaded (B at `tempo` percent) and playing, `seconds` of B heard in cycles of
    // `cycle` frames. Answers the largest step of B's music in its steady play (after its start).
    int playBothDecks(bool stretching, float tempo, uint32_t cycle, double seconds = 1.5) {
        makeMixer(stretching);
        a_->loadTrack(clickItem("a", 60, 120.0, 0));
        b_->loadTrack(clickItem("b", 60, 120.0, 1));
        if (tempo != 100.0f) {
            EXPECT_TRUE(b_->changeTempo(tempo - 100.0f));
        }
        settle();
        heardB_.clear();
        a_->play(true);
        b_->play(true);
        renderB(seconds, cycle);
        return maxStepB(size_t(0.3 * clicktest::kRate), heardB_.size());
    }
    // From the frame before `from` on: no step much above the music's own, no run of silence, no
    // cycle that missed audio. Then the mixer goes.
    void expectNoStepNorGapFrom(size_t from, int own) {
        ASSERT_GT(own, 300);
        EXPECT_LT(maxStepB(from - 1, heardB_.size()), own * 3 / 2) << "own " << own;
        EXPECT_LT(longestSilentRun(heardB_, from, heardB_.size()), 16u);
        EXPECT_EQ(b_->shortReadCycles(), 0u);
        mixer_.reset();
        platform::RunLoop::main().runUntilIdle();
    }
};

}  // namespace

// A DJ dragging deck B's tempo or pitch slider while B is heard: a small change every 6 to 17 ms
// for a second, up and then down, on music whose level changes (the tone pulsed loud and soft),
// with stretching on and off. Every change starts a new stream that the old one crossfades into
// over 50 ms, so most changes land while the last one's crossfade still runs. No step between
// two of B's frames from the first change on is much above the music's own in steady play, no
// cycle misses audio, and the deck ends at the slider's last value. A change that came during a
// crossfade once reset the stream being faded out, or restarted the fade, at whatever level the
// fade had reached. (The level is not measured: two stretched runs of a pure tone, each placed
// by the stretcher on its own, may stand in any phase to each other and partly cancel while
// they are crossfaded.)
TEST_F(HeardTempoTest, DraggingTheTempoOrPitchOfAHeardDeckMakesNoStep) {
    enum Slider { kTempo, kPitch };
    struct Case {
        const char* what;
        Slider slider;
        bool stretching;
    } cases[] = {
        {"tempo, stretching off", kTempo, false},
        {"tempo, stretching on", kTempo, true},
        {"pitch, stretching on", kPitch, true},
    };
    constexpr uint32_t kSmallCycle = 256;  // 5.8 ms
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int own = playBothDecks(c.stretching, 100.0f, kSmallCycle);
        const size_t from = heardB_.size();
        // About a second: 90 changes of one or two slider steps, 1 to 3 small cycles apart, as
        // the vertical fader sends them (a tempo scale, a pitch in semitones).
        double value = c.slider == kTempo ? 1.0 : 0.0;
        for (int i = 0; i < 90; ++i) {
            value += (i < 45 ? 1.0 : -1.0) * (c.slider == kTempo ? 0.001 : 0.03) * double(1 + i % 2);
            if (c.slider == kTempo)
                ASSERT_TRUE(b_->setTempoToScale(value));
            else
                b_->setPitch(float(value));
            settle();
            renderB(double((1 + i % 3) * kSmallCycle) / clicktest::kRate, kSmallCycle);
        }
        renderB(1.0, kSmallCycle);
        if (c.slider == kTempo)
            EXPECT_NEAR(b_->tempo(), value * 100.0, 1e-3);
        else
            EXPECT_NEAR(b_->pitch(), value, 1e-4);
        // The last change is heard: the stream played is the one made at the slider's last value.
        EXPECT_FALSE(b_->swapStretchBuffersRequested());
        EXPECT_NEAR(b_->bufferManagerForPacketFetching()->processedAudioSpeedFactor(), b_->tempoScale(), 1e-6);
        expectNoStepNorGapFrom(from, own);
    }
}

// A seek of a heard deck 20, 50 and 80 ms after a tempo change (while the change's crossfade
// runs, as it ends, and after it), from normal tempo (the stream faded out is the raw audio,
// which is read at the new place too) and from another tempo (a stretched run that holds only
// the audio around where it was), with stretching on and off: no step above the music's own, no
// cycle missing audio, and the deck plays on from the place it was sent to at the new tempo. The
// old stream's fade once ended at once where it had nothing at the new place.
TEST_F(HeardTempoTest, ASeekRightAfterATempoChangeMakesNoStep) {
    constexpr uint32_t kMsCycle = 441;  // 10 ms
    for (bool stretching : {false, true})
        for (float startTempo : {100.0f, 102.0f})
            for (int afterMs : {20, 50, 80}) {
                SCOPED_TRACE(std::string(stretching ? "stretching on, " : "stretching off, ") + "from " +
                             std::to_string(int(startTempo)) + " %, " + std::to_string(afterMs) + " ms");
                const int own = playBothDecks(stretching, startTempo, kMsCycle);
                const size_t from = heardB_.size();
                ASSERT_TRUE(b_->changeTempo(3.0f));
                settle();
                renderB(afterMs / 1000.0, kMsCycle);
                b_->setPlaybackPositionPercent(20.0113 / b_->ot_totalDuration());
                settle();
                const size_t seekAt = heardB_.size();
                renderB(1.0, kMsCycle);
                // The position runs in track time: the frames heard since the seek at the new tempo.
                const double played = double(heardB_.size() - seekAt) / clicktest::kRate * b_->tempoScale();
                EXPECT_NEAR(b_->currentPacketFetchPosition() * b_->ot_totalDuration(), 20.0113 + played, 0.01);
                EXPECT_NEAR(b_->bufferManagerForPacketFetching()->processedAudioSpeedFactor(), b_->tempoScale(), 1e-6);
                expectNoStepNorGapFrom(from, own);
            }
}

// A seek while a tempo change waits for the last one's crossfade (two changes 10 ms apart, the
// seek 10 ms later, backwards and forwards), with stretching on and off: the deck plays the new
// place at the latest tempo, without a step, a silent run or a cycle missing audio. The waiting
// change's run starts where playback is when it is made, not where it was when the change was
// asked for (before a seek backwards, that run held nothing at the play position).
TEST_F(HeardTempoTest, ASeekWhileATempoChangeWaitsMakesNoStep) {
    constexpr uint32_t kMsCycle = 441;  // 10 ms
    for (bool stretching : {false, true})
        for (double to : {3.3113, 40.0113}) {
            SCOPED_TRACE(std::string(stretching ? "stretching on, " : "stretching off, ") + "to " + std::to_string(to));
            const int own = playBothDecks(stretching, 102.0f, kMsCycle, 12.0);
            const size_t from = heardB_.size();
            ASSERT_TRUE(b_->changeTempo(3.0f));
            settle();
            renderB(0.01, kMsCycle);
            ASSERT_TRUE(b_->changeTempo(1.0f));
            settle();
            ASSERT_TRUE(b_->inCrossFade());
            ASSERT_TRUE(b_->swapStretchBuffersRequested()) << "the second change waits for the first one's fade";
            renderB(0.01, kMsCycle);
            b_->setPlaybackPositionPercent(to / b_->ot_totalDuration());
            settle();
            const size_t seekAt = heardB_.size();
            renderB(1.0, kMsCycle);
            EXPECT_FLOAT_EQ(b_->tempo(), 106.0f);
            EXPECT_FALSE(b_->swapStretchBuffersRequested());
            EXPECT_NEAR(b_->bufferManagerForPacketFetching()->processedAudioSpeedFactor(), 1.06, 1e-6);
            // In track time: at 105 % until the waiting change is heard 30 to 40 ms after the
            // seek, then at 106 %.
            const double played = double(heardB_.size() - seekAt) / clicktest::kRate * 1.06;
            EXPECT_NEAR(b_->currentPacketFetchPosition() * b_->ot_totalDuration(), to + played, 0.01);
            expectNoStepNorGapFrom(from, own);
        }
}

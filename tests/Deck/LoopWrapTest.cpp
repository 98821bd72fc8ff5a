// Loop wraps at a loop end that lies between two frames: a beat-length loop at most tempos.
// Every rendered frame is checked against the ideal continuous play position, so a frame lost
// (or doubled) at a wrap, a drift of the cycles against the loop's length, or a jump back onto
// a time reference shows as a wrong frame.
#include <gtest/gtest.h>

#include <cmath>

#include <deque>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Deck/DeckTestSupport.h"
#include "tests/Deck/fakes/FakeSoundTouch.h"

using namespace decktest;

namespace {

constexpr int64_t kTrackFrames = 20 * 44100;
// Four beats at 123 BPM: 86048.78... frames. The loop starts a third of the way into a frame.
constexpr double kLoopFrames = 4.0 * 60.0 / 123.0 * 44100.0;
constexpr double kLoopStartFrames = 88200.37;
constexpr int kCycles = 24;

class LoopWrapTest : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        // The reading pass evaluates a time reference at the clock's time: the clock follows
        // the rendered frames.
        clock = std::make_shared<platform::VirtualClock>(kHost0);
        platform::Clock::setShared(clock);
        installProviderFactory();
        Channel::setTimeStretchDisabled(true);
        deck = Channel::initWithChannelNumber(0, &mixer, true, inlineOptions());
        mixer.channels[0] = deck.get();
        deck->loadMediaItem(syntheticItem(kTrackFrames));
        deck->play(true);
        ASSERT_TRUE(deck->createLoopFromPosition(kLoopStartFrames / kTrackFrames,
                                                 (kLoopStartFrames + kLoopFrames) / kTrackFrames));
        deck->setPlaybackPositionPercent(kLoopStartFrames / kTrackFrames, true, false);
        deck->readFromFileIfNecessaryOrForced(false);
    }
    void TearDown() override {
        deck.reset();
        platform::RunLoop::main().runUntilIdle();
        platform::Clock::setShared(nullptr);
    }

    // Renders cycle by cycle, the clock moving on with the frames.
    std::vector<short> render(OfflineRenderer& r, uint64_t frames) {
        std::vector<short> out;
        out.reserve(frames * 2);
        for (uint64_t done = 0; done < frames;) {
            uint32_t n = uint32_t(std::min<uint64_t>(GetParam(), frames - done));
            auto part = r.render(n, n);
            out.insert(out.end(), part.begin(), part.end());
            done += n;
            clock->advanceNs(r.hostTime() - clock->hostTime());
        }
        return out;
    }

    static int64_t frameAt(const std::vector<short>& v, size_t i) { return SyntheticProvider::frameOf(&v[2 * i]); }

    // Every output frame j plays the ideal position loop start + j, less the loop's length once
    // per completed cycle. Positions within 1e-3 frame of a frame boundary may name either frame.
    static void expectIdealFrames(const std::vector<short>& out) {
        int wrong = 0;
        for (size_t j = 0; j < out.size() / 2 && wrong < 5; ++j) {
            double cycles = std::floor(double(j) / kLoopFrames);
            double q = kLoopStartFrames + double(j) - cycles * kLoopFrames;
            int64_t want = int64_t(std::floor(q));
            int64_t got = frameAt(out, j);
            bool nearBoundary = std::fabs(q - std::round(q)) < 1e-3;
            bool ok = got == want || (nearBoundary && got == int64_t(std::round(q)) - (got < want ? 1 : 0));
            if (!ok) {
                ++wrong;
                ADD_FAILURE() << "output frame " << j << " (loop cycle " << cycles << ") plays track frame " << got
                              << ", ideal position " << q;
            }
        }
    }

    // The output indexes at which a new loop cycle begins (the track frame goes backwards).
    static std::vector<size_t> wrapIndexes(const std::vector<short>& out) {
        std::vector<size_t> w;
        for (size_t j = 1; j < out.size() / 2; ++j)
            if (frameAt(out, j) < frameAt(out, j - 1)) w.push_back(j);
        return w;
    }

    static constexpr uint64_t kHost0 = 5'000'000'000ull;
    std::shared_ptr<platform::VirtualClock> clock;
    FakeMixer mixer;
    ChannelPtr deck;
};

TEST_P(LoopWrapTest, CyclesAverageTheLoopLengthAndJoinWithoutALostFrame) {
    OfflineRenderer r(*deck, kHost0);
    auto out = render(r, uint64_t(kCycles * kLoopFrames));
    expectIdealFrames(out);
    std::vector<size_t> wraps = wrapIndexes(out);
    ASSERT_EQ(wraps.size(), size_t(kCycles - 1));
    // The k-th cycle starts at the first output frame at or after k loop lengths: no drift.
    for (size_t k = 0; k < wraps.size(); ++k) EXPECT_EQ(wraps[k], size_t(std::ceil(double(k + 1) * kLoopFrames)));
    // Across every join the track jumps back by the loop's length, to within the frame grid.
    for (size_t j : wraps) {
        double jump = double(frameAt(out, j) - frameAt(out, j - 1) - 1);
        EXPECT_LT(std::fabs(jump + kLoopFrames), 1.0) << "at output frame " << j;
    }
}

TEST_P(LoopWrapTest, StaysOnATimeReferenceAlignedToTheLoop) {
    const uint64_t host0 = kHost0;
    const double length = deck->mt_totalDuration();
    ChannelAudioTimeReference ref;
    ref.hostTimeStamp = host0;
    ref.trackPosition = kLoopStartFrames / kTrackFrames;
    ref.trackPositionTime = ref.trackPosition * length;
    deck->setTimeReferenceValue(ref);

    OfflineRenderer r(*deck, host0);
    auto out = render(r, uint64_t(kCycles * kLoopFrames));
    // A jump back onto the reference would replay or skip audio: every frame is still ideal.
    expectIdealFrames(out);
    // The reference counted the same cycles as the audio did.
    ChannelAudioTimeReference now = deck->timeReferenceValue();
    double anchorFrames = double(now.hostTimeStamp - host0) * 44100.0 / 1e9;
    EXPECT_NEAR(anchorFrames, double(kCycles - 1) * kLoopFrames, 1.0);
    // The next frame to play is where the reference says the deck is.
    double slipFrames = (timeReferencePositionAtHostTime(now, r.hostTime(), length) - deck->currentPacketFetchPosition()) *
                        double(kTrackFrames);
    EXPECT_LT(std::fabs(slipFrames), 1.0);
}

INSTANTIATE_TEST_SUITE_P(RenderCycles, LoopWrapTest, ::testing::Values(512u, 1000u, 1024u));

// A stretcher whose output frames are its input frames picked at the tempo: output frame k of a
// run is input frame floor(k x tempo) of that run, with no overlap. Its frames still name the track
// frames they came from, so where a stretched stream plays can be checked frame by frame; its own
// wander is the pick's rounding, under a frame.
class PickingStretcher : public FakeSoundTouch {
public:
    PickingStretcher() { overlap = 0; }
    void putSamples(const short* frames, uint32_t n) override {
        in_.insert(in_.end(), frames, frames + size_t(n) * 2);
        for (;;) {
            const auto pick = uint64_t(std::floor(double(out_) * tempo_)) - dropped_;
            if (pick >= in_.size() / 2) break;
            fifo_.push_back(in_[2 * pick]);
            fifo_.push_back(in_[2 * pick + 1]);
            ++out_;
            // Input before the next pick is no longer needed.
            const auto keep = uint64_t(std::floor(double(out_) * tempo_)) - dropped_;
            const auto drop = std::min<uint64_t>(keep, in_.size() / 2);
            in_.erase(in_.begin(), in_.begin() + drop * 2);
            dropped_ += drop;
        }
    }
    void clear() override {
        FakeSoundTouch::clear();
        in_.clear();
        out_ = dropped_ = 0;
    }
    void setTempo(float v) override { tempo_ = v; }
    uint32_t numUnprocessedSamples() const override { return uint32_t(in_.size() / 2); }
    void flush() override {}
    double getEffectiveSpeed() const override { return tempo_; }

private:
    double tempo_ = 1.0;
    uint64_t out_ = 0, dropped_ = 0;
    std::deque<short> in_;
};

// The same loop (four beats at 123 BPM) played stretched at tempo 106 %: output frame j plays the
// ideal track position loop start + 1.06 j, less the loop's length once per completed cycle, to
// within the stretcher's own wander, through 24 wraps; the loop never seeks back (a loop-back
// would restart the stream) and no cycle meets missing audio.
TEST_P(LoopWrapTest, StretchedCyclesFollowTheIdealPositionThroughEveryWrap) {
    constexpr double kTempo = 1.06;
    deck.reset();
    platform::RunLoop::main().runUntilIdle();
    Channel::setTimeStretchDisabled(false);
    ChannelOptions o = inlineOptions();
    o.processorFactory = [] { return std::make_unique<PickingStretcher>(); };
    deck = Channel::initWithChannelNumber(0, &mixer, true, o);
    mixer.channels[0] = deck.get();
    deck->loadMediaItem(syntheticItem(kTrackFrames));
    deck->play(true);
    // Playing stretched already (the stream change's crossfade, which blends the frames' names,
    // is over) when the loop is set and played from its start.
    ASSERT_TRUE(deck->changeTempo(6.0f));
    OfflineRenderer r(*deck, kHost0);
    render(r, 44100);
    ASSERT_TRUE(deck->createLoopFromPosition(kLoopStartFrames / kTrackFrames,
                                             (kLoopStartFrames + kLoopFrames) / kTrackFrames));
    deck->setPlaybackPositionPercent(kLoopStartFrames / kTrackFrames, true, false);
    deck->readFromFileIfNecessaryOrForced(false);
    const uint64_t shortReadsBefore = deck->shortReadCycles();
    const uint64_t frames = uint64_t(kCycles * kLoopFrames / kTempo);
    auto out = render(r, frames);
    int wrong = 0, wraps = 0;
    double worst = 0;
    for (size_t j = 0; j < out.size() / 2; ++j) {
        const double played = kTempo * double(j);
        const double cycles = std::floor(played / kLoopFrames);
        const double q = kLoopStartFrames + played - cycles * kLoopFrames;
        const int64_t got = frameAt(out, j);
        // Near a wrap the frame may belong to either side of it.
        double off = std::fabs(double(got) - q);
        off = std::min(off, std::fabs(double(got) - (q + kLoopFrames)));
        off = std::min(off, std::fabs(double(got) - (q - kLoopFrames)));
        worst = std::max(worst, off);
        if (off > 3.0 && ++wrong <= 5)
            ADD_FAILURE() << "output frame " << j << " (loop cycle " << cycles << ") plays track frame " << got
                          << ", ideal position " << q;
        if (j > 0 && frameAt(out, j) < frameAt(out, j - 1)) ++wraps;
    }
    EXPECT_EQ(wrong, 0) << "worst distance " << worst << " frames";
    EXPECT_EQ(wraps, kCycles - 1);
    EXPECT_EQ(deck->shortReadCycles() - shortReadsBefore, 0u);
    deck.reset();
    Channel::setTimeStretchDisabled(true);
}

}  // namespace
